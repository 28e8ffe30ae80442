/*
 * Accumulates, over a column's changed cells, how many are one number written two ways, and the
 * largest gap between numbers compared by value. add folds one tally into another.
 */
#include "diff/number_tally.h"

#include <algorithm>

namespace quorvex {

void NumberTally::add_changed_cell(std::optional<std::string_view> a, std::optional<std::string_view> b,
                                   const NumberRule& rule) {
    add_changed_numbers(is_numeric_cell(a), is_numeric_cell(b), rule);
}

void NumberTally::add_changed_numbers(NumericCell a, NumericCell b, const NumberRule& rule) {
    const NumberGap numbers = number_gap(a, b);
    // A cell pair where either side is not a number adds nothing.
    if (!numbers.both_numbers) return;
    if (!rule.by_value) {
        // Compared as text, a changed pair with a gap of 0 is the same number written two ways,
        // e.g. 12.5 against 12.50.
        if (numbers.gap == 0) ++written_differently;
        return;
    }
    // value_or seeds the maximum with the first gap seen. A tally with no gaps stays empty.
    largest_difference = std::max(largest_difference.value_or(numbers.gap), numbers.gap);
}

void NumberTally::add(const NumberTally& other) {
    written_differently += other.written_differently;
    // An empty `other` leaves the largest difference as it was, so merging tallies in any order
    // gives the same result.
    if (other.largest_difference)
        largest_difference =
            std::max(largest_difference.value_or(*other.largest_difference), *other.largest_difference);
}

}  // namespace quorvex
