// The columns that are read but not compared: a column only one file has, and a
// column both files have that --ignore or --compare leaves out. Rows show them
// after their compared cells, in the order listed here: A's order, then B's
// only-in-B columns.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "diff/engine_settings.h"

namespace quorvex {

struct NotComparedColumn {
    std::string name;  // A's name, or B's for a column only B has
    bool in_a = false;
    bool in_b = false;
    std::string b_name;  // B's name when B has the column (differs from A's where --map maps it)
    // "only in A", "only in B" or "ignored".
    const char* why() const { return !in_b ? "only in A" : !in_a ? "only in B" : "ignored"; }
    bool operator==(const NotComparedColumn&) const = default;
};

// The not-compared columns rows show, and how many are left out of them.
struct NotComparedList {
    std::vector<NotComparedColumn> columns;
    // The not-compared columns of a file too wide to read them beside the key and
    // compared columns (more than kMaxWantedColumns in all): rows show none of
    // them, `columns` is empty and the run says how many it left out.
    uint64_t left_out = 0;
};

// Every column of either header that is neither a key nor a compared column,
// each name once. `key` and `compared` go by A's names; B's header is read
// through `column_map`, so a mapped column is one column that both files have.
NotComparedList list_not_compared_columns(const std::vector<std::string>& header_a,
                                          const std::vector<std::string>& header_b, const std::vector<std::string>& key,
                                          const std::vector<std::string>& compared,
                                          const std::vector<ColumnMapping>& column_map = {});

// The names of the columns a side has (A's when `side_a`), in the list's order and
// as that side's header names them: the cells that follow the compared cells of
// that side's rows.
std::vector<std::string> side_not_compared_names(const NotComparedList& list, bool side_a);

}  // namespace quorvex
