#include "engine/turbo/join_assembly.h"

#include <algorithm>
#include <numeric>

#include "base/alloc.h"
#include "base/parallel.h"
#include "base/phase_timer.h"
#include "diff/key_order.h"
#include "engine/turbo/changed_cells.h"
#include "engine/turbo/index_duplicates.h"
#include "engine/turbo/key_index.h"
#include "engine/turbo/row_workers.h"
#include "engine/turbo/two_pass_join.h"

namespace quorvex {

Status CappedPairList::offer(RowPair entry, std::string_view label) {
    ++count;
    if (!rows_wanted || (!keep_all && entries.size() > cap)) return {};
    return try_push(entries, entry, label);
}

Status CappedPairList::merge(std::vector<RowPair> other_entries, uint64_t other_count, std::string_view label) {
    check_invariant(other_count >= other_entries.size(), "a row list holding more entries than it counted");
    for (const RowPair& entry : other_entries) TRY(offer(entry, label));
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
    list.keep_all = keep_all;
    list.rows_wanted = plan.rows_wanted;
    return list;
}

// A stable sort of rows in key order over their first `key_width` cells; returns the order.
std::vector<uint64_t> key_order(const std::vector<TextRow>& rows, uint64_t key_width) {
    std::vector<uint64_t> index(rows.size());
    std::iota(index.begin(), index.end(), uint64_t{0});
    std::stable_sort(index.begin(), index.end(),
                     [&](uint64_t i, uint64_t j) { return compare_row_indices_by_key(rows, key_width, i, j); });
    return index;
}

}  // namespace

Result<std::vector<UnmatchedBlock>> collect_unmatched_b_keys(UnmatchedScan& scan) {
    std::vector<UnmatchedBlock> blocks;
    const KeyIndex& b = *scan.index_b;
    for (;;) {
        uint64_t block = scan.next_block.fetch_add(1);
        if (block >= scan.blocks) return blocks;
        UnmatchedBlock out;
        out.block = block;
        out.added.cap = scan.row_cap;
        out.added.keep_all = scan.keep_all;
        out.added.rows_wanted = scan.rows_wanted;
        uint64_t from = split_point(block, scan.keys, scan.blocks);
        uint64_t to = split_point(block + 1, scan.keys, scan.blocks);
        check_invariant(to <= b.first_rows.size(), "a key block past B's keys");
        for (uint64_t id = from; id < to; ++id) {
            uint32_t r = b.first_rows[id];
            if (scan.matched_b->test(r)) continue;
            TRY(out.added.offer(RowPair{r, kNoRow}, kLabelAddedKeys));
        }
        blocks.push_back(std::move(out));
    }
}

