/*
 * Builds the note naming the nested columns one side leaves out. At most five columns are named,
 * the rest are counted, and the verb agrees with the total.
 */
#include "output/nested_columns_note.h"

#include <algorithm>

#include "base/numbers.h"

namespace quorvex {

namespace {

constexpr size_t kNamedColumns = 5;  // the note names this many, then counts the rest

}  // namespace

std::string format_nested_columns_note(std::string_view side, const std::vector<std::string>& columns) {
    // No columns give an empty string, not a note.
    if (columns.empty()) return "";
    std::string note = "note: " + std::string(side) + ": ";
    const size_t shown = std::min(columns.size(), kNamedColumns);
    for (size_t i = 0; i < shown; ++i) {
        if (i > 0) note += ", ";
        note += columns[i];
    }
    // Eight columns give five names and " and 3 more".
    if (shown < columns.size()) note += " and " + format_grouped_unsigned(columns.size() - shown) + " more";
    note += columns.size() == 1 ? " (nested) is not compared\n" : " (nested) are not compared\n";
    return note;
}

}  // namespace quorvex
