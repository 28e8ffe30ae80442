// The key index of one side: an open-addressing table of 32-bit slots over the
// side's distinct keys, built from the sweep's per-row offsets and key hashes.
//
// Slots: 0 is empty; otherwise the low b bits hold (first row + 1) of the key,
// and the high 32 − b bits the top bits of the key's hash (the tag; none when
// b = 32), so that a lookup goes from the slot straight to the row's hash and
// offset. (The serial insert numbers slots by key id while it inserts and renames
// them to first rows at the end.) Key ids count from 0 in the order of their
// first rows. The home slot of hash h is
// (h XOR (h >> 32)) AND home_mask; probing steps to ((s + 1) AND probe_mask) OR
// (s AND NOT probe_mask): plain linear probing for a serially built index, probing
// that wraps inside a region after a parallel insert.
//
// Key equality (insert and lookup), cell by cell over the k key cells:
//  - raw mode: null, oversized and empty cells are all "empty" and equal to each
//    other; other cells are equal when their decoded bytes are;
//  - normalising mode: compare values (value rules applied) are equal, two nulls
//    being equal. The tolerance never applies to keys.
//
// Once built an index is read-only and may be read from many threads at once.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "base/prefetch.h"
#include "diff/engine_settings.h"
#include "diff/report_rows.h"
#include "engine/turbo/sweep.h"
#include "input/loaded_side.h"

namespace quorvex {

// The labels of the index's tables and of a duplicated key's report texts.
inline constexpr std::string_view kLabelKeyIndex = "the key index";
inline constexpr std::string_view kLabelDuplicatedKey = "a duplicated key";

// From this many rows (and two or more threads) the insert runs in parallel regions.
inline constexpr uint64_t kParallelInsertMinRows = 1048576;
inline constexpr uint64_t kMinSlotCount = 4096;

// The index's large arrays are vectors whose allocator skips the zeroing of new
// elements (see alloc.h): they are written on many threads, never read unwritten.
using SlotTable = UninitializedVector<uint32_t>;
using KeyIdList = UninitializedVector<uint32_t>;  // one entry per distinct key

struct KeyIndex {
    RowWords offsets;                     // per row: its first byte (text or laid-out rows)
    RowWords hashes;                      // per row: key hash
    SlotTable slots;                      // P slots, P a power of two >= 4096
    KeyIdList first_rows;                 // per distinct key id: its first row
    KeyIdList counts;                     // per distinct key id: its number of rows
    std::vector<uint32_t> repeated_rows;  // with a join sink: rows whose key was seen before, ascending
    std::unordered_map<uint32_t, TextRow> duplicate_key_texts;  // keep_rows: key id -> report texts of its first row
    uint64_t home_mask = 0;
    uint64_t probe_mask = 0;
    uint64_t inserted_rows = 0;
    uint64_t duplicate_keys = 0;  // distinct keys seen at least twice
    uint64_t duplicate_rows = 0;  // rows of those keys, first rows included
    uint32_t id_bits = 1;
    uint32_t id_mask = 1;
    bool has_join_sink = false;
    bool keep_rows = true;
    std::vector<ChunkTally> tallies;  // the one-pass join's chunk tallies
    InputReadNotes notes;             // what reading the side met (sweep.h)
    bool unknown_names = false;       // with header names: a row held a member name the header lacks

