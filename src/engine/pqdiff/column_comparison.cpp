/*
 * Compares each compared column of A and B over the matched pairs, setting one bit per differing
 * pair and counting changed, blanked and filled cells. The reference way reads both columns whole,
 * then walks the pairs in stretches, by interned dictionary ids when both sides are dictionary
 * coded, else by values under the run's rules, and keeps the first changes and the added and
 * removed rows' samples. compare_columns_parallel first tries the comparison by row groups in
 * groups of up to max_width columns, compares the columns it hands back the reference way, and
 * merges every result in compared order.
 */
#include "engine/pqdiff/column_comparison.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "base/alloc.h"
#include "base/parallel.h"
#include "base/prefetch.h"
#include "engine/pqdiff/chunked_comparison.h"
#include "engine/pqdiff/column_chunks.h"
#include "engine/pqdiff/dictionary_interner.h"
#include "engine/pqdiff/parquet_values.h"
#include "input/column_positions.h"

namespace quorvex {

namespace {

constexpr std::string_view kLabelComparedColumns = "the compared columns";

// Pairs ahead of the current one whose B cell is prefetched.
constexpr uint64_t kPrefetchDistance = 16;
// Walks of at least 2^20 pairs are split across threads, into at most kWalkStretches stretches.
constexpr uint64_t kParallelWalkPairs = 1u << 20;
constexpr uint64_t kWalkStretches = 4;

RunError rows_disagree_error() { return RunError("parquet columns disagree about how many rows the file has"); }

Result<MappedColumn> read_column_at(std::string_view file, uint64_t index, std::string_view path,
                                    const ParquetFooter* mapped_footer) {
    auto values = TRY(read_parquet_column_values(file, index, path));
    MappedColumn column{std::move(values), file};
    if (mapped_footer != nullptr) release_compressed_pages(file, *mapped_footer, index, column);
    return column;
}

// The context with the compared columns' places found, when it comes without them.
Result<ColumnCompareContext> with_indices(const ColumnCompareContext& c, ColumnsInBoth& storage) {
    // The returned context points into `storage`, so callers keep `storage` alive for as long as
    // they use it.
    if (c.indices != nullptr) return c;
    // The compared list names each column in both files.
    storage = TRY(find_columns_in_both(*c.compared, *c.compared, *c.names_a, *c.names_b));
    ColumnCompareContext out = c;
    out.indices = &storage;
    return out;
}

// Raw mode: null and empty values are alike; others compare by their bytes.
inline bool raw_null(std::optional<std::string_view> v) { return !v || v->empty(); }

// One stretch of the matched pairs [from, to), walked on one thread. It owns its
// counts and kept changes and sets its own words of the shared bitset (stretches
// start at multiples of 64).
struct PairWalk {
    const ColumnCompareContext& c;
    const MappedColumn& a;
    const MappedColumn& b;
    // Shared by every stretch; each stretch writes only its own words, because stretches start at
    // multiples of 64, so no two threads touch one word.
    uint64_t* bitset;
    uint64_t from = 0;
    uint64_t to = 0;
    std::vector<PairChange> changes;
    uint64_t changed = 0;
    // Pairs whose B cell is null-like; `filled` counts those whose A cell is.
    uint64_t blanked = 0;
    uint64_t filled = 0;
    NumberRule rule;  // the column's
    NumberTally numbers;

