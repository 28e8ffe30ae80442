/*
 * Turns the join's per-block tallies into the engine's DiffRows. assemble_join_results first stops
 * on an input fault, then finds B's added keys in parallel blocks, merges the tallies into counts,
 * column statistics and capped pair lists, and either drops the lists (no kept rows) or cuts them
 * to their smallest keys. build_sections then reads the kept rows back as texts, orders each list
 * by key and builds the report rows. The changed section takes one of two forms with the same
 * read, sort, build calls: ChangedForReport diffs from field handles, ChangedForExport diffs from
 * both rows' texts, chosen by keep_all.
 */
#include "engine/turbo/join_assembly.h"

#include <algorithm>
#include <new>

#include "base/alloc.h"
#include "base/mapping_faults.h"
#include "base/parallel.h"
#include "base/phase_timer.h"
#include "diff/key_order.h"
#include "engine/turbo/changed_cells.h"
#include "engine/turbo/index_duplicates.h"
#include "engine/turbo/key_index.h"
#include "engine/turbo/row_workers.h"
#include "engine/turbo/smallest_key_entries.h"
#include "engine/turbo/two_pass_join.h"

namespace quorvex {

Status CappedPairList::offer(RowPair entry, std::string_view label) {
    // The count grows before the keep check, so counts stay exact even for dropped entries.
    ++count;
    // With cap 2, entries are kept while the list holds 0, 1 or 2, so a third is kept and a fourth
    // dropped.
    if (!rows_wanted || (!keep_all && entries.size() > cap)) return {};
    return try_push(entries, entry, label);
}

Status CappedPairList::merge(std::vector<RowPair> other_entries, uint64_t other_count, std::string_view label) {
    check_invariant(other_count >= other_entries.size(), "a row list holding more entries than it counted");
    // Re-offering applies this list's cap to the merged list, and each offer already counts its
    // entry once.
    for (const RowPair& entry : other_entries) TRY(offer(entry, label));
    // Adds only what the other list counted but dropped: 3 kept of 10 counted gives 3 from the
    // offers plus 7 here.
    count += other_count - other_entries.size();
    return {};
}

namespace {

constexpr std::string_view kLabelAddedKeys = "the added keys";
constexpr std::string_view kLabelChangedPairs = "the join's changed pairs";
constexpr std::string_view kLabelRemovedRows = "the join's removed rows";

CappedPairList new_capped_list(const ComparePlan& plan, bool keep_all) {
    CappedPairList list;
    list.cap = plan.row_cap;
    // Either the caller or the plan can ask for every row.
    list.keep_all = keep_all || plan.keep_all;
    list.rows_wanted = plan.rows_wanted;
    return list;
}

// Where a list's rows were read from: row entries[i].a of `side`, for row i.
struct ListedRows {
    const LoadedSide* side = nullptr;
    std::span<const uint64_t> offsets;
    const CapturedRows* captured = nullptr;
    RowSide which = RowSide::A;
};

// The stable order of rows in key order over their first k cells; the bytes of a
// key whose texts may have been repaired are read again from its row.
Result<std::vector<uint64_t>> key_order(const std::vector<TextRow>& rows, const std::vector<RowPair>& entries,
                                        const ListedRows& from, const EngineSettings& settings) {
    const uint64_t k = settings.key.size();
    // key_order pairs rows[i] with entries[i], so the i-th text row must have been read from the
    // i-th entry's row.
    check_invariant(entries.size() == rows.size(), "a row list without one entry per row");
    RepairedKeyBytes bytes;
    for (uint64_t i = 0; i < rows.size(); ++i) {
        if (!key_texts_may_be_repaired(rows[i], k)) continue;
        // Bytes are looked up by the row's position i in the list, while entries[i].a names the
        // row to read on the side.
        auto read =
            TRY(read_key_bytes(*from.side, from.offsets, entries[i].a, k, settings.rules, from.captured, from.which));
        try {
            bytes.insert_or_assign(i, std::move(read));
        } catch (const std::bad_alloc&) {
            return std::unexpected(make_out_of_memory_error("the key order", saturating_bytes(k, 64)));
        }
    }
    // Rows with equal keys keep their list order.
    return key_sorted_order(rows, k, bytes);
}

// B's keys whose first row no row of A matched, in key-id order.
Result<CappedPairList> find_added_keys(const JoinInputs& inputs, bool keep_all, const ComparePlan& plan) {
    const KeyIndex& b = inputs.index_b;
    // The key ids are split into blocks, each a contiguous id range from split_point, claimed by
    // the workers.
    const uint64_t keys = b.first_rows.size(), blocks = join_block_count(keys);
    auto found = TRY(run_claimed_blocks<CappedPairList>(
        blocks, inputs.settings.threads, kJoinWorkerFailure, kLabelAddedKeys,
        [&](uint64_t block) -> Result<CappedPairList> {
            CappedPairList added = new_capped_list(plan, keep_all);
            uint64_t from = split_point(block, keys, blocks), to = split_point(block + 1, keys, blocks);
            check_invariant(to <= b.first_rows.size(), "a key block past B's keys");
            for (uint64_t id = from; id < to; ++id) {
                uint32_t r = b.first_rows[id];
                // Only a key's first row is tested against the matched bitmap, so one entry per B
                // key at most.
                if (!plan.matched_b.test(r)) TRY(added.offer(RowPair{r, kNoRow}, kLabelAddedKeys));
            }
            return added;
        },
        WorkerFailure::Internal));
    // Merging the blocks in block order keeps key-id order and applies the cap across all blocks,
    // not per block.
    CappedPairList added = new_capped_list(plan, keep_all);
    for (auto& block : found) TRY(added.merge(std::move(block.entries), block.count, kLabelAddedKeys));
    return added;
}

// The join's tallies merged in block order.
struct MergedTallies {
    CappedPairList changed;
    CappedPairList removed;
    std::vector<ColumnStats> columns;
    uint64_t matched = 0;
};

Result<MergedTallies> merge_tallies(const JoinInputs& inputs, bool keep_all, const ComparePlan& plan,
                                    std::vector<JoinTally> tallies) {
    const uint64_t n = plan.compared_count;
    MergedTallies merged{new_capped_list(plan, keep_all), new_capped_list(plan, keep_all), {}, 0};
    std::vector<uint64_t> sum_changed(n, 0), sum_blanked(n, 0), sum_filled(n, 0);
    std::vector<NumberTally> numbers(n);
    for (auto& tally : tallies) {
        // A tally may carry more counters than compared columns; only the first n are summed.
        check_invariant(tally.column_changed.size() >= n && tally.column_blanked.size() >= n &&
                            tally.column_filled.size() >= n && tally.column_numbers.size() >= n,
                        "a join tally with fewer counters than compared columns");
        merged.matched += tally.matched;
        for (uint64_t c = 0; c < n; ++c) {
            sum_changed[c] += tally.column_changed[c];
            sum_blanked[c] += tally.column_blanked[c];
            sum_filled[c] += tally.column_filled[c];
            numbers[c].add(tally.column_numbers[c]);
        }
        // Block order is kept so the pair lists follow the join's row order before sorting.
        TRY(merged.changed.merge(std::move(tally.changed_pairs), tally.changed, kLabelChangedPairs));
        TRY(merged.removed.merge(std::move(tally.removed_rows), tally.removed, kLabelRemovedRows));
    }
    merged.columns.reserve(n);
    // Each column's statistics pair its compared name with the summed counters and merged number
    // tally.
    for (uint64_t c = 0; c < n; ++c)
        merged.columns.push_back(
            ColumnStats{inputs.compared[c], sum_changed[c], sum_blanked[c], sum_filled[c], numbers[c]});
    return merged;
}

// The changed section of the report: each pair's key texts and differing cells.
struct ChangedForReport {
    std::vector<RowPair> pairs;
    std::vector<ChangedRowParts> parts;

