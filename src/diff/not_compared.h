// The columns that are read but not compared: a column only one file has, and a
// column both files have that --ignore or --compare leaves out. Rows show them
// after their compared cells, in the order listed here: A's order, then B's
// only-in-B columns.
#pragma once

#include <string>
#include <vector>

namespace quorvex {

struct NotComparedColumn {
    std::string name;
    bool in_a = false;
    bool in_b = false;
    // "only in A", "only in B" or "ignored".
    const char* why() const { return !in_b ? "only in A" : !in_a ? "only in B" : "ignored"; }
    bool operator==(const NotComparedColumn&) const = default;
};

// Every column of either header that is neither a key nor a compared column,
// each name once.
std::vector<NotComparedColumn> list_not_compared_columns(const std::vector<std::string>& header_a,
                                                         const std::vector<std::string>& header_b,
                                                         const std::vector<std::string>& key,
                                                         const std::vector<std::string>& compared);

// The names of the columns a side has (A's when `side_a`), in the list's order:
// the cells that follow the compared cells of that side's rows.
std::vector<std::string> side_not_compared_names(const std::vector<NotComparedColumn>& columns, bool side_a);

}  // namespace quorvex
