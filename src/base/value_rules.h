// What counts as the same value: cell normalisation, the numeric test, cell equality.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cli/compare_settings.h"

namespace quorvex {

using Cell = std::optional<std::string>;

inline bool normalisation_enabled(const CompareSettings& s) { return s.trim || s.ignore_case || s.empty_is_null; }

// trim, then lower-case, then empty to null; an absent cell stays absent.
Cell normalize_owned_cell(Cell cell, const CompareSettings& settings);

struct NumericCell {
    bool numeric = false;
    double value = 0;
};
NumericCell is_numeric_cell(std::optional<std::string_view> cell);

// Equality of two normalised compared cells under the run's tolerance.
bool compared_cells_equal(std::optional<std::string_view> a, std::optional<std::string_view> b, double tolerance);

}  // namespace quorvex
