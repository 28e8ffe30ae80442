/*
 * Merges the EngineResults of a comparison's shards into one result. merge_partial_results
 * requires every part to share the contract, not-compared columns and export choice, sums the
 * counts and column statistics, and adds each part's read notes. Each report section is merged by
 * moving the parts' rows into one list, stable-sorting it and cutting it at max_rows; for added
 * and removed, the rows past the cut become the merged export lists. The changed keys' A rows, B
 * rows and changed columns are reordered together by A's key. The parts' row lists are emptied as
 * their rows move out.
 */
#include "diff/partial_merge.h"

#include <algorithm>
#include <numeric>
#include <span>

#include "base/alloc.h"
#include "diff/key_order.h"

namespace quorvex {

namespace {

constexpr std::string_view kLabelMergedRows = "the merged rows of the parts";

void add_counts(DiffCounts& into, const DiffCounts& part) {
    into.a_rows += part.a_rows;
    into.b_rows += part.b_rows;
    into.a_keys += part.a_keys;
    into.b_keys += part.b_keys;
    into.matched += part.matched;
    into.unchanged += part.unchanged;
    into.changed += part.changed;
    into.added += part.added;
    into.removed += part.removed;
    into.a_dup_keys += part.a_dup_keys;
    into.a_dup_rows += part.a_dup_rows;
    into.b_dup_keys += part.b_dup_keys;
    into.b_dup_rows += part.b_dup_rows;
}

void add_columns(std::vector<ColumnStats>& into, const std::vector<ColumnStats>& part) {
    // Statistics are added index by index, so the parts must list the same columns in the same
    // order; the check compares the counts, then the name at each index.
    check_invariant(into.size() == part.size(), "partial results with different compared columns");
    for (size_t c = 0; c < into.size(); ++c) {
        check_invariant(into[c].name == part[c].name, "partial results with different compared columns");
        into[c].changed += part[c].changed;
        into[c].blanked += part[c].blanked;
        into[c].filled += part[c].filled;
        into[c].numbers.add(part[c].numbers);
    }
}

// Moves the rows of every list in turn into one list.
template <class Row>
Result<std::vector<Row>> concatenate(std::vector<std::vector<Row>*> lists) {
    // The total is counted first so that `out` is allocated once, before any row moves.
    uint64_t total = 0;
    for (const auto* list : lists) total += list->size();
    auto out = TRY(try_alloc_empty<Row>(total, kLabelMergedRows));
    for (auto* list : lists) {
        std::move(list->begin(), list->end(), std::back_inserter(out));
        // Swapping with an empty vector frees each source list as soon as its rows have moved, so
        // memory holds about one copy of the rows rather than two.
        std::vector<Row>().swap(*list);
    }
    return out;
}

// A section's rows merged from the parts (`sorted_before`: the order), the first
// max_rows kept; the rest handed back when `keep_rest`.
template <class Before>
Result<std::vector<ReportRow>> merge_section(std::vector<EngineResult>& parts, RowTable EngineResult::*section,
                                             std::vector<ReportRow> ExportRows::*more, uint64_t max_rows,
                                             Before sorted_before, RowTable& merged) {
    // Each part adds its kept section rows and, when `more` is set and the part has exports, its
    // rows past its own cut.
    std::vector<std::vector<ReportRow>*> lists;
    bool truncated = false;
    for (EngineResult& part : parts) {
        lists.push_back(&(part.*section).rows);
        truncated = truncated || (part.*section).truncated;
        if (more != nullptr && part.exports) lists.push_back(&((*part.exports).*more));
    }
    // The section's columns and extra come from the first part.
    merged.columns = (parts.front().*section).columns;
    merged.extra = (parts.front().*section).extra;
    merged.rows = TRY(concatenate(std::move(lists)));
    // A stable sort keeps equal keys in list order: part order, and within a part its kept rows
    // before its further rows.
    std::stable_sort(merged.rows.begin(), merged.rows.end(), sorted_before);
    // Example: two parts of 3 rows each with max_rows 4 give 6 sorted rows; the first 4 are kept,
    // truncated is true, and when `more` is set the last 2 are returned.
    merged.truncated = truncated || merged.rows.size() > max_rows;
    std::vector<ReportRow> rest;
    if (merged.rows.size() > max_rows) {
        const auto cut = merged.rows.begin() + static_cast<std::ptrdiff_t>(max_rows);
        if (more != nullptr) {
            // Without `more`, the rows past the cut are dropped and the returned list is empty.
            TRY(try_reserve_more(rest, static_cast<uint64_t>(merged.rows.end() - cut), kLabelMergedRows));
            rest.assign(std::make_move_iterator(cut), std::make_move_iterator(merged.rows.end()));
        }
        merged.rows.erase(cut, merged.rows.end());
    }
    return rest;
}

// Both rows of every changed key and the columns that changed in it, merged in
// the key order of A's rows.
Status merge_changed_rows(std::vector<EngineResult>& parts, uint64_t k, ExportRows& into) {
    std::vector<std::vector<TextRow>*> lists_a, lists_b;
    // Spans into each part's changed_columns stay valid because concatenate moves only changed_a
    // and changed_b.
    std::vector<std::span<const uint32_t>> columns;  // of each row, in the concatenated order
    uint64_t changed_cells = 0;
    for (EngineResult& part : parts) {
        const ExportRows& rows = *part.exports;
        // Each part needs as many B rows as A rows, and one more start than rows.
        check_invariant(rows.changed_a.size() == rows.changed_b.size() &&
                            rows.changed_columns.starts.size() == rows.changed_a.size() + 1,
                        "changed rows of A and B and their changed columns differ in number");
        lists_a.push_back(&part.exports->changed_a);
        lists_b.push_back(&part.exports->changed_b);
        TRY(try_reserve_growing(columns, rows.changed_a.size(), kLabelMergedRows));
        changed_cells += rows.changed_columns.columns.size();
        for (size_t r = 0; r < rows.changed_a.size(); ++r) columns.push_back(rows.changed_columns.of(r));
    }
    std::vector<TextRow> rows_a = TRY(concatenate(std::move(lists_a)));
    std::vector<TextRow> rows_b = TRY(concatenate(std::move(lists_b)));
    // The sort permutes indexes instead of rows, so a key's A row, B row and columns move
    // together.
    auto order = TRY(try_alloc_filled<uint64_t>(rows_a.size(), 0, kLabelMergedRows));
    std::iota(order.begin(), order.end(), uint64_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](uint64_t i, uint64_t j) { return compare_key_texts(rows_a[i], rows_a[j], k) < 0; });
    into.changed_a = TRY(try_alloc_empty<TextRow>(order.size(), kLabelMergedRows));
    into.changed_b = TRY(try_alloc_empty<TextRow>(order.size(), kLabelMergedRows));
    TRY(try_reserve_more(into.changed_columns.starts, order.size(), kLabelMergedRows));
    TRY(try_reserve_more(into.changed_columns.columns, changed_cells, kLabelMergedRows));
    for (uint64_t i : order) {
        into.changed_a.push_back(std::move(rows_a[i]));
        into.changed_b.push_back(std::move(rows_b[i]));
        into.changed_columns.columns.insert(into.changed_columns.columns.end(), columns[i].begin(), columns[i].end());
        // Each start pushed is the end of this row's columns: rows with 2 and then 1 changed
        // columns push 2 and then 3.
        into.changed_columns.starts.push_back(into.changed_columns.columns.size());
    }
    return {};
}

}  // namespace

