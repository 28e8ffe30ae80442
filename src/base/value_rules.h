// What counts as the same value: cell normalisation, the numeric test, cell equality.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex {

// How one compared column's numbers compare: by value when by_value, and then
// equal within an absolute and a relative tolerance. Resolved once per compared
// column; keys never use it.
struct NumberRule {
    bool by_value = false;
    double abs_tolerance = 0;
    double rel_tolerance = 0;
    bool operator==(const NumberRule&) const = default;
};

// A tolerance given for one column by its name.
struct ColumnTolerance {
    std::string column;
    double value = 0;
    bool operator==(const ColumnTolerance&) const = default;
};

// The run's value rules: how cells are normalised before they are compared, and
// how compared cells that read as numbers compare (keys never use it).
struct ValueRules {
    bool trim = false;
    bool ignore_case = false;
    bool empty_is_null = false;
    double tolerance = 0;  // every column's absolute tolerance, unless named in column_tolerances
    bool numeric = false;  // numbers compare by value; a tolerance above 0 implies it
    double rel_tolerance = 0;
    std::vector<ColumnTolerance> column_tolerances;
    std::vector<ColumnTolerance> column_rel_tolerances;
    // One rule per compared column, by its position; filled by resolve_number_rules
    // once the compared columns are known.
    std::vector<NumberRule> by_column;

    // Any of trim, ignore_case, empty_is_null: cells are compared by their normalised values.
    bool normalises() const { return trim || ignore_case || empty_is_null; }
    // Some compared column compares numbers by value.
    bool compares_numbers() const;
    // Nothing normalised: keys compare as their raw decoded bytes.
    bool raw_keys() const { return !normalises(); }
    // Nothing normalised and numbers compared as text: cells and keys compare as
    // their raw decoded bytes.
    bool raw_bytes() const { return raw_keys() && !compares_numbers(); }
    // The rule of the compared column at position j.
    NumberRule number_rule(uint64_t j) const {
        return j < by_column.size() ? by_column[static_cast<size_t>(j)] : run_number_rule();
    }
    // The rule of a column no tolerance names.
    NumberRule run_number_rule() const;
};

// Fills rules.by_column for the compared columns, in their order.
void resolve_number_rules(ValueRules& rules, const std::vector<std::string>& compared);

using Cell = std::optional<std::string>;

// trim, then lower-case; a value left empty reads as an empty field does (null);
// an absent cell stays absent.
Cell normalize_owned_cell(Cell cell, const ValueRules& rules);
// The same on a cell's raw bytes, which may be invalid UTF-8: the invalid bytes
// are kept (trimming never removes them, lower-casing leaves them as they are),
// so that cells normalised this way still compare by their bytes.
Cell normalize_cell_bytes(std::string_view bytes, const ValueRules& rules);

struct NumericCell {
    bool numeric = false;
    double value = 0;
};
NumericCell is_numeric_cell(std::optional<std::string_view> cell);

// Whether two numbers are equal under a column's tolerances.
bool numbers_equal(double a, double b, const NumberRule& rule);

// Equality of two normalised compared cells under their column's rule.
bool compared_cells_equal(std::optional<std::string_view> a, std::optional<std::string_view> b, const NumberRule& rule);

// How two differing compared cells differ as numbers: both read as numbers, the
// absolute difference of their values.
struct NumberGap {
    bool both_numbers = false;
    double gap = 0;
};
NumberGap number_gap(std::optional<std::string_view> a, std::optional<std::string_view> b);
// The same, from how each cell reads as a number.
NumberGap number_gap(NumericCell a, NumericCell b);

}  // namespace quorvex
