// The turbo key hash.
#include "engine/turbo/key_hash.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "base/unicode.h"

namespace quorvex {

namespace {

// The stored mask: `ready` is set (release) after `mask` is written under the lock.
struct MaskStore {
    std::mutex lock;
    std::atomic<bool> ready{false};
    NarrowHashMask mask;
};

MaskStore& mask_store() {
    static MaskStore store;
    return store;
}

inline uint64_t load64(const unsigned char* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}
inline uint64_t load32(const unsigned char* p) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}

inline uint64_t mix_word(uint64_t h, uint64_t w) {
    h = (h ^ w) * kKeyHashPrime;
    return h ^ (h >> kKeyHashShift);
}

// The last 1..7 bytes of a field [p, p + r) as one little-endian word with zero
// high bytes, read without leaving the field: `field_start` is where the field
// begins (p − field_start bytes lie before p inside it).
inline uint64_t tail_word(const unsigned char* p, uint64_t r, uint64_t before) {
    if (before >= 8 - r) {
        // One eight-byte load ending at the field's last byte.
        return load64(p + r - 8) >> (8 * (8 - r));
    }
    if (r >= 4) return load32(p) | (load32(p + r - 4) << (8 * (r - 4)));
    return static_cast<uint64_t>(p[0]) | (static_cast<uint64_t>(p[r / 2]) << (8 * (r / 2))) |
           (static_cast<uint64_t>(p[r - 1]) << (8 * (r - 1)));
}

// Raw mix of a non-empty unflagged field.
inline uint64_t mix_raw_bytes(uint64_t h, const unsigned char* p, uint64_t n) {
    const unsigned char* start = p;
    uint64_t left = n;
    while (left >= 32) {
        uint64_t w0 = load64(p), w1 = load64(p + 8), w2 = load64(p + 16), w3 = load64(p + 24);
        h = mix_word(h, w0);
        h = mix_word(h, w1);
        h = mix_word(h, w2);
        h = mix_word(h, w3);
        p += 32;
        left -= 32;
    }
    while (left >= 8) {
        h = mix_word(h, load64(p));
        p += 8;
        left -= 8;
    }
    if (left > 0) h = mix_word(h, tail_word(p, left, static_cast<uint64_t>(p - start)));
    return h ^ n;
}

// Raw mix of a flagged field: its decoded bytes as a stream, never built as a text.
uint64_t mix_escaped_field(uint64_t h, const InputSlab& slab, FieldHandle handle) {
    EscapedByteReader r = make_field_reader(slab, handle);
    uint64_t word = 0, in_word = 0, n = 0;
    while (auto b = next_unescaped_byte(r)) {
        word |= static_cast<uint64_t>(*b) << (8 * in_word);
        ++n;
        if (++in_word == 8) {
            h = mix_word(h, word);
            word = 0;
            in_word = 0;
        }
    }
    if (in_word > 0) h = mix_word(h, word);
    return h ^ n;
}

uint64_t mix_raw_field(uint64_t h, const InputSlab& slab, FieldHandle handle) {
    if (is_empty_field(handle)) return h ^ kKeyHashNullMarker;
    if (handle_escaped(handle) && slab.mode() != EscapeMode::None) return mix_escaped_field(h, slab, handle);
    std::string_view raw = slab.raw(handle);
    return mix_raw_bytes(h, reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
}

uint64_t mix_normalised_field(uint64_t h, const InputSlab& slab, FieldHandle handle, const ValueRules& rules) {
    if (is_empty_field(handle)) return h ^ kKeyHashNullMarker;
    std::optional<std::string> value = field_handle_to_compare_value(slab, handle, rules);
    if (!value) return h ^ kKeyHashNullMarker;
    if (value->empty()) return h;
    for (unsigned char b : *value) h = (h ^ b) * kKeyHashPrime;
    return h ^ value->size();
}

}  // namespace

NarrowHashMask parse_narrow_hash_mask(const char* value) {
    if (value == nullptr) return std::nullopt;
    std::string_view text(value);
    if (!is_valid_utf8(text)) return std::nullopt;
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    uint64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<uint64_t>(c - '0');
        if (n > UINT32_MAX) return std::nullopt;
    }
    if (n >= 64) return std::nullopt;
    return n == 0 ? 0 : (~0ull >> (64 - n));
}

NarrowHashMask init_narrow_hash_mask() { return parse_narrow_hash_mask(std::getenv("QUORVEX_NARROW_HASH")); }

NarrowHashMask narrow_hash_mask() {
    MaskStore& store = mask_store();
    if (store.ready.load(std::memory_order_acquire)) return store.mask;
    std::lock_guard guard(store.lock);
    if (!store.ready.load(std::memory_order_relaxed)) {
        store.mask = init_narrow_hash_mask();
        store.ready.store(true, std::memory_order_release);
    }
    return store.mask;
}

void set_narrow_hash_mask_for_testing(NarrowHashMask mask) {
    MaskStore& store = mask_store();
    std::lock_guard guard(store.lock);
    store.mask = mask;
    store.ready.store(true, std::memory_order_release);
}

uint64_t mix_raw_key_bytes(uint64_t h, std::string_view bytes) {
    return mix_raw_bytes(h, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

uint64_t hash_row_key_with(const InputSlab& slab, const FieldHandle* handles, uint64_t k, bool raw,
                           const ValueRules& rules, NarrowHashMask mask) {
    uint64_t h = kKeyHashBasis;
    if (raw) {
        for (uint64_t c = 0; c < k; ++c) h = mix_raw_field(h, slab, handles[c]) * kKeyHashPrime;
    } else {
        for (uint64_t c = 0; c < k; ++c) h = mix_normalised_field(h, slab, handles[c], rules) * kKeyHashPrime;
    }
    if (mask) h = fold_narrow_hash(h, *mask);
    return h;
}

uint64_t hash_row_key(const InputSlab& slab, std::span<const FieldHandle> handles, uint64_t k,
                      const ValueRules& rules) {
    check_invariant(k <= handles.size(), "a key hash over more key cells than the row holds");
    return hash_row_key_with(slab, handles.data(), k, rules.raw_bytes(), rules, narrow_hash_mask());
}

}  // namespace quorvex