    Status read(const PairSource& source, uint64_t threads) {
        parts = TRY(build_changed_row_parts(source, pairs, threads));
        return {};
    }
    Status sort(const ListedRows& from, const EngineSettings& settings) {
        std::vector<TextRow> keys;
        // The keys are moved out of the parts so key_order can take them as a plain row list; the
        // parts are rebuilt in the sorted order below.
        keys.reserve(parts.size());
        for (auto& part : parts) keys.push_back(std::move(part.key));
        std::vector<ChangedRowParts> sorted;
        sorted.reserve(parts.size());
        const std::vector<uint64_t> order = TRY(key_order(keys, pairs, from, settings));
        for (uint64_t i : order) sorted.push_back(ChangedRowParts{std::move(keys[i]), std::move(parts[i].cells)});
        parts = std::move(sorted);
        // The pairs must follow the same order, since build reads both sides' texts through them.
        take_pairs_by_index(pairs, order);
        return {};
    }
    // The rows, and both rows' texts of the ones the report keeps.
    Status build(const PairSource& source, uint64_t threads, DiffRows& diff) {
        auto rows = TRY(try_alloc_empty<ReportRow>(parts.size(), "the changed rows"));
        // Every part becomes a report row, before the pair list is cut below.
        for (auto& part : parts) rows.push_back(TRY(build_changed_report_row(std::move(part))));
        diff.changed = std::move(rows);
        // Only the first max_rows pairs get both rows' texts; the report rows above are not cut.
        pairs.resize(std::min<uint64_t>(pairs.size(), source.settings->max_rows));
        diff.changed_a =
            TRY(build_entry_text_rows(*source.side_a, source.offsets_a, pairs, PairSide::First, *source.settings,
                                      threads, "a changed row, A side", source.captured, RowSide::A));
        diff.changed_b =
            TRY(build_entry_text_rows(*source.side_b, source.offsets_b, pairs, PairSide::Second, *source.settings,
                                      threads, "a changed row, B side", source.captured, RowSide::B));
        return {};
    }
};

// The changed section of the export: both rows of every pair as texts, and the
// report rows built from them.
struct ChangedForExport {
    std::vector<RowPair> pairs;
    std::vector<TextRow> rows_a;
    std::vector<TextRow> rows_b;

