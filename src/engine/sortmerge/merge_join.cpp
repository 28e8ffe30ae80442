/*
 * Walks two key-sorted run sources in step. It classifies each key group as added, removed or
 * matched, and builds the report rows, column statistics and counts. Each side's current row is
 * copied out of its source, so it can still be compared after the source advances.
 * advance_past_key_group moves a side past the rest of a group and records duplicates. Kept rows
 * go to bounded lists through offer_bounded_row. After the walk, a list whose key texts were
 * repaired is re-sorted by its shown keys, and the changed rows' full A and B rows are reordered
 * with it.
 */
#include "engine/sortmerge/merge_join.h"

#include <algorithm>
#include <new>
#include <numeric>

#include "base/alloc.h"
#include "diff/encoded_row_text.h"
#include "diff/key_order.h"

namespace quorvex {

namespace {

constexpr std::string_view kLabelReportRow = "a report row";
constexpr std::string_view kLabelCurrentRow = "a merged row";

// Copies the source's current row, if any.
Status take_current_row(CurrentRow& current, const std::optional<RunRow>& row) {
    // An absent row only clears present; the old bytes stay but are never read.
    current.present = row.has_value();
    if (!row) return {};
    try {
        // A copy that cannot be allocated becomes an out-of-memory error that carries the row's
        // size.
        current.bytes.assign(row->bytes);
    } catch (const std::bad_alloc&) {
        return std::unexpected(make_out_of_memory_error(kLabelCurrentRow, row->bytes.size()));
    }
    current.key_bytes = row->key_bytes;
    current.prefix = row->prefix;
    return {};
}

// A whole row (at most `width` cells) as a report row of text cells.
Result<ReportRow> build_text_row(std::string_view row, uint64_t width, uint64_t key_count, bool& key_repaired) {
    ReportRow out;
    CellCursor cursor(row);
    // The loop stops at width cells or at the row's end, so UINT64_MAX means the whole row.
    for (uint64_t i = 0; i < width && !cursor.done(); ++i) {
        bool repaired = false;
        out.push_back(ReportCell::text(TRY(encoded_cell_text(cursor.next(), kLabelReportRow, &repaired))));
        // Only a repair within the key cells marks the list, since only those cells decide the
        // shown order later.
        if (repaired && i < key_count) key_repaired = true;
    }
    return out;
}

// A kept row goes on its list.
Status keep_row(BoundedRowList& list, ReportRow row) { return try_push(list.rows, std::move(row), kLabelReportRow); }

// The key order of two report rows' first k (text) cells.
int compare_report_keys(const ReportRow& a, const ReportRow& b, uint64_t k) {
    for (uint64_t c = 0; c < k; ++c) {
        // Each key cell is compared as a one-cell key, and the first cell that differs decides.
        const int r = compare_key_texts(std::span(&a[c].as_text(), 1), std::span(&b[c].as_text(), 1), 1);
        if (r != 0) return r;
    }
    return 0;
}

// The stable order of rows by their shown key texts.
Result<std::vector<uint64_t>> shown_key_order(const std::vector<ReportRow>& rows, uint64_t k) {
    auto order = TRY(try_alloc_filled<uint64_t>(rows.size(), 0, kLabelReportRow));
    std::iota(order.begin(), order.end(), uint64_t{0});
    // stable_sort keeps rows with equal shown keys in the order they were met.
    std::stable_sort(order.begin(), order.end(),
                     [&](uint64_t i, uint64_t j) { return compare_report_keys(rows[i], rows[j], k) < 0; });
    return order;
}

template <class T>
void take_in_order(std::vector<T>& items, const std::vector<uint64_t>& order) {
    // Every index in order must lie within items, and each index must appear once.
    if (items.empty()) return;
    std::vector<T> sorted;
    sorted.reserve(items.size());
    for (uint64_t i : order) sorted.push_back(std::move(items[i]));
    items = std::move(sorted);
}

// One compared cell that differs, while the join looks at a matched key.
struct DifferingCell {
    uint32_t column = 0;
    StoredCell a;
    StoredCell b;
};

}  // namespace

Status advance_past_key_group(RunSource& source, CurrentRow& current, DuplicateCollector& collector) {
    // The first advance steps past the current row itself, which the caller has already handled.
    TRY(source.advance());
    uint64_t skipped = 0;
    for (;;) {
        const auto next = source.peek();
        // The check uses the copied current row, since the source has already moved past it.
        if (!next || !same_run_key(*next, current.view())) break;
        TRY(source.advance());
        ++skipped;
    }
    // The count includes the current row, so a group of three rows records 3.
    if (skipped > 0) TRY(add_duplicate_key(collector, current.view().key(), skipped + 1));
    // What the source offers now is the first row of the next group, or none at the end.
    return take_current_row(current, source.peek());
}

Result<DiffRows> merge_sorted_sides(RunSource& source_a, RunSource& source_b, const EngineSettings& settings,
                                    const std::vector<std::string>& compared, uint64_t rows_a, uint64_t rows_b,
                                    DuplicateCollector& collector_a, DuplicateCollector& collector_b) {
    const uint64_t k = settings.key.size(), n = compared.size();
    // DifferingCell and ChangedCell store a column in 32 bits, so n must fit.
    check_invariant(n <= UINT32_MAX, "more compared columns than a changed cell can name");
    // When exporting, every row of each list is kept, not just the first limit + 1.
    const bool keep_all = settings.exporting;
    auto new_list = [&] {
        BoundedRowList list;
        list.limit = settings.max_rows;
        list.keep_all = keep_all;
        list.collect = settings.keep_rows;
        return list;
    };
    BoundedRowList changed_list = new_list(), added_list = new_list(), removed_list = new_list();
    DiffRows diff;
    // For each compared column: cells changed, cells changed to null (blanked) and cells changed
    // from null (filled).
    std::vector<uint64_t> changed(n, 0), blanked(n, 0), filled(n, 0);
    std::vector<NumberTally> numbers(n);
    std::vector<DifferingCell> differing;
    uint64_t a_keys = 0, b_keys = 0, matched = 0;

    CurrentRow a, b;
    TRY(take_current_row(a, source_a.peek()));
    TRY(take_current_row(b, source_b.peek()));
    while (a.present || b.present) {
        // A side that is spent ranks after everything, so the other side drains as added or
        // removed rows. For example, with A spent and B present the order is 1, which means added.
        const int order = !a.present ? 1 : !b.present ? -1 : compare_run_rows(a.view(), b.view(), k);
        // The list is offered before the row is built, so rows past the cap cost only a count. The
        // whole row is shown, and a repaired key cell marks the list.
        if (order > 0) {
            // Only in B.
            if (offer_bounded_row(added_list))
                TRY(keep_row(added_list, TRY(build_text_row(b.bytes, UINT64_MAX, k, added_list.key_repaired))));
            // Skipping the whole group means a duplicated key takes part only through its first
            // row.
            TRY(advance_past_key_group(source_b, b, collector_b));
            ++b_keys;
            continue;
        }
        if (order < 0) {
            // Only in A.
            if (offer_bounded_row(removed_list))
                TRY(keep_row(removed_list, TRY(build_text_row(a.bytes, UINT64_MAX, k, removed_list.key_repaired))));
            TRY(advance_past_key_group(source_a, a, collector_a));
            ++a_keys;
            continue;
        }
        // In both: the compared cells, unless they are the same bytes.
        const std::string_view cells_a = std::string_view(a.bytes).substr(a.key_bytes);
        const std::string_view cells_b = std::string_view(b.bytes).substr(b.key_bytes);
        // Equal bytes mean that no cell differs. Unequal bytes can still come from not-compared
        // cells or from values the rules call equal, so differing may stay empty and the key
        // counts as unchanged.
        if (cells_a != cells_b) {
            differing.clear();
            CellCursor x(cells_a), y(cells_b);
            // The cursors read only the n compared cells; the not-compared cells after them are
            // never compared.
            for (uint64_t j = 0; j < n; ++j) {
                const StoredCell va = x.next(), vb = y.next();
                if (compared_cells_equal(va, vb, settings.rules.number_rule(j))) continue;
                ++changed[j];
                // Both cells null would have compared equal, so at most one of blanked and filled
                // grows here.
                if (!vb) ++blanked[j];
                if (!va) ++filled[j];
                numbers[j].add_changed_cell(va, vb, settings.rules.number_rule(j));
                TRY(try_push(differing, DifferingCell{static_cast<uint32_t>(j), va, vb}, kLabelChangedCell));
            }
            // Only a key with a differing compared cell offers a row, so changed_list.total counts
            // changed keys.
            if (!differing.empty() && offer_bounded_row(changed_list)) {
                ReportRow row;
                // The row holds k key cells plus one cell that lists the changes.
                TRY(try_reserve_more(row, k + 1, kLabelReportRow));
                // The key cells shown are taken from A's row.
                CellCursor keys(a.bytes);
                for (uint64_t c = 0; c < k; ++c)
                    row.push_back(ReportCell::text(
                        TRY(encoded_cell_text(keys.next(), kLabelReportRow, &changed_list.key_repaired))));
                std::vector<ChangedCell> cells;
                TRY(try_reserve_more(cells, differing.size(), kLabelChangedCell));
                for (const DifferingCell& d : differing)
                    cells.push_back(ChangedCell{TRY(encoded_cell_text(d.a, kLabelChangedCell)),
                                                TRY(encoded_cell_text(d.b, kLabelChangedCell)), d.column});
                row.push_back(ReportCell::changes(std::move(cells)));
                TRY(keep_row(changed_list, std::move(row)));
                // Both whole rows (key, compared and not-compared cells) of every kept row.
                TRY(try_push(diff.changed_a, TRY(encoded_row_texts(a.bytes, UINT64_MAX, kLabelReportRow)),
                             kLabelReportRow));
                TRY(try_push(diff.changed_b, TRY(encoded_row_texts(b.bytes, UINT64_MAX, kLabelReportRow)),
                             kLabelReportRow));
            }
        }
        // Both sides move past their groups, so each matched key is met and counted once.
        TRY(advance_past_key_group(source_a, a, collector_a));
        TRY(advance_past_key_group(source_b, b, collector_b));
        ++a_keys, ++b_keys, ++matched;
    }

    // Column statistics and counts.
    TRY(try_reserve_more(diff.columns, n, kLabelReportRow));
    for (uint64_t j = 0; j < n; ++j)
        diff.columns.push_back(ColumnStats{compared[j], changed[j], blanked[j], filled[j], numbers[j]});
    DiffCounts& counts = diff.counts;
    counts.a_rows = rows_a;
    counts.b_rows = rows_b;
    counts.a_keys = a_keys;
    counts.b_keys = b_keys;
    counts.matched = matched;
    counts.changed = changed_list.total;
    // A matched key that offered no changed row is unchanged. total counts offers even when rows
    // are not collected, so this also holds when keep_rows is false.
    counts.unchanged = matched - changed_list.total;
    counts.added = added_list.total;
    counts.removed = removed_list.total;
    counts.a_dup_keys = collector_a.duplicated_keys;
    counts.a_dup_rows = collector_a.duplicated_rows;
    counts.b_dup_keys = collector_b.duplicated_keys;
    counts.b_dup_rows = collector_b.duplicated_rows;

    // The rows in the key order of what they show: their order already, unless a
    // key's bytes were repaired for showing.
    if (added_list.key_repaired) take_in_order(added_list.rows, TRY(shown_key_order(added_list.rows, k)));
    if (removed_list.key_repaired) take_in_order(removed_list.rows, TRY(shown_key_order(removed_list.rows, k)));
    if (changed_list.key_repaired) {
        // One order is applied to the changed rows and to both full-row lists, which keeps the
        // three lists aligned index by index.
        const auto order = TRY(shown_key_order(changed_list.rows, k));
        take_in_order(changed_list.rows, order);
        take_in_order(diff.changed_a, order);
        take_in_order(diff.changed_b, order);
    }
    diff.changed = std::move(changed_list.rows);
    diff.added = std::move(added_list.rows);
    diff.removed = std::move(removed_list.rows);
    return diff;
}

}  // namespace quorvex
