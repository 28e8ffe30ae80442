// The turbo key hash.
#include "engine/turbo/key_hash.h"

#include <cstring>
#include <string>

#include "base/process_switches.h"

namespace quorvex {

namespace {

// Raw mix of a flagged field: its decoded bytes as a stream, never built as a text.
uint64_t mix_escaped_field(const WordMixKey& mix, uint64_t h, const InputSlab& slab, FieldHandle handle) {
    // Escaped bytes are decoded one at a time by the reader, so no decoded copy of the field is
    // allocated.
    EscapedByteReader r = make_field_reader(slab, handle);
    uint64_t word = 0, in_word = 0, n = 0;
    while (auto b = next_unescaped_byte(r)) {
        // Bytes fill the word from its low end: bytes 1, 2, 3 give the word 0x030201.
        word |= static_cast<uint64_t>(*b) << (8 * in_word);
        ++n;
        // Each full word of eight bytes is mixed in and the word is reset.
        if (++in_word == 8) {
            h = mix_key_word(mix, h, word);
            word = 0;
            in_word = 0;
        }
    }
    // A trailing partial word is mixed once: 10 bytes mix one full word, then one holding the last
    // 2 bytes, and the field closes with count 10.
    if (in_word > 0) h = mix_key_word(mix, h, word);
    return close_key_field(mix, h, n);
}

inline uint64_t mix_raw_field(const WordMixKey& mix, uint64_t h, const InputSlab& slab, FieldHandle handle) {
    // An empty field handle closes with the null marker before any bytes are read.
    if (is_empty_field(handle)) return close_null_key_field(mix, h);
    // The decoding stream is used only when the handle is flagged and the slab has an escape mode;
    // otherwise the stored bytes are mixed as they are.
    if (handle_escaped(handle) && slab.mode() != EscapeMode::None) return mix_escaped_field(mix, h, slab, handle);
    return mix_key_field(mix, h, slab.raw(handle));
}

uint64_t mix_normalised_field(const WordMixKey& mix, uint64_t h, const InputSlab& slab, FieldHandle handle,
                              const ValueRules& rules) {
    if (is_empty_field(handle)) return close_null_key_field(mix, h);
    std::optional<std::string> value = field_handle_to_compare_value(slab, handle, rules);
    // A value the rules turn into null closes with the null marker, while an empty text still
    // closes by its count 0, so the two hash apart.
    if (!value) return close_null_key_field(mix, h);
    return mix_key_field(mix, h, *value);
}

}  // namespace

NarrowHashMask narrow_hash_mask() { return process_switches().narrow_hash_mask; }

uint64_t hash_row_key_with(const WordMixKey& mix, const InputSlab& slab, const FieldHandle* handles, uint64_t k,
                           bool raw, const ValueRules& rules, NarrowHashMask mask) {
    uint64_t h = mix.seed;
    if (raw) {
        for (uint64_t c = 0; c < k; ++c) h = mix_raw_field(mix, h, slab, handles[c]);
    } else {
        // The mode word goes in before any field, so the same key hashes differently in raw and
        // normalising mode.
        h = mix_key_word(mix, h, kKeyHashNormalisingStart);
        for (uint64_t c = 0; c < k; ++c) h = mix_normalised_field(mix, h, slab, handles[c], rules);
    }
    h = finish_key_hash(mix, h);
    // The fold is applied only when the process sets a mask.
    if (mask) h = fold_narrow_hash(h, *mask);
    return h;
}

uint64_t hash_row_key(const InputSlab& slab, std::span<const FieldHandle> handles, uint64_t k,
                      const ValueRules& rules) {
    check_invariant(k <= handles.size(), "a key hash over more key cells than the row holds");
    // The mix key, raw mode and mask are looked up on every call here; hash_row_key_with takes
    // them settled.
    return hash_row_key_with(process_word_mix_key(), slab, handles.data(), k, rules.raw_keys(), rules,
                             narrow_hash_mask());
}

}  // namespace quorvex
