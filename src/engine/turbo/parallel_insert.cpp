// The parallel key insert.
//
// A non-empty slot holds (first row + 1) in its low b bits, with the usual tag
// above, which is what a finished index's slots hold. A key's rows are counted at
// its first row, which no other row's count shares: a row that takes a new slot
// counts 1 there, so the counts also tell the first rows apart. Once every region
// is filled they give a first-occurrence bitmap, whose population counts give every
// key its id (ids follow first rows, as in the serial insert), and the first rows
// are expanded from the bitmap. (Each entry is written by the region of its row's
// key alone, so plain stores serve where a shared bitmap would need atomic ORs
// from every region into the same words at once.)
#include "engine/turbo/parallel_insert.h"

#include <algorithm>
#include <bit>
#include <new>
#include <span>
#include <utility>
#include <vector>

#include "base/alloc.h"
#include "base/parallel.h"
#include "base/prefetch.h"

namespace quorvex {

namespace {

constexpr std::string_view kLabelMatchedRow = "a matched row";
constexpr std::string_view kLabelRepeatedKey = "a repeated key";
constexpr std::string_view kLabelRepeatedRow = "a repeated key's row";
constexpr std::string_view kLabelKeyPositions = "the key positions";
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

// What every task of one insert reads (and the slots and per-row counts it writes).
struct InsertContext {
    const KeyIndex& index;
    uint32_t* slots;
    const LoadedSide& side;
    uint64_t k;
    const EngineSettings& settings;
    uint64_t regions;
    uint64_t region_slots;
    unsigned region_shift;
    uint32_t* counts_by_row;  // during the pass: a key's rows, indexed by its first row (0 at other rows)
};

// The rows of the block of 64 from `base` (fewer at the end) whose home slot lies
// in region g, one bit each: every task reads every row's hash, so this is done
// without a branch per row.
inline uint64_t rows_homed_in_region(const InsertContext& cx, const uint64_t* hashes, uint64_t base, uint64_t n,
                                     uint64_t g) {
    const uint64_t count = std::min<uint64_t>(64, n - base);
    const uint64_t home_mask = cx.index.home_mask;
    uint64_t rows = 0;
    for (uint64_t j = 0; j < count; ++j)
        rows |= static_cast<uint64_t>((home_slot(hashes[base + j], home_mask) >> cx.region_shift) == g) << j;
    return rows;
}

// Takes row i, whose home slot lies in the region, into the region's slots: a
// new key takes the first empty slot from its home slot, its count 1 at its own
// row; a row whose hash equals that of the first row of a key with its tag is a
// repeat of that key (confirmed on the key cells later). `keys` counts the
// region's keys; false when they pass `limit` (the region is too full).
[[gnu::always_inline]] inline Result<bool> place_row_in_region(const InsertContext& cx, uint32_t* region, uint64_t i,
                                                               uint64_t& keys, uint64_t limit, RegionResult& out) {
    const KeyIndex& index = cx.index;
    const uint64_t* hashes = index.hashes.data();
    const uint32_t id_mask = index.id_mask;
    const uint64_t local_mask = cx.region_slots - 1;
    const uint64_t h = hashes[i];
    const uint32_t tag = slot_tag_bits(h, index.id_bits);
    for (uint64_t pos = home_slot(h, index.home_mask) & local_mask;; pos = (pos + 1) & local_mask) {
        const uint32_t v = region[pos];
        if (v == 0) {
            region[pos] = static_cast<uint32_t>(i + 1) | tag;
            cx.counts_by_row[i] = 1;
            return ++keys <= limit;
        }
        if ((v & ~id_mask) != tag) continue;
        const uint64_t r = (v & id_mask) - 1;
        if (hashes[r] != h) continue;
        // Row i repeats r's key.
        TRY(try_push(out.matched, MatchedPair{i, r}, kLabelMatchedRow));
        if (count_repeated_row(cx.counts_by_row[r], out.duplicate_keys, out.duplicate_rows) && index.keep_rows) {
            TRY(try_push(out.repeated_keys, r, kLabelRepeatedKey));
        }
        if (index.has_join_sink) {
            TRY(try_push(out.repeated_rows, static_cast<uint32_t>(i), kLabelRepeatedRow));
        }
        return true;
    }
}

// Fills region g with the rows homed in it, taken in order, a block of 64 at a
// time. Row counts go to counts_by_row[first row]: each first row lies in exactly
// one region, so no two tasks write the same entry. Sets `overflow` when the
// region fills up.
Status fill_region(const InsertContext& cx, uint64_t g, RegionResult& out) {
    const KeyIndex& index = cx.index;
    const uint64_t n = index.hashes.size();
    const uint64_t* hashes = index.hashes.data();
    const uint64_t home_mask = index.home_mask;
    const uint64_t local_mask = cx.region_slots - 1;
    const uint32_t id_mask = index.id_mask;
    const uint32_t id_bits = index.id_bits;
    const uint64_t limit = 9 * (cx.region_slots / 10);
    // About kPrefetchRows of the region's own rows ahead, and at least two blocks.
    const uint64_t blocks = (n + 63) / 64;
    const uint64_t blocks_ahead = std::max<uint64_t>(2, kPrefetchRows * cx.regions / 64);
    uint32_t* region = cx.slots + g * cx.region_slots;
    uint64_t keys = 0;
    // The masks of blocks [block, block + blocks_ahead], each made once, when its
    // slots are prefetched; block b's is at b % (blocks_ahead + 1).
    std::vector<uint64_t> masks(static_cast<size_t>(blocks_ahead + 1));
    auto mask_of = [&](uint64_t b) -> uint64_t& { return masks[static_cast<size_t>(b % masks.size())]; };
    auto make_mask = [&](uint64_t b) {
        const uint64_t base = b * 64;
        mask_of(b) = rows_homed_in_region(cx, hashes, base, n, g);
        for (uint64_t m = mask_of(b); m != 0; m &= m - 1)
            prefetch_for_write(cx.slots + home_slot(hashes[base + std::countr_zero(m)], home_mask));
    };
    for (uint64_t b = 0; b < std::min(blocks_ahead, blocks); ++b) make_mask(b);

    for (uint64_t block = 0; block < blocks; ++block) {
        if (block + blocks_ahead < blocks) make_mask(block + blocks_ahead);
        // Where keys repeat often (more than one row in 64 so far), a row whose home
        // slot (fetched above) holds a key with its tag is likely to repeat that
        // key: nearer ahead, the key's first hash and its count of rows are fetched
        // too. Elsewhere this would only cost time.
        if (out.matched.size() * 64 > keys && block + blocks_ahead / 2 < blocks) {
            const uint64_t base = (block + blocks_ahead / 2) * 64;
            for (uint64_t m = mask_of(block + blocks_ahead / 2); m != 0; m &= m - 1) {
                const uint64_t h = hashes[base + std::countr_zero(m)];
                const uint32_t v = region[home_slot(h, home_mask) & local_mask];
                const uint64_t r = static_cast<uint64_t>(v & id_mask) - 1;
                if (v != 0 && (v & ~id_mask) == slot_tag_bits(h, id_bits) && r < n) {
                    prefetch_for_read(hashes + r);
                    prefetch_for_write(cx.counts_by_row + r);
                }
            }
        }
        for (uint64_t m = mask_of(block); m != 0; m &= m - 1) {
            const uint64_t i = block * 64 + static_cast<uint64_t>(std::countr_zero(m));
            if (!TRY(place_row_in_region(cx, region, i, keys, limit, out))) {
                out.overflow = true;
                return {};
            }
        }
    }
    return {};
}

// Equal hashes were taken for equal keys: whether every pair agrees on its key cells.
bool matched_pairs_agree(const InsertContext& cx, const RegionResult& out) {
    const KeyIndex& index = cx.index;
    const uint64_t cells = std::max<uint64_t>(cx.k, 1);
    std::vector<FieldHandle> first_cells(cells, kNullHandle), row_cells(cells, kNullHandle);
    const InputSlab& slab = side_slab(cx.side);
    // Each pair reads both rows' offsets, then their bytes: the offsets are fetched
    // further ahead than the bytes that they locate.
    constexpr uint64_t kPairsAhead = 8;
    const uint64_t pairs = out.matched.size();
    for (uint64_t i = 0; i < pairs; ++i) {
        if (i + 2 * kPairsAhead < pairs) {
            const MatchedPair& later = out.matched[i + 2 * kPairsAhead];
            if (later.first < index.offsets.size()) prefetch_for_read(index.offsets.data() + later.first);
            if (later.row < index.offsets.size()) prefetch_for_read(index.offsets.data() + later.row);
        }
        if (i + kPairsAhead < pairs) {
            prefetch_row_start(cx.side, index.offsets, out.matched[i + kPairsAhead].first);
            prefetch_row_start(cx.side, index.offsets, out.matched[i + kPairsAhead].row);
        }
        const MatchedPair& m = out.matched[i];
        load_key_cells(cx.side, index.offsets, m.first, cx.k, first_cells);
        load_key_cells(cx.side, index.offsets, m.row, cx.k, row_cells);
        if (!key_cells_equal(slab, first_cells.data(), slab, row_cells.data(), cx.k, cx.settings.rules)) return false;
    }
    return true;
}

// Report texts of each repeated key's first row; one that cannot be built is left out.
void keep_repeated_key_texts(const InsertContext& cx, RegionResult& out) {
    std::vector<FieldHandle> first_cells(std::max<uint64_t>(cx.k, 1), kNullHandle);
    const InputSlab& slab = side_slab(cx.side);
    for (uint64_t r : out.repeated_keys) {
        load_key_cells(cx.side, cx.index.offsets, r, cx.k, first_cells);
        auto texts =
            key_cells_report_texts(slab, std::span<const FieldHandle>(first_cells.data(), cx.k), cx.settings.rules);
        if (!texts) continue;
        try {
            out.key_texts.emplace_back(r, std::move(*texts));
        } catch (const std::bad_alloc&) {
        }
    }
}

// Region g: its rows placed, their repeats checked on the key cells, the repeated
// keys' report texts built.
Result<RegionResult> insert_rows_into_region(const InsertContext& cx, uint64_t g) {
    RegionResult out;
    TRY(fill_region(cx, g, out));
    if (out.overflow) return out;
    if (!matched_pairs_agree(cx, out)) {
        out.collision = true;
        return out;
    }
    keep_repeated_key_texts(cx, out);
    return out;
}

// The first-occurrence bitmap (one bit per row, set on a key's first row) and the
// ids it gives: ranks[w] counts the set bits of every word before w, and the last
// entry is the number of keys.
struct FirstOccurrences {
    std::vector<uint64_t> bitmap;
    uint64_t words = 0;
    std::vector<uint32_t> ranks;

