/*
 * Builds up to two note lines: one listing the columns only one file has, each with its reason,
 * and one counting the columns left out because a row would be too wide. It returns nullopt when
 * neither applies.
 */
#include "output/not_compared_note.h"

#include "base/numbers.h"
#include "input/column_limit.h"

namespace quorvex {

std::optional<std::string> format_not_compared_note(const std::vector<NotComparedColumn>& columns, uint64_t left_out) {
    std::string listed;
    for (const NotComparedColumn& column : columns) {
        // Columns both files have are skipped here; only one-sided columns are listed.
        if (column.in_a && column.in_b) continue;
        if (!listed.empty()) listed += ", ";
        listed += column.name + " (" + column.why() + ")";
    }
    std::string note;
    if (!listed.empty()) note = "note: not compared: " + listed + "\n";
    // "column is" is used only for exactly one column.
    if (left_out > 0)
        note += "note: " + format_grouped_unsigned(left_out) + (left_out == 1 ? " column is" : " columns are") +
                " neither compared nor shown: with them a row would show more than " +
                std::to_string(kMaxWantedColumns) + " columns\n";
    if (note.empty()) return std::nullopt;
    return note;
}

}  // namespace quorvex
