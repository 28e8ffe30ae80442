/*
 * Hashes a row's k key cells with the turbo engine's row-key hash, under a mix key that is derived
 * once from the fixed part secret.
 */
#include "engine/partitioned/part_hash.h"

#include "engine/turbo/key_hash.h"

namespace quorvex {

uint64_t part_key_hash(const InputSlab& slab, const FieldHandle* handles, uint64_t k, const ValueRules& rules) {
    static const WordMixKey mix = derive_word_mix_key(kPartHashSecret);
    return hash_row_key_with(mix, slab, handles, k, rules.raw_keys(), rules, std::nullopt);
}

}  // namespace quorvex
