#include "output/not_compared_note.h"

namespace quorvex {

std::optional<std::string> format_not_compared_note(const std::vector<NotComparedColumn>& columns) {
    std::string listed;
    for (const NotComparedColumn& column : columns) {
        if (column.in_a && column.in_b) continue;
        if (!listed.empty()) listed += ", ";
        listed += column.name + " (" + column.why() + ")";
    }
    if (listed.empty()) return std::nullopt;
    return "note: not compared: " + listed + "\n";
}

}  // namespace quorvex