    // The id of the key whose first row is `row`.
    uint32_t key_id_of_row(uint64_t row) const {
        const uint64_t word = bitmap[row >> 6];
        const uint64_t below = word & ((1ull << (row & 63)) - 1);
        return ranks[row >> 6] + static_cast<uint32_t>(std::popcount(below));
    }
    uint64_t key_count() const { return ranks[words]; }
};

// The bitmap of the rows whose count is not 0 (the keys' first rows), its words
// set by one run of words per worker, and its ranks.
Result<FirstOccurrences> find_first_occurrences(std::span<const uint32_t> counts_by_row, uint64_t threads) {
    FirstOccurrences f;
    const uint64_t rows = counts_by_row.size();
    f.words = (rows + 63) / 64;
    f.bitmap = TRY(try_alloc_filled<uint64_t>(f.words, 0, kLabelKeyPositions));
    const uint64_t runs = std::max<uint64_t>(threads, 1);
    TRY(run_shares<bool>(runs, kComparisonWorkerFailed, kLabelKeyIndex, [&](size_t p) -> Result<bool> {
        for (uint64_t w = split_point(p, f.words, runs), end = split_point(p + 1, f.words, runs); w < end; ++w) {
            uint64_t bits = 0;
            for (uint64_t row = w * 64, last = std::min(row + 64, rows); row < last; ++row)
                bits |= static_cast<uint64_t>(counts_by_row[row] != 0) << (row & 63);
            f.bitmap[w] = bits;
        }
        return true;
    }));
    f.ranks = TRY(try_alloc_filled<uint32_t>(f.words + 1, 0, kLabelKeyPositions));
    for (uint64_t w = 0; w < f.words; ++w)
        f.ranks[w + 1] = f.ranks[w] + static_cast<uint32_t>(std::popcount(f.bitmap[w]));
    return f;
}

// Every region filled by a task of its own.
Result<std::vector<RegionResult>> insert_all_regions(const InsertContext& cx) {
    std::vector<uint64_t> region_ids(cx.regions);
    for (uint64_t g = 0; g < cx.regions; ++g) region_ids[g] = g;
    TakeOnceSlots<uint64_t> slots(std::move(region_ids));
    return run_shares<RegionResult>(cx.regions, kComparisonWorkerFailed, kLabelKeyIndex,
                                    [&](size_t s) -> Result<RegionResult> {
                                        auto g = slots.take(s);
                                        if (!g) return fail(std::string(kRegionTakenTwice));
                                        return insert_rows_into_region(cx, *g);
                                    });
}

// first_rows from the bitmap, one run of words per worker: the rows of the set
// bits of words [w0, w1) go to first_rows from ranks[w0] on.
Status expand_first_rows(const FirstOccurrences& f, uint64_t threads, KeyIdList& first_rows) {
    const uint64_t runs = std::max<uint64_t>(threads, 1);
    TRY(run_shares<bool>(runs, kComparisonWorkerFailed, kLabelKeyIndex, [&](size_t p) -> Result<bool> {
        const uint64_t w0 = split_point(p, f.words, runs), w1 = split_point(p + 1, f.words, runs);
        uint32_t* out = first_rows.data() + f.ranks[w0];
        for (uint64_t w = w0; w < w1; ++w) {
            uint64_t bits = f.bitmap[w];
            while (bits) {
                *out++ = static_cast<uint32_t>(w * 64 + static_cast<uint64_t>(std::countr_zero(bits)));
                bits &= bits - 1;
            }
        }
        return true;
    }));
    return {};
}

// The regions' counters, key texts and repeated rows, in region order.
Status merge_region_results(KeyIndex& index, std::vector<RegionResult>& results, const FirstOccurrences& f) {
    uint64_t repeated = 0;
    for (auto& r : results) {
        index.duplicate_keys += r.duplicate_keys;
        index.duplicate_rows += r.duplicate_rows;
        repeated += r.repeated_rows.size();
        for (auto& [row, texts] : r.key_texts) {
            // A text that cannot be kept is read again from the key's first row when needed.
            try {
                index.duplicate_key_texts.insert_or_assign(f.key_id_of_row(row), std::move(texts));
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
    return {};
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

    const InsertContext cx{index,        index.slots.data(),
                           side,         k,
                           settings,     regions,
                           region_slots, static_cast<unsigned>(std::countr_zero(region_slots)),
                           counts.data()};
    auto results = TRY(insert_all_regions(cx));
    for (const auto& r : results) {
        if (r.overflow || r.collision) {
            TRY(fill_in_parallel(index.slots, 0, threads, kLabelKeyIndex));
            return ParallelInsertOutcome::Declined;
        }
    }
    const FirstOccurrences first = TRY(find_first_occurrences(std::span<const uint32_t>(counts.data(), n), threads));
    const uint64_t distinct = first.key_count();
    check_invariant(distinct <= n, "more keys than rows");
    TRY(expand_first_rows(first, threads, first_rows));

    // counts moves from first rows to ids in place: the id of a key never exceeds
    // its first row, and ids are visited in increasing order.
    for (uint64_t id = 0; id < distinct; ++id) counts[id] = counts[first_rows[id]];
    first_rows.resize(distinct);
    counts.resize(distinct);
    TRY(merge_region_results(index, results, first));
    index.first_rows = std::move(first_rows);
    index.counts = std::move(counts);
    index.probe_mask = region_slots - 1;
    index.inserted_rows = n;
    return ParallelInsertOutcome::Done;
}

}  // namespace quorvex
