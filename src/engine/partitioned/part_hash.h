// Which part a key goes to when the inputs are split by key.
//
// The part of a row is chosen from the key as the engines compare it: the turbo
// engine's key hash (engine/turbo/key_hash.h: raw bytes, or the compare values
// under trim, ignore-case and empty-is-null) taken under a FIXED secret,
// kPartHashSecret, never the process's random one, so that every process on
// every machine sends a key to the same part. The part of hash h among n parts
// is the high 64 bits of h × n (h read as a fraction of 2^64).
//
// A comparison may also be cut into shards (compare --shard I/N), each run on its
// own, anywhere, and merged afterwards: the shard of hash h among n shards is the
// low 32 bits of h taken as a fraction of 2^32, times n: ((h mod 2^32) × n) / 2^32.
// Shards read the low bits and parts the high ones, so the parts of one shard's
// run split its keys as evenly as the parts of a whole run.
//
// A fixed secret means that keys can be chosen to fill one part; a part that one
// key or a few fill is still compared (by the sort-merge engine when it does
// not fit), only more slowly.
#pragma once

#include <cstdint>

#include "base/keyed_hash.h"
#include "base/value_rules.h"
#include "input/slab.h"

namespace quorvex {

// The fixed secret of the part hash (the ASCII of "quorvex-parts-v1", two
// little-endian words).
inline constexpr HashKey kPartHashSecret{0x2d786576726f7571ull, 0x31762d7374726170ull};

// The part hash of one row: `handles` holds its k key cells first.
uint64_t part_key_hash(const InputSlab& slab, const FieldHandle* handles, uint64_t k, const ValueRules& rules);

// The part of a hash among `parts` parts (parts >= 1).
inline uint64_t part_of_hash(uint64_t hash, uint64_t parts) {
    __extension__ using u128 = unsigned __int128;
    return static_cast<uint64_t>((static_cast<u128>(hash) * parts) >> 64);
}

// The shard of a hash among `shards` shards (1 <= shards <= 2^32).
inline uint64_t shard_of_hash(uint64_t hash, uint64_t shards) { return ((hash & 0xFFFFFFFFull) * shards) >> 32; }

}  // namespace quorvex
