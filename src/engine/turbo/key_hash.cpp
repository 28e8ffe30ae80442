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

// Raw mix of a flagged field: its decoded bytes as a stream, never built as a text.
uint64_t mix_escaped_field(const WordMixKey& mix, uint64_t h, const InputSlab& slab, FieldHandle handle) {
    EscapedByteReader r = make_field_reader(slab, handle);
    uint64_t word = 0, in_word = 0, n = 0;
    while (auto b = next_unescaped_byte(r)) {
        word |= static_cast<uint64_t>(*b) << (8 * in_word);
        ++n;
        if (++in_word == 8) {
            h = mix_key_word(mix, h, word);
            word = 0;
            in_word = 0;
        }
    }
    if (in_word > 0) h = mix_key_word(mix, h, word);
    return close_key_field(mix, h, n);
}

inline uint64_t mix_raw_field(const WordMixKey& mix, uint64_t h, const InputSlab& slab, FieldHandle handle) {
    if (is_empty_field(handle)) return close_null_key_field(mix, h);
    if (handle_escaped(handle) && slab.mode() != EscapeMode::None) return mix_escaped_field(mix, h, slab, handle);
    return mix_key_field(mix, h, slab.raw(handle));
}

uint64_t mix_normalised_field(const WordMixKey& mix, uint64_t h, const InputSlab& slab, FieldHandle handle,
                              const ValueRules& rules) {
    if (is_empty_field(handle)) return close_null_key_field(mix, h);
    std::optional<std::string> value = field_handle_to_compare_value(slab, handle, rules);
    if (!value) return close_null_key_field(mix, h);
    return mix_key_field(mix, h, *value);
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

uint64_t hash_row_key_with(const WordMixKey& mix, const InputSlab& slab, const FieldHandle* handles, uint64_t k,
                           bool raw, const ValueRules& rules, NarrowHashMask mask) {
    uint64_t h = mix.seed;
    if (raw) {
        for (uint64_t c = 0; c < k; ++c) h = mix_raw_field(mix, h, slab, handles[c]);
    } else {
        h = mix_key_word(mix, h, kKeyHashNormalisingStart);
        for (uint64_t c = 0; c < k; ++c) h = mix_normalised_field(mix, h, slab, handles[c], rules);
    }
    h = finish_key_hash(mix, h);
    if (mask) h = fold_narrow_hash(h, *mask);
    return h;
}

uint64_t hash_row_key(const InputSlab& slab, std::span<const FieldHandle> handles, uint64_t k,
                      const ValueRules& rules) {
    check_invariant(k <= handles.size(), "a key hash over more key cells than the row holds");
    return hash_row_key_with(process_word_mix_key(), slab, handles.data(), k, rules.raw_bytes(), rules,
                             narrow_hash_mask());
}

}  // namespace quorvex