    uint64_t row_count() const { return offsets.size(); }
    uint64_t distinct_keys() const { return first_rows.size(); }
};

// Extras of one build: the one-pass join's sink (side A) and its row-count
// channel (side B: told the row count as soon as it is known).
struct KeyIndexHooks {
    const JoinSink* join_sink = nullptr;
    std::function<void(uint64_t)> send_row_count;
    const JsonKeyTable* header_names = nullptr;  // an NDJSON side's header names, to check its rows by (sweep.h)
};

// Sweeps the side, sizes the table and inserts every row (in parallel regions from
// kParallelInsertMinRows rows with two or more threads, or below that when the
// settings force it; serially otherwise or when the parallel insert declines).
// `label` ("A " or "B ") prefixes the phase lines "sweep (parallel)" and
// "index insert (parallel)" / "index insert (serial)".
Result<KeyIndex> build_key_index(const LoadedSide& side, uint64_t k, const EngineSettings& settings, uint64_t threads,
                                 std::string_view label, const KeyIndexHooks& hooks = {});

// ---------------------------------------------------------------------------
// Slot arithmetic.

inline uint64_t home_slot(uint64_t hash, uint64_t home_mask) { return (hash ^ (hash >> 32)) & home_mask; }
inline uint64_t next_probe_slot(uint64_t s, uint64_t probe_mask) { return ((s + 1) & probe_mask) | (s & ~probe_mask); }
// The tag bits of a hash, already in place above the b id bits (0 when b = 32).
inline uint32_t slot_tag_bits(uint64_t hash, uint32_t id_bits) {
    if (id_bits >= 32) return 0;
    return static_cast<uint32_t>((hash >> (32 + id_bits)) << id_bits);
}
inline void prefetch_home_slot(const KeyIndex& index, uint64_t hash) {
    if (!index.slots.empty()) prefetch_for_read(index.slots.data() + home_slot(hash, index.home_mask));
}

// P: the smallest power of two >= 4096 with 2P >= 3n + 16.
uint64_t key_index_slot_count(uint64_t rows);
// b: the smallest value from 1 to 32 with 2^b >= n + 2.
uint32_t key_index_id_bits(uint64_t rows);
// A zero-filled table, or the out-of-memory error "the key index" (4 bytes a slot);
// large tables are zeroed on up to `threads` threads.
Result<SlotTable> alloc_slot_table(uint64_t slots, uint64_t threads = 1);
// Two or more threads, and n >= kParallelInsertMinRows or the parallel insert
// forced (EngineSettings::parallel_insert_forced).
bool should_insert_in_parallel(uint64_t rows, uint64_t threads, bool forced);

// An empty index sized for n rows around the given offsets and hashes (no rows
// inserted); its table is zeroed on up to `threads` threads.
Result<KeyIndex> prepare_key_index(RowWords offsets, RowWords hashes, const EngineSettings& settings,
                                   bool has_join_sink, uint64_t threads = 1);
// Inserts row i serially; while it inserts, slots name key ids. The scratch
// buffers hold at least max(k, 1) handles each.
Status insert_index_row(KeyIndex& index, const LoadedSide& side, uint64_t k, const EngineSettings& settings,
                        uint64_t row, std::span<FieldHandle> scratch_first, std::span<FieldHandle> scratch_row);
// After the serial inserts: every slot's key id becomes the key's first row.
Status name_slots_by_first_row(KeyIndex& index, uint64_t threads);

// One more row of a key that already has `key_rows` rows (its count, raised
// here) counted among the duplicates: a key that reaches its second row becomes
// a duplicated key, and its first row a duplicate row too. Returns whether it
// just did.
inline bool count_repeated_row(uint32_t& key_rows, uint64_t& duplicate_keys, uint64_t& duplicate_rows) {
    const bool newly_duplicated = ++key_rows == 2;
    if (newly_duplicated) {
        ++duplicate_keys;
        ++duplicate_rows;
    }
    ++duplicate_rows;
    return newly_duplicated;
}

// ---------------------------------------------------------------------------
// Key cells of an indexed side's rows.

// Asks for the first bytes of row `row` (its text, or its decoded cells) ahead of a read.
inline void prefetch_row_start(const LoadedSide& side, std::span<const uint64_t> offsets, uint64_t row) {
    if (row >= offsets.size()) return;
    const InputSlab& slab = side_slab(side);
    if (offsets[row] < slab.size()) prefetch_for_read(slab.data() + offsets[row]);
}

// The k key handles of row `row` into out[0..k) (out.size() >= k; set to null first).
void load_key_cells(const LoadedSide& side, std::span<const uint64_t> offsets, uint64_t row, uint64_t k,
                    std::span<FieldHandle> out);
// All wanted handles of row `row` (out.size() must equal the side's width); the first k are its key.
void load_row_cells(const LoadedSide& side, std::span<const uint64_t> offsets, uint64_t row,
                    std::span<FieldHandle> out);
// The key equality above, over the first k cells of each.
bool key_cells_equal(const InputSlab& slab_a, const FieldHandle* cells_a, const InputSlab& slab_b,
                     const FieldHandle* cells_b, uint64_t k, const ValueRules& rules);
// The report texts of key cells (label "a duplicated key").
Result<TextRow> key_cells_report_texts(const InputSlab& slab, std::span<const FieldHandle> cells,
                                       const ValueRules& rules);

}  // namespace quorvex
