// The turbo engine's 64-bit key hash: one per row, from the row's key cells.
//
// The hash is the word mix of base/keyed_hash.h under the process's secret, so
// that keys cannot be chosen to collide. It is defined on a key's decoded bytes,
// never on how they are stored, so a CSV side, an NDJSON side and a Parquet side
// hash equal keys alike.
//  - Raw mode (no trim, ignore_case or empty_is_null; numbers never matter to keys): each
//    field's decoded bytes are mixed eight at a time as little-endian words, and
//    the field is closed by its byte count; a null, oversized or empty field is
//    closed by the null marker instead.
//  - Normalising mode (any of them set): the word kKeyHashNormalisingStart is
//    mixed first, so that the modes hash a key differently; then each field's
//    compare value (the value rules applied) is mixed the same way, an empty text
//    closed by its count 0; a null value is closed by the null marker.
// The mix starts from the secret's seed and is finished once after the last
// field. QUORVEX_NARROW_HASH=n (0..63, one value for the whole process, see
// base/process_switches.h) folds every hash into n bits, forcing collisions for
// testing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "base/keyed_hash.h"
#include "base/value_rules.h"
#include "input/slab.h"

namespace quorvex {

inline constexpr uint64_t kKeyHashNullMarker = kNullKeyFieldMarker;
inline constexpr unsigned kKeyHashShift = 29;
inline constexpr uint64_t kKeyHashNormalisingStart = 0x6e6f726d616c6973ull;

// Absent, or 2^n − 1 for a bit count n of 0 to 63.
using NarrowHashMask = std::optional<uint64_t>;

// The process-wide mask, as the process's switches give it (QUORVEX_NARROW_HASH).
NarrowHashMask narrow_hash_mask();

// The finishing fold under a mask: ((h AND mask) + 1) × G, then h XOR (h >> 29).
inline uint64_t fold_narrow_hash(uint64_t h, uint64_t mask) {
    h = ((h & mask) + 1) * kKeyHashNullMarker;
    return h ^ (h >> kKeyHashShift);
}

// The key hash of one row under the process's secret: `handles` holds its cells
// with the k key cells first (k <= handles.size(), else an internal failure).
uint64_t hash_row_key(const InputSlab& slab, std::span<const FieldHandle> handles, uint64_t k, const ValueRules& rules);

// The same with the mix key, mode and mask already settled (the sweep's inner loop).
uint64_t hash_row_key_with(const WordMixKey& mix, const InputSlab& slab, const FieldHandle* handles, uint64_t k,
                           bool raw, const ValueRules& rules, NarrowHashMask mask);

}  // namespace quorvex
