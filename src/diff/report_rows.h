// The report row vocabulary shared by every engine and the report writers.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/error.h"

namespace quorvex {

// One differing compared cell of a matched key.
struct ChangedCell {
    std::optional<std::string> a;  // absent means null
    std::optional<std::string> b;
    uint32_t column = 0;  // index in the compared-column list
    bool operator==(const ChangedCell&) const = default;
};

// One cell of a changed row's whole row: the text both sides show (in `a`), or
// A's and B's texts when they differ.
struct RowCell {
    std::optional<std::string> a;  // absent means null
    std::optional<std::string> b;  // read only when `differs`
    bool differs = false;
    bool operator==(const RowCell&) const = default;
};

// A tagged report cell: a text (absent means null), a count, a changed row's
// changes, or a changed row's whole row (its compared, then not-compared cells).
struct ReportCell {
    std::variant<std::optional<std::string>, int64_t, std::vector<ChangedCell>, std::vector<RowCell>> value;

    static ReportCell text(std::optional<std::string> t) { return ReportCell{std::move(t)}; }
    static ReportCell count(int64_t n) { return ReportCell{n}; }
    static ReportCell changes(std::vector<ChangedCell> c) { return ReportCell{std::move(c)}; }
    static ReportCell whole_row(std::vector<RowCell> c) { return ReportCell{std::move(c)}; }

    bool is_text() const { return value.index() == 0; }
    bool is_count() const { return value.index() == 1; }
    bool is_changes() const { return value.index() == 2; }
    bool is_whole_row() const { return value.index() == 3; }
    const std::optional<std::string>& as_text() const { return std::get<0>(value); }
    int64_t as_count() const { return std::get<1>(value); }
    const std::vector<ChangedCell>& as_changes() const { return std::get<2>(value); }
    const std::vector<RowCell>& as_whole_row() const { return std::get<3>(value); }
    bool operator==(const ReportCell&) const = default;
};

// Key cells first; a changed row ends with one changes cell (and, once assembled,
// one whole-row cell), a duplicate-key row with one count cell; added and removed
// rows hold text cells only: key, compared, then the side's not-compared cells.
using ReportRow = std::vector<ReportCell>;

// One report section: changed, added, removed, dup_a or dup_b.
struct RowTable {
    std::vector<std::string> columns;
    std::vector<ReportRow> rows;
    bool truncated = false;
    std::vector<std::string> extra;  // the not-compared cells' names, after `columns`' cells
    bool operator==(const RowTable&) const = default;
};

// A side's row read back as optional texts: key cells, compared cells, then the
// side's not-compared cells.
using TextRow = std::vector<std::optional<std::string>>;

// A report row of text cells (null texts stay null cells); labels "a report row's
// cells" and "a report cell".
Result<ReportRow> build_text_report_row(std::span<const std::optional<std::string>> texts);

}  // namespace quorvex
