// The parallel key insert.
//
// During the pass a non-empty slot holds (first row + 1) in its low b bits, with the
// usual tag above; a row that takes a new slot sets its bit in a shared
// first-occurrence bitmap (atomic OR). Afterwards the bitmap's population counts
// give every key its id (ids follow first rows, as in the serial insert), the
// first rows are expanded from the bitmap and the slots are renumbered to ids.
#include "engine/turbo/parallel_insert.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <new>
#include <utility>

#include "base/alloc.h"
#include "base/parallel.h"

namespace quorvex {

namespace {

constexpr std::string_view kLabelMatchedRow = "a matched row";
constexpr std::string_view kLabelRepeatedKey = "a repeated key";
constexpr std::string_view kLabelRepeatedRow = "a repeated key's row";
constexpr std::string_view kLabelKeyPositions = "the key positions";
constexpr std::string_view kWorkerPanicked = "a comparison worker panicked";
constexpr std::string_view kLabelKeyIndex = "the key index";
constexpr std::string_view kRegionTakenTwice = "an index region taken twice";
constexpr uint64_t kPrefetchRows = 32;
constexpr uint64_t kMinRegionSlots = 64;

struct MatchedPair {
    uint64_t row = 0;
    uint64_t first = 0;
};

struct RegionResult {
    std::vector<MatchedPair> matched;
    std::vector<uint64_t> repeated_keys;  // first rows of keys that reached two rows (report rows wanted)
    std::vector<uint32_t> repeated_rows;  // rows that repeated a key (join sink only)
    std::vector<std::pair<uint64_t, TextRow>> key_texts;  // first row -> report texts
    uint64_t duplicate_keys = 0;
    uint64_t duplicate_rows = 0;
    bool overflow = false;
    bool collision = false;
};

// What every task of one insert reads (and the slots, bitmap and per-row counts it writes).
struct InsertContext {
    const KeyIndex& index;
    uint32_t* slots;
    const LoadedSide& side;
    uint64_t k;
    const EngineSettings& settings;
    uint64_t regions;
    uint64_t region_slots;
    unsigned region_shift;
    std::atomic<uint64_t>* bitmap;
    uint32_t* counts_by_row;  // during the pass: row counts indexed by a key's first row
};

// Fills region g. Row counts go to counts_by_row[first row]: each first row lies in
// exactly one region, so no two tasks write the same entry.
Result<RegionResult> insert_rows_into_region(const InsertContext& cx, uint64_t g) {
    RegionResult out;
    const KeyIndex& index = cx.index;
    const uint64_t n = index.hashes.size();
    const uint64_t* hashes = index.hashes.data();
    const uint64_t home_mask = index.home_mask;
    const uint64_t local_mask = cx.region_slots - 1;
    const uint32_t id_mask = index.id_mask;
    const uint32_t id_bits = index.id_bits;
    const uint64_t limit = 9 * (cx.region_slots / 10);
    const uint64_t ahead = kPrefetchRows * cx.regions;
    uint32_t* region = cx.slots + g * cx.region_slots;
    uint64_t keys = 0;

    for (uint64_t i = 0; i < n; ++i) {
        if (i + ahead < n) {
            const uint64_t next_home = home_slot(hashes[i + ahead], home_mask);
            if ((next_home >> cx.region_shift) == g) __builtin_prefetch(cx.slots + next_home, 1);
        }
        const uint64_t h = hashes[i];
        const uint64_t home = home_slot(h, home_mask);
        if ((home >> cx.region_shift) != g) continue;
        const uint32_t tag = slot_tag_bits(h, id_bits);
        uint64_t pos = home & local_mask;
        for (;;) {
            const uint32_t v = region[pos];
            if (v == 0) {
                region[pos] = static_cast<uint32_t>(i + 1) | tag;
                cx.bitmap[i >> 6].fetch_or(1ull << (i & 63), std::memory_order_relaxed);
                if (++keys > limit) {
                    out.overflow = true;
                    return out;
                }
                break;
            }
            if ((v & ~id_mask) == tag) {
                const uint64_t r = (v & id_mask) - 1;
                if (hashes[r] == h) {
                    // Row i repeats r's key (to be confirmed on the key cells below).
                    TRY(try_push(out.matched, MatchedPair{i, r}, kLabelMatchedRow));
                    if (++cx.counts_by_row[r] == 2) {
                        ++out.duplicate_keys;
                        ++out.duplicate_rows;
                        if (index.keep_rows) {
                            TRY(try_push(out.repeated_keys, r, kLabelRepeatedKey));
                        }
                    }
                    ++out.duplicate_rows;
                    if (index.has_join_sink) {
                        TRY(try_push(out.repeated_rows, static_cast<uint32_t>(i), kLabelRepeatedRow));
                    }
                    break;
                }
            }
            pos = (pos + 1) & local_mask;
        }
    }

    // Equal hashes were taken for equal keys: check every pair on its key cells.
    const uint64_t cells = std::max<uint64_t>(cx.k, 1);
    std::vector<FieldHandle> first_cells(cells, kNullHandle), row_cells(cells, kNullHandle);
    const InputSlab& slab = side_slab(cx.side);
    for (const MatchedPair& m : out.matched) {
        load_key_cells_a(cx.side, index.offsets, m.first, cx.k, first_cells);
        load_key_cells_a(cx.side, index.offsets, m.row, cx.k, row_cells);
        if (!key_cells_equal(slab, first_cells.data(), slab, row_cells.data(), cx.k, cx.settings.rules)) {
            out.collision = true;
            return out;
        }
    }
    // Report texts of each repeated key's first row; one that cannot be built is left out.
    for (uint64_t r : out.repeated_keys) {
        load_key_cells_a(cx.side, index.offsets, r, cx.k, first_cells);
        auto texts =
            key_cells_report_texts(slab, std::span<const FieldHandle>(first_cells.data(), cx.k), cx.settings.rules);
        if (!texts) continue;
        try {
            out.key_texts.emplace_back(r, std::move(*texts));
        } catch (const std::bad_alloc&) {
        }
    }
    return out;
}

// The id of the key whose first row is `row`.
inline uint32_t key_id_of_row(const std::vector<uint32_t>& ranks, const std::atomic<uint64_t>* bitmap, uint64_t row) {
    const uint64_t word = bitmap[row >> 6].load(std::memory_order_relaxed);
    const uint64_t below = word & ((1ull << (row & 63)) - 1);
    return ranks[row >> 6] + static_cast<uint32_t>(std::popcount(below));
}

// Writes the rows of the set bits of words [w0, w1) into first_rows from ranks[w0] on.
void expand_key_run(const std::atomic<uint64_t>* bitmap, const std::vector<uint32_t>& ranks, uint64_t w0, uint64_t w1,
                    uint32_t* first_rows) {
    uint32_t* out = first_rows + ranks[w0];
    for (uint64_t w = w0; w < w1; ++w) {
        uint64_t bits = bitmap[w].load(std::memory_order_relaxed);
        while (bits) {
            *out++ = static_cast<uint32_t>(w * 64 + static_cast<uint64_t>(std::countr_zero(bits)));
            bits &= bits - 1;
        }
    }
}

// Rewrites region g's slots from (row + 1) to (id + 1); the tags stay.
void renumber_index_region(const InsertContext& cx, const std::vector<uint32_t>& ranks, uint64_t g) {
    uint32_t* region = cx.slots + g * cx.region_slots;
    const uint32_t id_mask = cx.index.id_mask;
    for (uint64_t s = 0; s < cx.region_slots; ++s) {
        const uint32_t v = region[s];
        if (v == 0) continue;
        const uint64_t row = (v & id_mask) - 1;
        region[s] = (v & ~id_mask) | (key_id_of_row(ranks, cx.bitmap, row) + 1);
    }
}

}  // namespace

uint64_t parallel_insert_region_count(uint64_t slots, uint64_t threads) {
    uint64_t regions = 1;
    while (regions * 2 <= threads && slots / (regions * 2) >= kMinRegionSlots) regions *= 2;
    return regions;
}

Result<ParallelInsertOutcome> insert_keys_parallel(KeyIndex& index, const LoadedSide& side, uint64_t k,
                                                   const EngineSettings& settings, uint64_t threads,
                                                   KeyIdList& first_rows, KeyIdList& counts) {
    const uint64_t n = index.hashes.size();
    const uint64_t size = index.slots.size();
    check_invariant(index.inserted_rows == 0 && index.first_rows.empty() && std::has_single_bit(size) &&
                        first_rows.size() == n && counts.size() == n && index.offsets.size() == n,
                    "a parallel insert into a key index that is not fresh");
    const uint64_t regions = parallel_insert_region_count(size, threads);
    if (regions < 2) return ParallelInsertOutcome::Declined;
    const uint64_t region_slots = size / regions;

    const uint64_t words = (n + 63) / 64;
    std::unique_ptr<std::atomic<uint64_t>[]> bitmap;
    try {
        bitmap.reset(new std::atomic<uint64_t>[words > 0 ? words : 1]);
    } catch (const std::bad_alloc&) {
        return std::unexpected(make_out_of_memory_error(kLabelKeyPositions, saturating_bytes(words, 8)));
    }
    for (uint64_t w = 0; w < words; ++w) bitmap[w].store(0, std::memory_order_relaxed);

    InsertContext cx{index,        index.slots.data(),
                     side,         k,
                     settings,     regions,
                     region_slots, static_cast<unsigned>(std::countr_zero(region_slots)),
                     bitmap.get(), counts.data()};

    std::vector<uint64_t> region_ids(regions);
    for (uint64_t g = 0; g < regions; ++g) region_ids[g] = g;
    TakeOnceSlots<uint64_t> insert_slots(region_ids);
    auto results =
        TRY(run_shares<RegionResult>(regions, kWorkerPanicked, kLabelKeyIndex, [&](size_t s) -> Result<RegionResult> {
            auto g = insert_slots.take(s);
            if (!g) return fail(std::string(kRegionTakenTwice));
            return insert_rows_into_region(cx, *g);
        }));

    bool decline = false;
    for (const auto& r : results) decline = decline || r.overflow || r.collision;
    if (decline) {
        TRY(fill_in_parallel(index.slots, 0, threads));
        return ParallelInsertOutcome::Declined;
    }

    // Ranks: set bits in all earlier words; the last entry is the number of keys.
    auto ranks = TRY(try_alloc_filled<uint32_t>(words + 1, 0, kLabelKeyPositions));
    for (uint64_t w = 0; w < words; ++w)
        (ranks)[w + 1] = (ranks)[w] + static_cast<uint32_t>(std::popcount(bitmap[w].load(std::memory_order_relaxed)));
    const uint64_t distinct = (ranks)[words];
    check_invariant(distinct <= n, "more keys than rows");

    // first_rows from the bitmap, one run of words per worker.
    const uint64_t runs = std::max<uint64_t>(threads, 1);
    std::vector<std::pair<uint64_t, uint64_t>> run_words;
    for (uint64_t p = 0; p < runs; ++p)
        run_words.emplace_back(split_point(p, words, runs), split_point(p + 1, words, runs));
    TakeOnceSlots<std::pair<uint64_t, uint64_t>> run_slots(std::move(run_words));
    auto expanded = TRY(run_shares<bool>(runs, kWorkerPanicked, kLabelKeyIndex, [&](size_t p) -> Result<bool> {
        auto run = run_slots.take(p);
        if (!run) return fail("a run of keys taken twice");
        expand_key_run(bitmap.get(), ranks, run->first, run->second, first_rows.data());
        return true;
    }));

    TakeOnceSlots<uint64_t> renumber_slots(region_ids);
    auto renumbered = TRY(run_shares<bool>(regions, kWorkerPanicked, kLabelKeyIndex, [&](size_t s) -> Result<bool> {
        auto g = renumber_slots.take(s);
        if (!g) return fail(std::string(kRegionTakenTwice));
        renumber_index_region(cx, ranks, *g);
        return true;
    }));

    // Merge in region order. counts moves from first rows to ids in place: the id of
    // a key never exceeds its first row, and ids are visited in increasing order.
    for (uint64_t id = 0; id < distinct; ++id) counts[id] = counts[first_rows[id]];
    first_rows.resize(distinct);
    counts.resize(distinct);
    uint64_t repeated = 0;
    for (auto& r : results) {
        index.duplicate_keys += r.duplicate_keys;
        index.duplicate_rows += r.duplicate_rows;
        repeated += r.repeated_rows.size();
        for (auto& [row, texts] : r.key_texts) {
            try {
                index.duplicate_key_texts.insert_or_assign(key_id_of_row(ranks, bitmap.get(), row), std::move(texts));
            } catch (const std::bad_alloc&) {
            }
        }
    }
    if (index.has_join_sink) {
        std::vector<uint32_t> rows;
        TRY(try_reserve_more(rows, repeated, kLabelRepeatedRow));
        for (auto& r : results) rows.insert(rows.end(), r.repeated_rows.begin(), r.repeated_rows.end());
        std::sort(rows.begin(), rows.end());
        index.repeated_rows = std::move(rows);
    }

    index.first_rows = std::move(first_rows);
    index.counts = std::move(counts);
    index.probe_mask = region_slots - 1;
    index.inserted_rows = n;
    return ParallelInsertOutcome::Done;
}

}  // namespace quorvex
