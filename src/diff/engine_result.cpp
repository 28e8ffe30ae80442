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
    if (table.rows.size() <= max_rows) return rest;
    table.truncated = true;
    auto first_cut = table.rows.begin() + static_cast<std::ptrdiff_t>(max_rows);
    if (keep_rest) {
        TRY(try_reserve_more(rest, static_cast<uint64_t>(table.rows.end() - first_cut), "the export rows"));
        rest.assign(std::make_move_iterator(first_cut), std::make_move_iterator(table.rows.end()));
    }
    table.rows.erase(first_cut, table.rows.end());
    return rest;
}

// The changed columns of every changed row, from the rows' changes cells (all of
// them: an exporting engine hands in every changed row).
Result<ChangedColumnLists> list_changed_columns(const std::vector<ReportRow>& changed) {
    ChangedColumnLists lists;
    TRY(try_reserve_more(lists.starts, changed.size(), "the changed columns of the export rows"));
    for (const ReportRow& row : changed) {
        check_invariant(!row.empty() && row.back().is_changes(), "a changed row without its changes");
        const std::vector<ChangedCell>& changes = row.back().as_changes();
        TRY(try_reserve_growing(lists.columns, changes.size(), "the changed columns of the export rows"));
        for (const ChangedCell& change : changes) lists.columns.push_back(change.column);
        lists.starts.push_back(lists.columns.size());
    }
    return lists;
}

// A mapped column is shown under one name wherever a column is named: the
// statistics, the sections' columns and the contract block.
void show_mapped_columns(const EngineSettings& settings, std::vector<std::string>& header, EngineResult& result) {
    show_mapped_names(header, settings.column_map);
    show_mapped_names(result.contract.key, settings.column_map);
    show_mapped_names(result.contract.compared, settings.column_map);
    if (settings.column_map.empty()) return;
    std::vector<std::string> names;
    names.reserve(result.columns.size());
    for (ColumnStats& column : result.columns) names.push_back(std::move(column.name));
    show_mapped_names(names, settings.column_map);
    for (size_t c = 0; c < names.size(); ++c) result.columns[c].name = std::move(names[c]);
}

}  // namespace

Result<EngineResult> assemble_engine_result(ContractBlock contract, DiffRows diff, RowTable dup_a, RowTable dup_b,
                                            const EngineSettings& settings, const std::vector<std::string>& compared) {
    std::vector<std::string> header = settings.key;
    header.insert(header.end(), compared.begin(), compared.end());
    EngineResult result;
    result.contract = std::move(contract);
    result.columns = std::move(diff.columns);
    show_mapped_columns(settings, header, result);
    result.changed = RowTable{{header.begin(), header.begin() + settings.key.size()}, std::move(diff.changed), false};
    result.added = RowTable{header, std::move(diff.added), false};
    result.removed = RowTable{std::move(header), std::move(diff.removed), false};
    ChangedColumnLists changed_columns;
    if (settings.exporting) {
        check_invariant(result.changed.rows.size() == diff.changed_a.size(),
                        "changed rows and their texts differ in number");
        changed_columns = TRY(list_changed_columns(result.changed.rows));
    }
    TRY(cut_section(result.changed, settings.max_rows, false));
    auto more_added = TRY(cut_section(result.added, settings.max_rows, settings.exporting));
    auto more_removed = TRY(cut_section(result.removed, settings.max_rows, settings.exporting));
    if (settings.exporting) {
        check_invariant(diff.changed_a.size() == diff.changed_b.size(), "changed rows of A and B differ in number");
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
    return result;
}

}  // namespace quorvex
