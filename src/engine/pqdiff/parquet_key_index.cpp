/*
 * Builds one side's hash index over its distinct keys and probes it. Rows are hashed first, on
 * several threads for large sides, then inserted in row order, so each key's slot names its
 * smallest row and counts_by_row gathers the key's row count at that row. A table of several
 * regions is filled a region per thread, since probing never leaves a region; a crowded region
 * resets everything for a serial fill of the table as one region. The counts are then compacted
 * into first_rows and row_counts by first occurrence.
 */
#include "engine/pqdiff/parquet_key_index.h"

#include <atomic>
#include <bit>
#include <cstring>
#include <utility>

#include "base/alloc.h"
#include "base/huge_pages.h"
#include "base/parallel.h"
#include "base/prefetch.h"

namespace quorvex {

namespace {

constexpr std::string_view kLabelKeyIndex = "the key index";

constexpr uint64_t kParallelHashRows = 32768;

}  // namespace

// Mixes the key columns in key order: an interned column gives its key id, any other its cell
// bytes (normalised when the column normalises), and a null or empty cell a null step, so rows
// that compare_parquet_keys finds equal hash alike.
uint64_t hash_parquet_key(const InternedKeys& interned, const ParquetKeySide& side, uint64_t row,
                          const ValueRules& rules) {
    const WordMixKey& mix = process_word_mix_key();
    uint64_t h = mix.seed;
    for (size_t i = 0; i < side.columns.size(); ++i) {
        if (interned[i]) {
            h = close_key_field(mix, h, side.key_ids[i][row]);
            continue;
        }
        const MappedColumn& column = side.columns[i];
        std::optional<std::string> storage;
        auto cell = key_cell_bytes(column.value(row), rules, column.normalises(rules), storage);
        h = cell ? mix_key_field(mix, h, *cell) : close_null_key_field(mix, h);
    }
    return finish_key_hash(mix, h);
}

// Null and empty values equal each other and nothing else, as key_cell_bytes makes both null for
// hashing; normalised columns compare their normalised texts, which are null when the value is
// null-like.
bool compare_parquet_keys(const InternedKeys& interned, const ParquetKeySide& x, uint64_t row_x,
                          const ParquetKeySide& y, uint64_t row_y, const ValueRules& rules) {
    for (size_t i = 0; i < x.columns.size(); ++i) {
        if (interned[i]) {
            if (x.key_ids[i][row_x] != y.key_ids[i][row_y]) return false;
            continue;
        }
        auto a = x.columns[i].value(row_x);
        auto b = y.columns[i].value(row_y);
        // Both sides' columns are read alike: both as value bytes, or both as texts.
        if (x.columns[i].normalises(rules)) {
            if (normalize_parquet_value(a, rules) != normalize_parquet_value(b, rules)) return false;
            continue;
        }
        const bool a_null = !a || a->empty(), b_null = !b || b->empty();
        if (a_null || b_null) {
            if (a_null != b_null) return false;
            continue;
        }
        if (*a != *b) return false;
    }
    return true;
}

// A dictionary column keeps a per-row index instead of a handle, so the index is what gets
// fetched.
void prefetch_key_handles(const InternedKeys& interned, const ParquetKeySide& side, uint64_t row) {
    for (size_t i = 0; i < side.columns.size(); ++i) {
        if (interned[i]) {
            prefetch_for_read(side.key_ids[i].data() + row);
            continue;
        }
        const ParquetColumnValues& v = side.columns[i].values;
        if (v.dictionary_encoded)
            prefetch_for_read(v.indices.data() + row);
        else
            prefetch_for_read(v.handles.data() + row);
    }
}

// Reads each cell's handle, which prefetch_key_handles brought in, and fetches the cell's first
// byte from the same base bytes_of_handle uses; interned columns and nulls have no bytes to fetch.
void prefetch_key_bytes(const InternedKeys& interned, const ParquetKeySide& side, uint64_t row) {
    for (size_t i = 0; i < side.columns.size(); ++i) {
        if (interned[i]) continue;
        const MappedColumn& column = side.columns[i];
        const ValueHandle h = column.handle(row);
        if (is_null_value(h)) continue;
        const char* base = column.values.expanded.empty() ? column.file.data() : column.values.expanded.data();
        prefetch_for_read(base + value_offset(h));
    }
}

namespace {

// Slots per region of a large table: a region's slots and counts stay in a core's cache.
constexpr uint64_t kRegionSlots = 1u << 16;
// A region whose keys pass this many is too crowded (the hashes are far from even):
// the table is then filled as one region.
constexpr uint64_t kRegionKeyLimit = kRegionSlots / 8 * 7;

struct InsertTally {
    uint64_t duplicated_keys = 0;
    uint64_t duplicated_rows = 0;
};

// Inserts row r (hash h): a new key takes an empty slot and counts 1 at its row; a
// row of a known key adds 1 to the count at the key's first row. True for a new key.
inline bool insert_row(ParquetKeyIndex& index, const InternedKeys& interned, const ParquetKeySide& side,
                       const ValueRules& rules, uint32_t* counts, uint64_t r, uint64_t h, InsertTally& tally) {
    // Probes linearly from the home slot, wrapping inside the probe region. The loop ends because
    // some slot on the path stays empty: the region key limit or the table's sizing keeps room.
    for (uint64_t at = h & index.slot_mask;; at = index.next_slot(at)) {
        const uint32_t slot = index.slots[at];
        if (slot == 0) {
            // Row + 1, so that row 0 is not read as an empty slot.
            const uint32_t stored = static_cast<uint32_t>(r + 1);
            index.slots[at] = index.id_bits >= 32 ? stored : stored | (index.tag_of(h) << index.id_bits);
            counts[r] = 1;
            return true;
        }
        if (!index.tag_matches(slot, h)) continue;
        const uint64_t first = index.row_of(slot);
        if (!compare_parquet_keys(interned, side, first, side, r, rules)) continue;
        // Example: a key on rows 4, 9 and 12 makes counts[4] 2, then 3; row 9 adds one duplicated
        // key and two rows (the first row included), row 12 one more row, for 3 duplicated rows.
        if (++counts[first] == 2) {
            ++tally.duplicated_keys;
            ++tally.duplicated_rows;
        }
        ++tally.duplicated_rows;
        return false;
    }
}

// Fills the table region by region on up to `threads` threads, each region's rows in
// row order; false when a region is too crowded (the table is then left for the
// caller to clear).
Result<bool> insert_by_regions(ParquetKeyIndex& index, const InternedKeys& interned, const ParquetKeySide& side,
                               const ValueRules& rules, const uint64_t* hashes, uint32_t* counts, uint64_t threads) {
    const uint64_t n = index.rows;
    // Example: 262144 slots make 4 regions, and a hash's region is bits 16 and 17 of its home
    // slot.
    const uint64_t regions = (index.slot_mask + 1) / kRegionSlots;
    const unsigned shift = static_cast<unsigned>(std::countr_zero(kRegionSlots));
    auto region_of = [&](uint64_t h) { return (h & index.slot_mask) >> shift; };
    // Rows sorted by region, in row order within each: a count per part of the rows
    // and region, then each part's rows put in place.
    const uint64_t parts = std::max<uint64_t>(1, std::min(threads, n / 65536 + 1));
    std::vector<uint64_t> counts_by_part(parts * regions, 0);
    TRY(run_shares<void>(static_cast<size_t>(parts), kComparisonWorkerFailed, kLabelKeyIndex, [&](size_t p) -> Status {
        uint64_t* mine = counts_by_part.data() + p * regions;
        for (uint64_t r = split_point(p, n, parts), end = split_point(p + 1, n, parts); r < end; ++r)
            ++mine[region_of(hashes[r])];
        return {};
    }));
    // Exclusive prefix sum, region first, part second: each count becomes the place of that part's
    // first row in the region, and since parts cover ascending row ranges, each region's rows come
    // out in row order.
    std::vector<uint64_t> region_start(regions + 1, 0);
    {
        uint64_t at = 0;
        for (uint64_t q = 0; q < regions; ++q) {
            region_start[q] = at;
            for (uint64_t p = 0; p < parts; ++p) {
                const uint64_t c = counts_by_part[p * regions + q];
                counts_by_part[p * regions + q] = at;
                at += c;
            }
        }
        region_start[regions] = at;
    }
    UninitializedVector<uint32_t> order;
    TRY(try_resize_unwritten(order, n, "one row number per row, by region"));
    TRY(run_shares<void>(static_cast<size_t>(parts), kComparisonWorkerFailed, kLabelKeyIndex, [&](size_t p) -> Status {
        uint64_t* next = counts_by_part.data() + p * regions;
        for (uint64_t r = split_point(p, n, parts), end = split_point(p + 1, n, parts); r < end; ++r)
            order[next[region_of(hashes[r])]++] = static_cast<uint32_t>(r);
        return {};
    }));
    std::atomic<bool> crowded{false};
    // Regions are independent: a row's probes stay in its region, and every row of a key shares
    // the key's hash and so its region, so counts[first] is touched by one thread only. Row order
    // makes the first row inserted the key's smallest.
    auto tallies = TRY(run_claimed_blocks_with(
        regions, threads, kComparisonWorkerFailed, kLabelKeyIndex, [](size_t) { return InsertTally(); },
        [&](uint64_t q, InsertTally& tally) {
            uint64_t keys = 0;
            const uint64_t end = region_start[q + 1];
            for (uint64_t i = region_start[q]; i < end; ++i) {
                if (i + 24 < end) {
                    prefetch_for_read(hashes + order[i + 24]);
                    prefetch_for_write(counts + order[i + 24]);
                }
                const uint64_t r = order[i];
                if (!insert_row(index, interned, side, rules, counts, r, hashes[r], tally)) continue;
                // Stops at 57345 keys in a region, before its 65536 slots fill up and probing
                // inside it could no longer end.
                if (++keys > kRegionKeyLimit) {
                    crowded.store(true);
                    return Claiming::Stop;
                }
            }
            return Claiming::GoOn;
        }));
    if (crowded.load()) return false;
    for (const InsertTally& tally : tallies) {
        index.duplicated_keys += tally.duplicated_keys;
        index.duplicated_rows += tally.duplicated_rows;
    }
    return true;
}

// Key ids in order of first occurrence: the rows counted, in row order, each
// with its key's count. Each part of the rows counts its keys, then writes them
// after the keys of the parts before it, every part on a thread of its own.
Status gather_keys_in_order(ParquetKeyIndex& index, const UninitializedVector<uint32_t>& counts_by_row,
                            uint64_t threads) {
    const uint64_t n = counts_by_row.size();
    const uint32_t* counts = counts_by_row.data();
    const uint64_t parts = std::max<uint64_t>(1, std::min(threads, n / 65536 + 1));
    auto keys_by_part = TRY(run_shares<uint64_t>(
        static_cast<size_t>(parts), kComparisonWorkerFailed, kLabelKeyIndex, [&](size_t p) -> Result<uint64_t> {
            uint64_t keys = 0;
            for (uint64_t r = split_point(p, n, parts), end = split_point(p + 1, n, parts); r < end; ++r)
                keys += counts[r] != 0;
            return keys;
        }));
    uint64_t keys = 0;
    // Per-part key counts become first key ids: {3, 5, 2} becomes {0, 3, 8}, with 10 keys in all.
    for (uint64_t& part : keys_by_part) keys += std::exchange(part, keys);
    TRY(try_resize_unwritten(index.first_rows, keys, kLabelRowsPerKey));
    TRY(try_resize_unwritten(index.row_counts, keys, kLabelCountsPerKey));
    return run_shares<void>(
        static_cast<size_t>(parts), kComparisonWorkerFailed, kLabelKeyIndex, [&](size_t p) -> Status {
            uint64_t id = keys_by_part[p];
            for (uint64_t r = split_point(p, n, parts), end = split_point(p + 1, n, parts); r < end; ++r) {
                if (counts[r] == 0) continue;
                index.first_rows[id] = static_cast<uint32_t>(r);
                index.row_counts[id++] = counts[r];
            }
            return {};
        });
}

}  // namespace

Result<ParquetKeyIndex> build_parquet_key_index(const InternedKeys& interned, const ParquetKeySide& side,
                                                const ValueRules& rules, uint64_t threads) {
    const uint64_t n = side.rows;
    // First written by the hashing threads.
    UninitializedVector<uint64_t> row_hashes;
    TRY(try_resize_unwritten(row_hashes, n, "one hash per row"));
    auto hash_rows = [&](uint64_t from, uint64_t to) {
        for (uint64_t r = from; r < to; ++r) row_hashes[r] = hash_parquet_key(interned, side, r, rules);
    };
    if (threads < 2 || n < kParallelHashRows) {
        hash_rows(0, n);
    } else {
        // Ceiling division: 100000 rows on 3 threads give chunks of 33334; recomputing the chunk
        // count keeps every chunk starting below n, so there may be fewer chunks than threads.
        const uint64_t chunk = (n + threads - 1) / threads;
        const uint64_t chunks = (n + chunk - 1) / chunk;
        TRY(run_shares<void>(static_cast<size_t>(chunks), kComparisonWorkerFailed, kLabelKeyIndex,
                             [&](size_t s) -> Status {
                                 hash_rows(s * chunk, std::min(n, (s + 1) * chunk));
                                 return {};
                             }));
    }

    ParquetKeyIndex index;
    uint64_t slot_count = 4096;
    while (2 * slot_count < 3 * n + 16) slot_count *= 2;
    TRY(try_resize_zeroed(index.slots, slot_count, kLabelKeyIndex, threads));
    advise_huge_pages(index.slots.data(), slot_count * sizeof(uint32_t));
    // Counted by first row while inserting, then gathered in key order.
    UninitializedVector<uint32_t> counts_by_row;
    // Zeroed because only first rows are ever written here, while gathering reads every row's
    // count.
    TRY(try_resize_zeroed(counts_by_row, n, kLabelCountsPerKey, threads));
    index.slot_mask = slot_count - 1;
    index.rows = n;
    // Enough bits for row + 1 of every row, the rest of the 32 kept for the hash tag: 100000 rows
    // take 17 bits, leaving a 15-bit tag from the hash's top bits.
    uint32_t bits = 1;
    while (bits < 32 && (1ull << bits) < n + 2) ++bits;
    index.id_bits = bits;
    index.id_mask = bits >= 32 ? 0xFFFFFFFFu : static_cast<uint32_t>((1ull << bits) - 1);

    uint64_t* hashes = row_hashes.data();
    uint32_t* counts = counts_by_row.data();
    bool filled = false;
    if (slot_count > kRegionSlots) {
        index.probe_mask = kRegionSlots - 1;
        filled = TRY(insert_by_regions(index, interned, side, rules, hashes, counts, threads));
        // A crowded region leaves slots, counts and tallies of other regions behind, so all are
        // reset before the serial fill.
        if (!filled) {
            std::fill(index.slots.begin(), index.slots.end(), 0u);
            std::fill(counts_by_row.begin(), counts_by_row.end(), 0u);
            index.duplicated_keys = index.duplicated_rows = 0;
        }
    }
    if (!filled) {
        // One region spanning the table: probes wrap over all slots, and lookups then follow the
        // same path through next_slot.
        index.probe_mask = index.slot_mask;
        InsertTally tally;
        for (uint64_t r = 0; r < n; ++r) {
            if (r + 16 < n) prefetch_for_read(&index.slots[hashes[r + 16] & index.slot_mask]);
            insert_row(index, interned, side, rules, counts, r, hashes[r], tally);
        }
        index.duplicated_keys = tally.duplicated_keys;
        index.duplicated_rows = tally.duplicated_rows;
    }
    // The rows' hashes are not kept: a lookup hashes its key again.
    UninitializedVector<uint64_t>().swap(row_hashes);
    TRY(gather_keys_in_order(index, counts_by_row, threads));
    return index;
}

Result<ParquetKeyIndexes> build_key_indexes_both_sides(const InternedKeys& interned, const ParquetKeySide& a,
                                                       const ParquetKeySide& b, const ValueRules& rules,
                                                       uint64_t threads) {
    ParquetKeyIndexes out;
    out.a = TRY(build_parquet_key_index(interned, a, rules, threads));
    // A's slot table goes before B's is built, so the two tables are never held at once.
    out.a.release_lookup_table();
    out.b = TRY(build_parquet_key_index(interned, b, rules, threads));
    return out;
}

// The hash must come from hash_parquet_key for other_row under the same interned columns and
// rules. The first empty slot ends the search, as insertion puts a new key at the first empty slot
// of this same path.
int64_t probe_parquet_key_index(const InternedKeys& interned, const ParquetKeyIndex& index,
                                const ParquetKeySide& index_side, const ParquetKeySide& other, uint64_t other_row,
                                uint64_t hash, const ValueRules& rules) {
    for (uint64_t at = hash & index.slot_mask;; at = index.next_slot(at)) {
        const uint32_t slot = index.slots[at];
        if (slot == 0) return -1;
        if (!index.tag_matches(slot, hash)) continue;
        const uint64_t first = index.row_of(slot);
        if (compare_parquet_keys(interned, index_side, first, other, other_row, rules))
            return static_cast<int64_t>(first);
    }
}

}  // namespace quorvex