// Compares the first k cells one at a time as one-column key texts and returns the first nonzero
// result, or 0 when all k are equal.
int compare_report_keys(const ReportRow& a, const ReportRow& b, uint64_t k) {
    check_invariant(a.size() >= k && b.size() >= k, "a report row shorter than its key");
    for (uint64_t c = 0; c < k; ++c) {
        check_invariant(a[c].is_text() && b[c].is_text(), "a key cell that is not a text");
        const int r = compare_key_texts(std::span(&a[c].as_text(), 1), std::span(&b[c].as_text(), 1), 1);
        if (r != 0) return r;
    }
    return 0;
}

Result<EngineResult> merge_partial_results(std::vector<EngineResult> parts, uint64_t max_rows) {
    check_invariant(!parts.empty(), "a merge of no partial results");
    // Taken from the first part; the loop below requires every part to match it.
    const bool exporting = parts.front().exports.has_value();
    EngineResult merged;
    merged.contract = parts.front().contract;
    merged.not_compared = parts.front().not_compared;
    merged.not_compared_left_out = parts.front().not_compared_left_out;
    merged.columns = parts.front().columns;
    // Keeps each name but zeroes the statistics copied from the first part, so that the loop adds
    // that part only once.
    for (ColumnStats& column : merged.columns) column = ColumnStats{column.name, 0, 0, 0, {}};
    for (const EngineResult& part : parts) {
        check_invariant(part.contract == merged.contract && part.not_compared == merged.not_compared &&
                            part.not_compared_left_out == merged.not_compared_left_out,
                        "partial results of different columns");
        check_invariant(part.exports.has_value() == exporting, "partial results with and without exports");
        add_counts(merged.counts, part.counts);
        add_columns(merged.columns, part.columns);
        merged.notes_a.add_later(part.notes_a);
        merged.notes_b.add_later(part.notes_b);
    }

    const uint64_t k = merged.contract.key.size();
    auto by_key = [k](const ReportRow& a, const ReportRow& b) { return compare_report_keys(a, b, k) < 0; };
    // Duplicate sections order by the count in cell k, larger first, then by key: counts 5 and 3
    // put the 5 first.
    auto by_count_then_key = [k](const ReportRow& a, const ReportRow& b) {
        check_invariant(a.size() > k && b.size() > k && a[k].is_count() && b[k].is_count(),
                        "a duplicate-section row without its count");
        if (a[k].as_count() != b[k].as_count()) return a[k].as_count() > b[k].as_count();
        return compare_report_keys(a, b, k) < 0;
    };
    std::vector<ReportRow> ExportRows::*no_more = nullptr;
    // changed, dup_a and dup_b pass no_more, so their rows past max_rows are dropped; changed keys
    // reach the export through merge_changed_rows instead.
    TRY(merge_section(parts, &EngineResult::changed, no_more, max_rows, by_key, merged.changed));
    auto more_added = TRY(merge_section(parts, &EngineResult::added, exporting ? &ExportRows::more_added : no_more,
                                        max_rows, by_key, merged.added));
    auto more_removed =
        TRY(merge_section(parts, &EngineResult::removed, exporting ? &ExportRows::more_removed : no_more, max_rows,
                          by_key, merged.removed));
    TRY(merge_section(parts, &EngineResult::dup_a, no_more, max_rows, by_count_then_key, merged.dup_a));
    TRY(merge_section(parts, &EngineResult::dup_b, no_more, max_rows, by_count_then_key, merged.dup_b));
    if (exporting) {
        // The added and removed rows past the cut become more_added and more_removed; the later
        // members start empty for merge_changed_rows to fill.
        ExportRows exports{std::move(more_added), std::move(more_removed), {}, {}};
        TRY(merge_changed_rows(parts, k, exports));
        merged.exports = std::move(exports);
    }
    return merged;
}

}  // namespace quorvex
