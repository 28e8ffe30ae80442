// What a compared column's changed cells show about their numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/value_rules.h"

namespace quorvex {

// Counted over a column's changed cells, whichever engine found them: how many
// are one number written two ways (numbers compared as text, e.g. 12.5 and
// 12.50), and, numbers compared by value, the largest absolute difference of two
// numbers.
struct NumberTally {
    uint64_t written_differently = 0;
    std::optional<double> largest_difference;

    // One changed cell of a column compared under `rule`.
    void add_changed_cell(std::optional<std::string_view> a, std::optional<std::string_view> b, const NumberRule& rule);
    // The same, from how each cell reads as a number (is_numeric_cell).
    void add_changed_numbers(NumericCell a, NumericCell b, const NumberRule& rule);
    void add(const NumberTally& other);
    bool operator==(const NumberTally&) const = default;
};

}  // namespace quorvex