    // Marks pair `k`, then reads both cells again: normalised for the number tally, shown for the
    // kept change. Changes are kept while at most max_rows are held, so a stretch keeps up to
    // max_rows + 1.
    void differs(uint64_t k, bool a_null, bool b_null) {
        ++changed;
        blanked += b_null;
        filled += a_null;
        // For k = 130, word 2 gets bit 2.
        bitset[k / 64] |= 1ull << (k % 64);
        const uint32_t row_a = c.matched->a_rows[k], row_b = c.matched->b_rows[k];
        const auto va = normalize_parquet_value(a.value(row_a), *c.rules);
        const auto vb = normalize_parquet_value(b.value(row_b), *c.rules);
        numbers.add_changed_cell(va ? std::optional<std::string_view>(*va) : std::nullopt,
                                 vb ? std::optional<std::string_view>(*vb) : std::nullopt, rule);
        if (c.keep_rows && changes.size() <= c.max_rows) {
            changes.push_back(PairChange{shown_parquet_value(a.value(row_a), *c.rules), k,
                                         shown_parquet_value(b.value(row_b), *c.rules)});
        }
    }
};

// One shared interner gives equal texts of both dictionaries one id, so each pair costs two
// lookups and an integer compare; only B's index is prefetched.
void walk_dictionary_ids(PairWalk& walk, const std::vector<uint32_t>& ids_a, const std::vector<uint32_t>& ids_b) {
    const uint32_t* rows_a = walk.c.matched->a_rows.data();
    const uint32_t* rows_b = walk.c.matched->b_rows.data();
    const uint32_t* indices_a = walk.a.values.indices.data();
    const uint32_t* indices_b = walk.b.values.indices.data();
    for (uint64_t k = walk.from; k < walk.to; ++k) {
        if (k + kPrefetchDistance < walk.to) prefetch_for_read(indices_b + rows_b[k + kPrefetchDistance]);
        const uint32_t ia = indices_a[rows_a[k]], ib = indices_b[rows_b[k]];
        // A null index maps to kNullKeyId, so null on both sides is equal, and a null on one side
        // is reported as blanked or filled.
        const uint32_t id_a = ia == kNullDictionaryIndex ? kNullKeyId : ids_a[ia];
        const uint32_t id_b = ib == kNullDictionaryIndex ? kNullKeyId : ids_b[ib];
        if (id_a != id_b) walk.differs(k, id_a == kNullKeyId, id_b == kNullKeyId);
    }
}

// Brings B's cell of pair `k` towards the cache in two steps: its handle (or
// dictionary index) first, and some pairs later the bytes that the handle names.
struct BPrefetcher {
    const MappedColumn& b;
    const uint32_t* rows;
    uint64_t end;

