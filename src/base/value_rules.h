// What counts as the same value: cell normalisation, the numeric test, cell equality.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvex {

// The run's value rules: how cells are normalised before they are compared, and
// the numeric tolerance of compared cells (keys never use it).
struct ValueRules {
    bool trim = false;
    bool ignore_case = false;
    bool empty_is_null = false;
    double tolerance = 0;

    // Any of trim, ignore_case, empty_is_null: cells are compared by their normalised values.
    bool normalises() const { return trim || ignore_case || empty_is_null; }
    // Nothing normalised and no tolerance: cells and keys compare as their raw decoded bytes.
    bool raw_bytes() const { return !normalises() && !(tolerance > 0); }
};

using Cell = std::optional<std::string>;

// trim, then lower-case, then empty to null; an absent cell stays absent.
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

// Equality of two normalised compared cells under the run's tolerance.
bool compared_cells_equal(std::optional<std::string_view> a, std::optional<std::string_view> b, double tolerance);

}  // namespace quorvex