Result<DiffRows> assemble_join_results(const LoadedSide& side_a, const KeyIndex& index_a, const LoadedSide& side_b,
                                       const KeyIndex& index_b, const EngineSettings& settings,
                                       const std::vector<std::string>& compared, bool keep_all, uint64_t threads,
                                       const ComparePlan& plan, std::vector<JoinTally> tallies) {
    PhaseTimer timer;
    const uint64_t k = plan.key_count, n = plan.compared_count;
    check_invariant(compared.size() >= n, "fewer compared names than compared columns");
    if (threads == 0) threads = 1;

    // 1. B's keys that no row of A matched.
    UnmatchedScan scan;
    scan.keys = index_b.first_rows.size();
    scan.blocks = join_block_count(scan.keys);
    scan.index_b = &index_b;
    scan.matched_b = &plan.matched_b;
    scan.row_cap = plan.row_cap;
    scan.keep_all = keep_all;
    scan.rows_wanted = plan.rows_wanted;
    auto scanned = TRY(run_shares<std::vector<UnmatchedBlock>>(
        static_cast<size_t>(workers_for(scan.blocks, threads)), kJoinWorkerFailure, kLabelAddedKeys,
        [&](size_t) { return collect_unmatched_b_keys(scan); }, WorkerFailure::Internal));
    std::vector<UnmatchedBlock> unmatched;
    for (auto& worker_blocks : scanned)
        for (auto& block : worker_blocks) unmatched.push_back(std::move(block));
    scanned.clear();
    std::stable_sort(unmatched.begin(), unmatched.end(),
                     [](const UnmatchedBlock& x, const UnmatchedBlock& y) { return x.block < y.block; });
    check_invariant(unmatched.size() == scan.blocks, "a key block of B lost or scanned twice");
    CappedPairList added = new_capped_list(plan, keep_all);
    for (auto& block : unmatched) TRY(added.merge(std::move(block.added.entries), block.added.count, kLabelAddedKeys));
    unmatched.clear();
    timer.record_phase_lap("  join chunks (par)");

    // 2. The tallies, in block order.
    CappedPairList changed = new_capped_list(plan, keep_all);
    CappedPairList removed = new_capped_list(plan, keep_all);
    std::vector<uint64_t> sum_changed(n, 0), sum_blanked(n, 0), sum_filled(n, 0);
    uint64_t matched = 0, changed_keys = 0, removed_keys = 0;
    for (auto& tally : tallies) {
        check_invariant(
            tally.column_changed.size() >= n && tally.column_blanked.size() >= n && tally.column_filled.size() >= n,
            "a join tally with fewer counters than compared columns");
        matched += tally.matched;
        changed_keys += tally.changed;
        removed_keys += tally.removed;
        for (uint64_t c = 0; c < n; ++c) {
            sum_changed[c] += tally.column_changed[c];
            sum_blanked[c] += tally.column_blanked[c];
            sum_filled[c] += tally.column_filled[c];
        }
        TRY(changed.merge(std::move(tally.changed_pairs), tally.changed, kLabelChangedPairs));
        TRY(removed.merge(std::move(tally.removed_rows), tally.removed, kLabelRemovedRows));
    }
    std::vector<JoinTally>().swap(tallies);
    DiffRows diff;
    diff.columns.reserve(n);
    for (uint64_t c = 0; c < n; ++c)
        diff.columns.push_back(ColumnStats{compared[c], sum_changed[c], sum_blanked[c], sum_filled[c]});
    timer.record_phase_lap("  merge parts (serial)");

    // 3. Without report rows only the counts are kept.
    if (!settings.keep_rows) {
        std::vector<RowPair>().swap(added.entries);
        std::vector<RowPair>().swap(changed.entries);
        std::vector<RowPair>().swap(removed.entries);
    }

    // 4. Row values.
    const std::span<const uint64_t> offsets_a(index_a.offsets), offsets_b(index_b.offsets);
    PairSource source{&side_a, offsets_a, &side_b, offsets_b, k, n, &settings};
    auto removed_rows = TRY(
        build_entry_text_rows(side_a, offsets_a, removed.entries, PairSide::First, settings, threads, "a removed row"));
    auto added_rows = TRY(
        build_entry_text_rows(side_b, offsets_b, added.entries, PairSide::First, settings, threads, "an added row"));
    std::vector<ChangedRowParts> changed_parts;
    std::vector<TextRow> changed_a, changed_b;
    std::vector<RowPair> changed_pairs = std::move(changed.entries);
    if (!keep_all) {
        auto parts = TRY(build_changed_row_parts(source, changed_pairs, threads));
        changed_parts = std::move(parts);
    } else {
        auto rows_a = TRY(build_entry_text_rows(side_a, offsets_a, changed_pairs, PairSide::First, settings, threads,
                                                "a changed row, A side"));
        changed_a = std::move(rows_a);
        auto rows_b = TRY(build_entry_text_rows(side_b, offsets_b, changed_pairs, PairSide::Second, settings, threads,
                                                "a changed row, B side"));
        changed_b = std::move(rows_b);
    }
    timer.record_phase_lap("  row values (par)");

    // 5. Key order; rows with equal keys keep their order.
    take_rows_by_index(removed_rows, key_order(removed_rows, k));
    take_rows_by_index(added_rows, key_order(added_rows, k));
    if (keep_all) {
        std::vector<uint64_t> order = key_order(changed_a, k);
        take_rows_by_index(changed_a, order);
        take_rows_by_index(changed_b, order);
        take_pairs_by_index(changed_pairs, order);
    } else {
        std::vector<TextRow> keys;
        keys.reserve(changed_parts.size());
        for (auto& part : changed_parts) keys.push_back(std::move(part.key));
        std::vector<uint64_t> order = key_order(keys, k);
        std::vector<ChangedRowParts> sorted;
        sorted.reserve(changed_parts.size());
        for (uint64_t i : order) {
            ChangedRowParts part;
            part.key = std::move(keys[i]);
            part.cells = std::move(changed_parts[i].cells);
            sorted.push_back(std::move(part));
        }
        changed_parts = std::move(sorted);
    }
    timer.record_phase_lap("  sorts (serial)");

    // 6. Changed rows.
    if (!keep_all) {
        auto rows = TRY(try_alloc_empty<ReportRow>(changed_parts.size(), "the changed rows"));
        for (auto& part : changed_parts) {
            auto row = TRY(build_changed_report_row(std::move(part)));
            rows.push_back(std::move(row));
        }
        diff.changed = std::move(rows);
    } else {
        TextPairRows pair_rows{&changed_a, &changed_b, &changed_pairs, source};
        auto rows = TRY(build_changed_row_cells(pair_rows, threads));
        diff.changed = std::move(rows);
    }
    timer.record_phase_lap("  changed cells (par)");

    // 7. Added and removed rows.
    auto added_cells = TRY(build_text_report_rows(added_rows, threads, "an added row's cells"));
    auto removed_cells = TRY(build_text_report_rows(removed_rows, threads, "a removed row's cells"));

    // 8. The diff.
    diff.added = std::move(added_cells);
    diff.removed = std::move(removed_cells);
    if (keep_all) {
        diff.changed_a = std::move(changed_a);
        diff.changed_b = std::move(changed_b);
    }
    DiffCounts& counts = diff.counts;
    counts.a_rows = index_a.offsets.size();
    counts.b_rows = index_b.offsets.size();
    counts.a_keys = index_a.first_rows.size();
    counts.b_keys = index_b.first_rows.size();
    counts.matched = matched;
    counts.changed = changed_keys;
    counts.unchanged = matched - changed_keys;
    counts.added = added.count;
    counts.removed = removed_keys;
    counts.a_dup_keys = index_a.duplicate_keys;
    counts.a_dup_rows = index_a.duplicate_rows;
    counts.b_dup_keys = index_b.duplicate_keys;
    counts.b_dup_rows = index_b.duplicate_rows;
    return diff;
}

}  // namespace quorvex
