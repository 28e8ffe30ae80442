// The Parquet column engine's key index: one open-addressing table per side over
// the side's distinct keys, each represented by its first row, with the rows and
// duplicate counts of every key. Keys hash by the word mix of base/keyed_hash.h
// under the process's secret, eight bytes at a time, or as one key id per
// interned column; the table is sized once and never grows. The rows' hashes are
// dropped once the table is filled: a lookup hashes its key again.
#pragma once

#include <cstdint>
#include <vector>

#include "base/alloc.h"
#include "base/error.h"
#include "base/keyed_hash.h"
#include "base/value_rules.h"
#include "engine/pqdiff/parquet_key_side.h"

namespace quorvex {

struct ParquetKeyIndex {
    // 0 empty; else (the key's first row + 1) in the low id_bits, the hash's tag
    // above, so that a lookup finds the row to compare without a further read.
    UninitializedVector<uint32_t> slots;
    UninitializedVector<uint32_t> first_rows;  // per distinct key, in order of first occurrence
    UninitializedVector<uint32_t> row_counts;  // per distinct key
    uint64_t slot_mask = 0;
    // Probing stays inside a region of this many slots (minus one) around the home
    // slot, so that regions can be filled on several threads; the whole table is one
    // region when it is small or its keys crowd one region.
    uint64_t probe_mask = 0;
    uint64_t rows = 0;
    uint64_t duplicated_keys = 0;  // keys on two rows or more
    uint64_t duplicated_rows = 0;  // the rows of those keys, first rows included
    uint32_t id_bits = 0;
    uint32_t id_mask = 0;

    uint64_t keys() const { return first_rows.size(); }
    // The tag bits of a hash that a slot keeps (none when the id takes all 32 bits).
    uint32_t tag_of(uint64_t h) const { return id_bits >= 32 ? 0 : static_cast<uint32_t>(h >> (32 + id_bits)); }
    bool tag_matches(uint32_t slot, uint64_t h) const { return id_bits >= 32 || (slot >> id_bits) == tag_of(h); }
    uint64_t row_of(uint32_t slot) const { return (slot & id_mask) - 1; }
    uint64_t next_slot(uint64_t at) const { return (at & ~probe_mask) | ((at + 1) & probe_mask); }
    // The first slot from the hash's home slot on that is empty or holds a key of
    // the hash's tag (the first a lookup compares); its row, or -1 when empty.
    int64_t candidate_row(uint64_t h) const {
        for (uint64_t at = h & slot_mask;; at = next_slot(at)) {
            const uint32_t slot = slots[at];
            if (slot == 0) return -1;
            if (tag_matches(slot, h)) return static_cast<int64_t>(row_of(slot));
        }
    }
    // The slot table is only for lookups: the match sweep lets it go.
    void release_lookup_table() { UninitializedVector<uint32_t>().swap(slots); }
};

uint64_t hash_parquet_key(const InternedKeys& interned, const ParquetKeySide& side, uint64_t row,
                          const ValueRules& rules);
bool compare_parquet_keys(const InternedKeys& interned, const ParquetKeySide& x, uint64_t row_x,
                          const ParquetKeySide& y, uint64_t row_y, const ValueRules& rules);

// Bring a row's key cells towards the cache ahead of a comparison: first where
// each cell lies (its handle, dictionary index or key id), some rows later its bytes.
void prefetch_key_handles(const InternedKeys& interned, const ParquetKeySide& side, uint64_t row);
void prefetch_key_bytes(const InternedKeys& interned, const ParquetKeySide& side, uint64_t row);

// Builds one side's index, hashing its rows and filling its regions on up to `threads` threads.
Result<ParquetKeyIndex> build_parquet_key_index(const InternedKeys& interned, const ParquetKeySide& side,
                                                const ValueRules& rules, uint64_t threads);

struct ParquetKeyIndexes {
    ParquetKeyIndex a;
    ParquetKeyIndex b;
};
// A's index, then B's, each on every thread, so that only one side's per-row hashes
// are held at a time. Only B's index is looked up (the match sweep looks A's keys
// up in it): A's keeps no slot table. A's error first.
Result<ParquetKeyIndexes> build_key_indexes_both_sides(const InternedKeys& interned, const ParquetKeySide& a,
                                                       const ParquetKeySide& b, const ValueRules& rules,
                                                       uint64_t threads);

// The first row of the index's key equal to the other side's row, whose key hash
// is `hash`; -1 when the index has no such key.
int64_t probe_parquet_key_index(const InternedKeys& interned, const ParquetKeyIndex& index,
                                const ParquetKeySide& index_side, const ParquetKeySide& other, uint64_t other_row,
                                uint64_t hash, const ValueRules& rules);

}  // namespace quorvex
