/*
 * Assembles an EngineResult from an engine's diff rows and duplicate sections. The changed, added
 * and removed sections are built on the key and compared names, and mapped columns are renamed to
 * their shown names. When exporting, each changed row's changed columns are listed before any cut.
 * Each section is then cut to max_rows, a whole-row cell is appended to each kept changed row, and
 * the rows past the cut go to the export. The order matters: diff.changed_a and changed_b are
 * moved into the export only after the whole-row cells have been built from them.
 */
#include "diff/engine_result.h"

#include <algorithm>
#include <iterator>
#include <span>

#include "base/alloc.h"

namespace quorvex {

namespace {

// Keeps the first max_rows rows of a section; the rows past them are handed back
// when `keep_rest` (the export needs them), else released.
Result<std::vector<ReportRow>> cut_section(RowTable& table, uint64_t max_rows, bool keep_rest) {
    std::vector<ReportRow> rest;
    // A section at or under max_rows is left as it is and not marked truncated. For example,
    // max_rows 100 with 250 rows keeps 100 and hands back 150 when keep_rest, else an empty
    // vector.
    if (table.rows.size() <= max_rows) return rest;
    table.truncated = true;
    auto first_cut = table.rows.begin() + static_cast<std::ptrdiff_t>(max_rows);
    if (keep_rest) {
        TRY(try_reserve_more(rest, static_cast<uint64_t>(table.rows.end() - first_cut), "the export rows"));
        rest.assign(std::make_move_iterator(first_cut), std::make_move_iterator(table.rows.end()));
    }
    // When keep_rest, the rows past the cut were moved out first, so this erase drops only
    // moved-from entries.
    table.rows.erase(first_cut, table.rows.end());
    return rest;
}

// The changed columns of every changed row, from the rows' changes cells (all of
// them: an exporting engine hands in every changed row).
Result<ChangedColumnLists> list_changed_columns(const std::vector<ReportRow>& changed) {
    ChangedColumnLists lists;
    // starts gets one entry per row: the end offset of that row's columns in the flat columns
    // list. Rows changing 2 and then 3 columns give starts {2, 5}, so the second row's columns are
    // columns[2..5).
    TRY(try_reserve_more(lists.starts, changed.size(), "the changed columns of the export rows"));
    for (const ReportRow& row : changed) {
        // At this point the changes cell is the row's last cell; the whole-row cell is appended
        // only later.
        check_invariant(!row.empty() && row.back().is_changes(), "a changed row without its changes");
        const std::vector<ChangedCell>& changes = row.back().as_changes();
        TRY(try_reserve_growing(lists.columns, changes.size(), "the changed columns of the export rows"));
        for (const ChangedCell& change : changes) lists.columns.push_back(change.column);
        lists.starts.push_back(lists.columns.size());
    }
    return lists;
}

// A mapped column is shown under one name wherever a column is named: the
// statistics, the sections' columns, the not-compared columns and the contract block.
void show_mapped_columns(const EngineSettings& settings, std::vector<std::string>& header,
                         std::vector<NotComparedColumn>& not_compared, EngineResult& result) {
    show_mapped_names(header, settings.column_map);
    show_mapped_names(result.contract.key, settings.column_map);
    show_mapped_names(result.contract.compared, settings.column_map);
    // Header and the contract's key and compared lists have already been handled; with an empty
    // map the remaining renames are skipped.
    if (settings.column_map.empty()) return;
    std::vector<std::string> names;
    names.reserve(result.columns.size());
    // The names are moved into a plain vector because show_mapped_names takes a span of strings.
    // They are moved back in the same order afterwards.
    for (ColumnStats& column : result.columns) names.push_back(std::move(column.name));
    show_mapped_names(names, settings.column_map);
    for (size_t c = 0; c < names.size(); ++c) result.columns[c].name = std::move(names[c]);
    for (NotComparedColumn& column : not_compared)
        if (column.in_a && column.in_b) column.name = shown_column_name(column.name, column.b_name);
}

// The names of the not-compared columns a side has (A's when `side_a`), as shown.
std::vector<std::string> shown_side_names(const std::vector<NotComparedColumn>& columns, bool side_a) {
    std::vector<std::string> names;
    for (const NotComparedColumn& column : columns)
        if (side_a ? column.in_a : column.in_b) names.push_back(column.name);
    return names;
}

// A changed row's whole-row cell from A's and B's texts (key, compared, then the
// side's not-compared cells): a compared cell differs when the row's changes name
// it, a not-compared cell that both files have when its texts differ; a column
// only one file has shows that file's text.
Result<ReportCell> build_whole_row_cell(const ReportRow& row, const TextRow& a, const TextRow& b, uint64_t k,
                                        uint64_t compared, const std::vector<NotComparedColumn>& not_compared) {
    check_invariant(!row.empty() && row.back().is_changes(), "a changed row without its changes");
    check_invariant(a.size() >= k + compared && b.size() >= k + compared, "a changed row's texts without its cells");
    std::vector<RowCell> cells;
    TRY(try_reserve_more(cells, compared + not_compared.size(), "a changed row's whole row"));
    // Every compared cell starts as A's text, not marked as differing. The row's changes then
    // overwrite the cells they name with both texts, marked as differing.
    for (uint64_t c = 0; c < compared; ++c) cells.push_back(RowCell{a[k + c], std::nullopt, false});
    for (const ChangedCell& change : row.back().as_changes()) {
        check_invariant(change.column < compared, "a change past the compared columns");
        cells[change.column] = RowCell{change.a, change.b, true};
    }
    // On each side, the not-compared cells follow the key and compared cells, and a side has no
    // cell for a column it lacks. A and B therefore keep separate positions, each advancing only
    // when that side has the column. With k=1, compared=2 and columns [both, only B, both], A
    // reads 3,4 while B reads 3,4,5.
    uint64_t at_a = k + compared, at_b = k + compared;
    for (const NotComparedColumn& column : not_compared) {
        check_invariant((!column.in_a || at_a < a.size()) && (!column.in_b || at_b < b.size()),
                        "a changed row's texts without its not-compared cells");
        if (column.in_a && column.in_b) {
            // The texts are optional, so a null against an empty text counts as differing.
            const bool differs = a[at_a] != b[at_b];
            cells.push_back(RowCell{a[at_a], differs ? b[at_b] : std::nullopt, differs});
        } else {
            cells.push_back(RowCell{column.in_a ? a[at_a] : b[at_b], std::nullopt, false});
        }
        at_a += column.in_a;
        at_b += column.in_b;
    }
    return ReportCell::whole_row(std::move(cells));
}

}  // namespace

Result<EngineResult> assemble_engine_result(ContractBlock contract, DiffRows diff, RowTable dup_a, RowTable dup_b,
                                            const EngineSettings& settings, const std::vector<std::string>& compared) {
    std::vector<std::string> header = settings.key;
    header.insert(header.end(), compared.begin(), compared.end());
    EngineResult result;
    result.contract = std::move(contract);
    result.columns = std::move(diff.columns);
    show_mapped_columns(settings, header, diff.not_compared.columns, result);
    result.not_compared_left_out = diff.not_compared.left_out;
    // The changed section's columns are the key names only, because the cells after the key in a
    // changed row are its changes cell and, later, its whole-row cell.
    result.changed = RowTable{{header.begin(), header.begin() + settings.key.size()}, std::move(diff.changed), false};
    result.added = RowTable{header, std::move(diff.added), false};
    result.removed = RowTable{std::move(header), std::move(diff.removed), false};
    ChangedColumnLists changed_columns;
    // The changed columns are listed from every changed row before the cut below drops the rows
    // beyond max_rows.
    if (settings.exporting) {
        check_invariant(result.changed.rows.size() == diff.changed_a.size(),
                        "changed rows and their texts differ in number");
        changed_columns = TRY(list_changed_columns(result.changed.rows));
    }
    // Changed rows beyond max_rows are released here. The export keeps their texts through
    // changed_a, changed_b and the column lists.
    TRY(cut_section(result.changed, settings.max_rows, false));
    check_invariant(diff.changed_a.size() == diff.changed_b.size(), "changed rows of A and B differ in number");
    // Texts share their index with rows, so the kept rows are the first entries of the texts.
    check_invariant(diff.changed_a.size() >= result.changed.rows.size(), "kept changed rows without their texts");
    for (uint64_t i = 0; i < result.changed.rows.size(); ++i) {
        ReportRow& row = result.changed.rows[i];
        ReportCell whole = TRY(build_whole_row_cell(row, diff.changed_a[i], diff.changed_b[i], settings.key.size(),
                                                    compared.size(), diff.not_compared.columns));
        TRY(try_reserve_more(row, 1, "a changed row's cells"));
        row.push_back(std::move(whole));
    }
    // The changed section's extra columns are every not-compared column. The added section takes
    // only B's columns and the removed section only A's, matching what each side's rows carry.
    result.changed.extra.reserve(diff.not_compared.columns.size());
    for (const NotComparedColumn& column : diff.not_compared.columns) result.changed.extra.push_back(column.name);
    result.added.extra = shown_side_names(diff.not_compared.columns, false);
    result.removed.extra = shown_side_names(diff.not_compared.columns, true);
    auto more_added = TRY(cut_section(result.added, settings.max_rows, settings.exporting));
    auto more_removed = TRY(cut_section(result.removed, settings.max_rows, settings.exporting));
    if (settings.exporting) {
        // changed_a and changed_b are moved only here, after the whole-row cells have been built
        // from them.
        result.exports = ExportRows{std::move(more_added), std::move(more_removed), std::move(diff.changed_a),
                                    std::move(diff.changed_b), std::move(changed_columns)};
    }
    result.dup_a = std::move(dup_a);
    result.dup_b = std::move(dup_b);
    for (RowTable* dup : {&result.dup_a, &result.dup_b})
        show_mapped_names(std::span(dup->columns).first(std::min(dup->columns.size(), settings.key.size())),
                          settings.column_map);
    result.counts = diff.counts;
    result.notes_a = diff.notes_a;
    result.notes_b = diff.notes_b;
    result.not_compared = std::move(diff.not_compared.columns);
    return result;
}

}  // namespace quorvex