    // Both rows of every pair are read as texts here, before the sort, so the later cell diff
    // needs no second read.
    Status read(const PairSource& source, uint64_t threads) {
        rows_a = TRY(build_entry_text_rows(*source.side_a, source.offsets_a, pairs, PairSide::First, *source.settings,
                                           threads, "a changed row, A side", source.captured, RowSide::A));
        rows_b = TRY(build_entry_text_rows(*source.side_b, source.offsets_b, pairs, PairSide::Second, *source.settings,
                                           threads, "a changed row, B side", source.captured, RowSide::B));
        return {};
    }
    Status sort(const ListedRows& from, const EngineSettings& settings) {
        // The order comes from A's rows, and B's rows and the pairs are rearranged alike so the
        // i-th entries stay one pair.
        const std::vector<uint64_t> order = TRY(key_order(rows_a, pairs, from, settings));
        take_rows_by_index(rows_a, order);
        take_rows_by_index(rows_b, order);
        take_pairs_by_index(pairs, order);
        return {};
    }
    Status build(const PairSource& source, uint64_t threads, DiffRows& diff) {
        // TextPairRows also carries the source, so a cell whose texts read alike can be settled
        // from the rows themselves.
        diff.changed = TRY(build_changed_row_cells(TextPairRows{&rows_a, &rows_b, &pairs, source}, threads));
        diff.changed_a = std::move(rows_a);
        diff.changed_b = std::move(rows_b);
        return {};
    }
};

DiffCounts count_diff(const JoinInputs& inputs, const MergedTallies& merged, const CappedPairList& added) {
    DiffCounts counts;
    counts.a_rows = inputs.index_a.offsets.size();
    counts.b_rows = inputs.index_b.offsets.size();
    counts.a_keys = inputs.index_a.first_rows.size();
    counts.b_keys = inputs.index_b.first_rows.size();
    counts.matched = merged.matched;
    counts.changed = merged.changed.count;
    // Matched pairs not counted as changed are the unchanged ones: 10 matched with 3 changed gives
    // 7.
    counts.unchanged = merged.matched - merged.changed.count;
    counts.added = added.count;
    counts.removed = merged.removed.count;
    counts.a_dup_keys = inputs.index_a.duplicate_keys;
    counts.a_dup_rows = inputs.index_a.duplicate_rows;
    counts.b_dup_keys = inputs.index_b.duplicate_keys;
    counts.b_dup_rows = inputs.index_b.duplicate_rows;
    return counts;
}

}  // namespace

namespace {

// The assembly's sections from the merged lists: the rows' values, their key
// order, then the report rows; the same for both forms of the changed section.
template <class Changed>
Status build_sections(const JoinInputs& inputs, const ComparePlan& plan, CappedPairList& added, MergedTallies& merged,
                      Changed changed, PhaseTimer& timer, DiffRows& diff) {
    const uint64_t k = inputs.settings.key.size(), threads = inputs.settings.threads;
    // Built once, the source is shared by the changed section's read and build steps.
    const PairSource source{&inputs.side_a,      inputs.index_a.offsets, &inputs.side_b, inputs.index_b.offsets, k,
                            plan.compared_count, &inputs.settings,       inputs.captured};
    // Row values.
    auto removed_rows =
        TRY(build_entry_text_rows(inputs.side_a, inputs.index_a.offsets, merged.removed.entries, PairSide::First,
                                  inputs.settings, threads, "a removed row", inputs.captured, RowSide::A));
    auto added_rows = TRY(build_entry_text_rows(inputs.side_b, inputs.index_b.offsets, added.entries, PairSide::First,
                                                inputs.settings, threads, "an added row", inputs.captured, RowSide::B));
    TRY(changed.read(source, threads));
    timer.record_phase_lap("  row values (par)");

    // Key order; rows with equal keys keep their order.
    const ListedRows from_a{&inputs.side_a, inputs.index_a.offsets, inputs.captured, RowSide::A};
    const ListedRows from_b{&inputs.side_b, inputs.index_b.offsets, inputs.captured, RowSide::B};
    // Removed rows sort by A's keys and added rows by B's, each with its own side to re-read
    // repaired key bytes.
    take_rows_by_index(removed_rows, TRY(key_order(removed_rows, merged.removed.entries, from_a, inputs.settings)));
    take_rows_by_index(added_rows, TRY(key_order(added_rows, added.entries, from_b, inputs.settings)));
    TRY(changed.sort(from_a, inputs.settings));
    timer.record_phase_lap("  sorts (serial)");

    // Changed rows, then added and removed rows.
    TRY(changed.build(source, threads, diff));
    timer.record_phase_lap("  changed cells (par)");
    // The added and removed report rows are built only after the changed ones, from texts already
    // in key order.
    diff.added = TRY(build_text_report_rows(added_rows, threads, "an added row's cells"));
    diff.removed = TRY(build_text_report_rows(removed_rows, threads, "a removed row's cells"));
    return {};
}

}  // namespace

Result<DiffRows> assemble_join_results(const JoinInputs& inputs, bool keep_all, const ComparePlan& plan,
                                       std::vector<JoinTally> tallies) {
    PhaseTimer timer;
    check_invariant(inputs.compared.size() >= plan.compared_count, "fewer compared names than compared columns");
    check_invariant(inputs.settings.threads > 0, "a join without workers");
    // The join stops at a fault: its tallies are then partial and mean nothing.
    TRY(stop_if_an_input_changed());

    // B's added keys.
    CappedPairList added = TRY(find_added_keys(inputs, keep_all, plan));
    timer.record_phase_lap("  join chunks (par)");
    // The tallies, in block order.
    MergedTallies merged = TRY(merge_tallies(inputs, keep_all, plan, std::move(tallies)));
    DiffRows diff;
    diff.columns = std::move(merged.columns);
    diff.counts = count_diff(inputs, merged, added);
    timer.record_phase_lap("  merge parts (serial)");

    // Without report rows only the counts are kept.
    if (!inputs.settings.keep_rows) {
        // Swapping with an empty vector frees the entries' storage, which clearing would keep.
        std::vector<RowPair>().swap(added.entries);
        std::vector<RowPair>().swap(merged.changed.entries);
        std::vector<RowPair>().swap(merged.removed.entries);
    }
    // A cut by key order: the join kept every entry, of which each section keeps
    // the rows of its smallest keys and the one after them (which marks it cut).
    if (cuts_by_key_order(inputs.settings) && !keep_all) {
        // cap + 1 would wrap past UINT64_MAX, so an unlimited cap stays unlimited.
        const uint64_t keep = plan.row_cap < UINT64_MAX ? plan.row_cap + 1 : UINT64_MAX;
        // Added entries are cut using B's rows, changed and removed entries using A's rows.
        added.entries = TRY(keep_smallest_key_entries(std::move(added.entries), keep, inputs.side_b,
                                                      inputs.index_b.offsets, inputs.settings));
        merged.changed.entries = TRY(keep_smallest_key_entries(std::move(merged.changed.entries), keep, inputs.side_a,
                                                               inputs.index_a.offsets, inputs.settings));
        merged.removed.entries = TRY(keep_smallest_key_entries(std::move(merged.removed.entries), keep, inputs.side_a,
                                                               inputs.index_a.offsets, inputs.settings));
        timer.record_phase_lap("  smallest keys (par)");
    }
    std::vector<RowPair> changed_pairs = std::move(merged.changed.entries);
    // The export keeps every pair and diffs from both rows' texts; otherwise the report form diffs
    // from field handles.
    if (keep_all)
        TRY(build_sections(inputs, plan, added, merged, ChangedForExport{std::move(changed_pairs), {}, {}}, timer,
                           diff));
    else
        TRY(build_sections(inputs, plan, added, merged, ChangedForReport{std::move(changed_pairs), {}}, timer, diff));
    return diff;
}

}  // namespace quorvex
