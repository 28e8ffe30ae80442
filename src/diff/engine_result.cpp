#include "diff/engine_result.h"

#include <iterator>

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
    for (uint64_t c = 0; c < compared; ++c) cells.push_back(RowCell{a[k + c], std::nullopt, false});
    for (const ChangedCell& change : row.back().as_changes()) {
        check_invariant(change.column < compared, "a change past the compared columns");
        cells[change.column] = RowCell{change.a, change.b, true};
    }
    uint64_t at_a = k + compared, at_b = k + compared;
    for (const NotComparedColumn& column : not_compared) {
        check_invariant((!column.in_a || at_a < a.size()) && (!column.in_b || at_b < b.size()),
                        "a changed row's texts without its not-compared cells");
        if (column.in_a && column.in_b) {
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
    result.changed = RowTable{settings.key, std::move(diff.changed), false};
    result.added = RowTable{header, std::move(diff.added), false};
    result.removed = RowTable{std::move(header), std::move(diff.removed), false};
    TRY(cut_section(result.changed, settings.max_rows, false));
    check_invariant(diff.changed_a.size() == diff.changed_b.size(), "changed rows of A and B differ in number");
    check_invariant(diff.changed_a.size() >= result.changed.rows.size(), "kept changed rows without their texts");
    for (uint64_t i = 0; i < result.changed.rows.size(); ++i) {
        ReportRow& row = result.changed.rows[i];
        ReportCell whole = TRY(build_whole_row_cell(row, diff.changed_a[i], diff.changed_b[i], settings.key.size(),
                                                    compared.size(), diff.not_compared));
        TRY(try_reserve_more(row, 1, "a changed row's cells"));
        row.push_back(std::move(whole));
    }
    result.changed.extra.reserve(diff.not_compared.size());
    for (const NotComparedColumn& column : diff.not_compared) result.changed.extra.push_back(column.name);
    result.added.extra = side_not_compared_names(diff.not_compared, false);
    result.removed.extra = side_not_compared_names(diff.not_compared, true);
    auto more_added = TRY(cut_section(result.added, settings.max_rows, settings.exporting));
    auto more_removed = TRY(cut_section(result.removed, settings.max_rows, settings.exporting));
    if (settings.exporting) {
        result.exports = ExportRows{std::move(more_added), std::move(more_removed), std::move(diff.changed_a),
                                    std::move(diff.changed_b)};
    }
    result.dup_a = std::move(dup_a);
    result.dup_b = std::move(dup_b);
    result.counts = diff.counts;
    result.notes_a = diff.notes_a;
    result.notes_b = diff.notes_b;
    result.not_compared = std::move(diff.not_compared);
    return result;
}

}  // namespace quorvex