    // Runs 2 * kPrefetchDistance ahead, so the handle is in cache by the time bytes_of reads it
    // kPrefetchDistance later.
    void handle_of(uint64_t k) const {
        if (k >= end) return;
        if (b.values.dictionary_encoded)
            prefetch_for_read(b.values.indices.data() + rows[k]);
        else
            prefetch_for_read(b.values.handles.data() + rows[k]);
    }
    void bytes_of(uint64_t k) const {
        if (k >= end) return;
        const ValueHandle h = b.handle(rows[k]);
        if (is_null_value(h)) return;
        // A compressed column's values lie in its expanded buffer, others in the file mapping
        // itself.
        const char* base = b.values.expanded.empty() ? b.file.data() : b.values.expanded.data();
        prefetch_for_read(base + value_offset(h));
    }
};

void walk_values(PairWalk& walk) {
    const uint32_t* rows_a = walk.c.matched->a_rows.data();
    const uint32_t* rows_b = walk.c.matched->b_rows.data();
    const ValueRules& rules = *walk.c.rules;
    const bool normalising = normalising_mode(rules);
    const BPrefetcher ahead{walk.b, rows_b, walk.to};
    for (uint64_t k = walk.from; k < walk.to; ++k) {
        ahead.handle_of(k + 2 * kPrefetchDistance);
        ahead.bytes_of(k + kPrefetchDistance);
        auto va = walk.a.value(rows_a[k]);
        auto vb = walk.b.value(rows_b[k]);
        const bool a_null = raw_null(va), b_null = raw_null(vb);
        // Raw mode: null and empty are one value, and any other byte difference is a change.
        if (!normalising) {
            if (a_null && b_null) continue;
            if (a_null || b_null) {
                walk.differs(k, a_null, b_null);
            } else if (va->size() != vb->size() || std::memcmp(va->data(), vb->data(), va->size()) != 0) {
                walk.differs(k, false, false);
            }
            continue;
        }
        // Equal bytes are equal under every rule.
        if ((a_null && b_null) || (!a_null && !b_null && *va == *vb)) continue;
        // Null-ness is judged again under the rules, so a cell the rules count as null is reported
        // as blanked or filled.
        if (parquet_cells_differ(va, vb, rules, walk.rule))
            walk.differs(k, is_null_like(va, rules), is_null_like(vb, rules));
    }
}

}  // namespace

Result<ColumnsInBoth> find_columns_in_both(const std::vector<std::string>& wanted_a,
                                           const std::vector<std::string>& wanted_b,
                                           const std::vector<std::string>& names_a,
                                           const std::vector<std::string>& names_b) {
    // A wanted name missing from either file breaks an invariant rather than giving a run error;
    // the names were checked before this point.
    check_invariant(wanted_a.size() == wanted_b.size(), "a wanted column without its name in B");
    const ColumnPositions in_a = TRY(ColumnPositions::of(names_a));
    const ColumnPositions in_b = TRY(ColumnPositions::of(names_b));
    ColumnsInBoth out;
    TRY(try_reserve_more(out.a, wanted_a.size(), kLabelComparedColumns));
    TRY(try_reserve_more(out.b, wanted_a.size(), kLabelComparedColumns));
    for (size_t i = 0; i < wanted_a.size(); ++i) {
        const auto a = in_a.find(wanted_a[i]), b = in_b.find(wanted_b[i]);
        check_invariant(a.has_value() && b.has_value(), "a wanted column missing from its file");
        out.a.push_back(*a);
        out.b.push_back(*b);
    }
    return out;
}

namespace {

Result<ColumnCompareResult> compare_one_column_at(const ColumnCompareContext& c, uint64_t job) {
    const uint64_t pairs = c.matched->pairs();
    ColumnCompareResult out;
    // One bit per pair, rounded up: 100 pairs take 2 words.
    out.bitset = TRY(try_alloc_filled<uint64_t>((pairs + 63) / 64, 0, "one bit per pair in the column"));
    // A's column and B's on two threads when there are two; A's error first.
    std::vector<MappedColumn> columns;
    auto read_side = [&](size_t side) {
        return side == 0 ? read_column_at(c.file_a, c.indices->a[job], c.path_a, c.mapped_footer_a)
                         : read_column_at(c.file_b, c.indices->b[job], c.path_b, c.mapped_footer_b);
    };
    if (c.threads >= 2) {
        // run_shares returns the shares in index order, so A's result, and its error, come first.
        columns = TRY(run_shares<MappedColumn>(2, kComparisonWorkerFailed, kLabelComparedColumns, read_side));
    } else {
        columns.push_back(TRY(read_side(0)));
        columns.push_back(TRY(read_side(1)));
    }
    const MappedColumn& a = columns[0];
    const MappedColumn& b = columns[1];
    // Each column's row count must match the file's, or the pairs' row numbers would not name
    // these cells.
    if (a.rows() != c.rows_a || b.rows() != c.rows_b) return std::unexpected(rows_disagree_error());

    // Ids stand for texts, so a column whose numbers compare by value, where two different texts
    // can be one number, is walked by values instead.
    const bool by_ids =
        a.values.dictionary_encoded && b.values.dictionary_encoded && !c.rules->number_rule(job).by_value;
    std::vector<uint32_t> ids_a, ids_b;
    if (by_ids) {
        DictionaryInterner interner;
        ids_a = TRY(intern_dictionary_ids(a, interner, *c.rules));
        ids_b = TRY(intern_dictionary_ids(b, interner, *c.rules));
    }
    // Long walks go in stretches on several threads: the column's reads left the
    // other jobs' threads busy, and the longest column decides when the phase ends.
    const uint64_t stretches = pairs >= kParallelWalkPairs ? std::clamp<uint64_t>(c.threads, 1, kWalkStretches) : 1;
    const uint64_t words = (pairs + 63) / 64;
    auto walked = TRY(run_shares<PairWalk>(static_cast<size_t>(stretches), kComparisonWorkerFailed,
                                           kLabelComparedColumns, [&](size_t s) {
                                               PairWalk walk{c, a, b, out.bitset.data()};
                                               walk.rule = c.rules->number_rule(job);
                                               // Stretches are cut in whole bitset words and
                                               // clamped to the pair count, so the last one ends at
                                               // `pairs`.
                                               walk.from = std::min(pairs, split_point(s, words, stretches) * 64);
                                               walk.to = std::min(pairs, split_point(s + 1, words, stretches) * 64);
                                               if (by_ids)
                                                   walk_dictionary_ids(walk, ids_a, ids_b);
                                               else
                                                   walk_values(walk);
                                               return Result<PairWalk>(std::move(walk));
                                           }));
    // Stretches come back in pair order, so the kept changes stay in pair order; the counts are
    // summed from every stretch even after the changes are full.
    for (PairWalk& walk : walked) {
        out.changed += walk.changed;
        out.blanked += walk.blanked;
        out.numbers.add(walk.numbers);
        out.filled += walk.filled;
        for (PairChange& change : walk.changes) {
            if (out.changes.size() > c.max_rows) break;
            out.changes.push_back(std::move(change));
        }
    }

    if (c.keep_rows) {
        TRY(try_reserve_more(out.b_samples, c.matched->added.ids.size(), "the added rows' samples"));
        // Samples follow the order of the added and removed ids.
        for (uint32_t row : c.matched->added.ids) out.b_samples.push_back(shown_parquet_value(b.value(row), *c.rules));
        TRY(try_reserve_more(out.a_samples, c.matched->removed.ids.size(), "the removed rows' samples"));
        for (uint32_t row : c.matched->removed.ids)
            out.a_samples.push_back(shown_parquet_value(a.value(row), *c.rules));
    }
    return out;
}

}  // namespace

Result<ColumnCompareResult> compare_one_column(const ColumnCompareContext& context, uint64_t job) {
    // `storage` lives in this frame while `c` points into it.
    ColumnsInBoth storage;
    const ColumnCompareContext c = TRY(with_indices(context, storage));
    return compare_one_column_at(c, job);
}

namespace {

// Every job the reference way, one column per worker.
Result<std::vector<ColumnCompareResult>> compare_columns_one_per_worker(const ColumnCompareContext& c) {
    const uint64_t jobs = c.compared->size();
    // Each job is claimed by one worker and compared whole.
    return run_claimed_blocks<ColumnCompareResult>(jobs, c.threads, kComparisonWorkerFailed, kLabelComparedColumns,
                                                   [&](uint64_t job) { return compare_one_column_at(c, job); });
}

}  // namespace

Result<std::vector<ColumnCompareResult>> compare_columns_parallel(const ColumnCompareContext& context) {
    ColumnsInBoth storage;
    const ColumnCompareContext c = TRY(with_indices(context, storage));
    const uint64_t jobs = c.compared->size();
    // With no jobs, or when the pairs' A rows do not rise, every column goes the reference way.
    if (jobs == 0 || !chunked_comparison_applies(c)) return compare_columns_one_per_worker(c);
    // The footers, read again when the caller has none (an error here is met again,
    // and worded, by the reference way).
    std::optional<ParquetFooter> own_a, own_b;
    const ParquetFooter* footer_a = c.mapped_footer_a;
    const ParquetFooter* footer_b = c.mapped_footer_b;
    if (footer_a == nullptr) {
        auto read = read_parquet_footer(c.file_a, c.path_a);
        if (!read) return compare_columns_one_per_worker(c);
        footer_a = &own_a.emplace(std::move(*read));
    }
    if (footer_b == nullptr) {
        auto read = read_parquet_footer(c.file_b, c.path_b);
        if (!read) return compare_columns_one_per_worker(c);
        footer_b = &own_b.emplace(std::move(*read));
    }
    // Numbers compared by value from texts go the reference way: when every
    // column's do, one column per worker from the start.
    if (c.rules->compares_numbers()) {
        bool any = false;
        for (uint64_t job = 0; job < jobs && !any; ++job)
            any = column_coding(*footer_a, c.indices->a[job], *footer_b, c.indices->b[job],
                                c.rules->number_rule(job)) != ColumnCoding::None;
        if (!any) return compare_columns_one_per_worker(c);
    }
    auto run = TRY(start_chunked_comparison(c, footer_a, footer_b));
    // No run means a B row belongs to two pairs; an error from the setup itself is returned.
    if (!run) return compare_columns_one_per_worker(c);
    // Groups of columns in compared order; the columns the comparison by row
    // groups hands back are then compared the reference way, one per worker, in
    // compared order, so that the first failing column in compared order is the
    // one reported (a column compared by row groups never fails).
    std::vector<std::optional<ColumnCompareResult>> by_chunks;
    by_chunks.reserve(jobs);
    std::vector<uint64_t> handed_back;
    // For example, 11 jobs with a width of 8 make the groups [0, 8) and [8, 11).
    for (uint64_t from = 0; from < jobs; from += run->max_width) {
        const uint64_t to = std::min(jobs, from + run->max_width);
        auto group = compare_column_group_by_chunks(*run, from, to);
        for (uint64_t job = from; job < to; ++job) {
            // A group that fails hands back every column in it.
            by_chunks.push_back(group ? std::move((*group)[job - from]) : std::nullopt);
            if (!by_chunks.back()) handed_back.push_back(job);
        }
    }
    std::vector<ColumnCompareResult> compared;
    if (!handed_back.empty()) {
        // Handed-back jobs are pushed in rising order, so `compared` lines up with the empty slots
        // of `by_chunks`.
        compared = TRY(run_claimed_blocks<ColumnCompareResult>(
            handed_back.size(), c.threads, kComparisonWorkerFailed, kLabelComparedColumns,
            [&](uint64_t i) { return compare_one_column_at(c, handed_back[i]); }));
    }
    std::vector<ColumnCompareResult> results;
    results.reserve(jobs);
    size_t next = 0;
    // Each empty slot takes the next reference result, giving one result per job in compared
    // order.
    for (auto& result : by_chunks) results.push_back(result ? std::move(*result) : std::move(compared[next++]));
    return results;
}

}  // namespace quorvex
