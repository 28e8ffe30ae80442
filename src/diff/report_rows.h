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

// A tagged report cell: a text (absent means null), a count, or a changed row's changes.
struct ReportCell {
    std::variant<std::optional<std::string>, int64_t, std::vector<ChangedCell>> value;

    static ReportCell text(std::optional<std::string> t) { return ReportCell{std::move(t)}; }
    static ReportCell count(int64_t n) { return ReportCell{n}; }
    static ReportCell changes(std::vector<ChangedCell> c) { return ReportCell{std::move(c)}; }

    bool is_text() const { return value.index() == 0; }
    bool is_count() const { return value.index() == 1; }
    bool is_changes() const { return value.index() == 2; }
    const std::optional<std::string>& as_text() const { return std::get<0>(value); }
    int64_t as_count() const { return std::get<1>(value); }
    const std::vector<ChangedCell>& as_changes() const { return std::get<2>(value); }
    bool operator==(const ReportCell&) const = default;
};

// Key cells first; a changed row ends with one changes cell, a duplicate-key row
// with one count cell; added and removed rows hold text cells only.
using ReportRow = std::vector<ReportCell>;

// One report section: changed, added, removed, dup_a or dup_b.
struct RowTable {
    std::vector<std::string> columns;
    std::vector<ReportRow> rows;
    bool truncated = false;
    bool operator==(const RowTable&) const = default;
};

// A side's row read back as optional texts: key cells, then compared cells.
using TextRow = std::vector<std::optional<std::string>>;

// A report row of text cells (null texts stay null cells); labels "a report row's
// cells" and "a report cell".
Result<ReportRow> build_text_report_row(std::span<const std::optional<std::string>> texts);

}  // namespace quorvex
