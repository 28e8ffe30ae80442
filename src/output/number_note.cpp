/*
 * Sums, over all columns, the changed cells that differ only in how a number is written, and names
 * those columns in their given order. It returns nullopt when the sum is zero.
 */
#include "output/number_note.h"

#include "base/numbers.h"

namespace quorvex {

std::optional<std::string> format_number_writing_note(const std::vector<ColumnStats>& columns) {
    uint64_t cells = 0;
    std::string names;
    for (const ColumnStats& column : columns) {
        if (column.numbers.written_differently == 0) continue;
        cells += column.numbers.written_differently;
        if (!names.empty()) names += ", ";
        names += column.name;
    }
    if (cells == 0) return std::nullopt;
    // The singular forms are used only when the total is exactly one cell.
    return "note: " + format_grouped_unsigned(cells) + (cells == 1 ? " changed cell in " : " changed cells in ") +
           names + (cells == 1 ? " differs" : " differ") +
           " only in how a number is written (like 12.5 and 12.50); --numeric compares numbers by value\n";
}

}  // namespace quorvex
