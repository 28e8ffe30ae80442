/*
 * Builds the list of columns that are read but not compared, from both headers. It goes through
 * A's header, then B's, and maps names between the sides through `column_map`. When the key, the
 * compared columns and the widest side's not-compared columns together pass kMaxWantedColumns, the
 * list comes back empty, with only a count of what it leaves out.
 */
#include "diff/not_compared.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "input/column_limit.h"

namespace quorvex {

NotComparedList list_not_compared_columns(const std::vector<std::string>& header_a,
                                          const std::vector<std::string>& header_b, const std::vector<std::string>& key,
                                          const std::vector<std::string>& compared,
                                          const std::vector<ColumnMapping>& column_map) {
    // Two lookups, one each way: `a_name_of` goes from B's name to A's and `b_name_of` from A's to
    // B's. try_emplace keeps the first mapping when a name appears in more than one entry.
    std::unordered_map<std::string_view, std::string_view> a_name_of, b_name_of;
    for (const ColumnMapping& m : column_map) {
        a_name_of.try_emplace(m.b, m.a);
        b_name_of.try_emplace(m.a, m.b);
    }
    // The mapped name, or the name itself when nothing maps it.
    auto named = [](const auto& names, std::string_view name) {
        auto it = names.find(name);
        return it == names.end() ? name : it->second;
    };
    // Holds every name already used up: the key and compared columns (A's names), then each listed
    // column. This is what keeps each name in the list once.
    std::unordered_set<std::string_view> taken(key.begin(), key.end());
    taken.insert(compared.begin(), compared.end());
    const std::unordered_set<std::string_view> in_a(header_a.begin(), header_a.end());
    const std::unordered_set<std::string_view> in_b(header_b.begin(), header_b.end());
    std::vector<NotComparedColumn> columns;
    for (const std::string& name : header_a) {
        // The insert fails for a key or compared column and for a name A's header repeats. Either
        // way the column is skipped.
        if (!taken.insert(name).second) continue;
        const std::string_view b_name = named(b_name_of, name);
        const bool b_has = in_b.contains(b_name);
        columns.push_back(NotComparedColumn{name, true, b_has, b_has ? std::string(b_name) : std::string()});
    }
    for (const std::string& b_name : header_b) {
        // A B column is looked up by its A name. So a B column that is mapped to, or named like,
        // an A column already taken is skipped, and only B's own columns remain.
        if (!taken.insert(named(a_name_of, b_name)).second) continue;
        columns.push_back(NotComparedColumn{b_name, false, true, b_name});
    }
    // A row is read with its not-compared cells in one layout: a file too wide for
    // that (a few columns picked by --compare out of a hundred thousand) is
    // compared on its picked columns alone, and told how many it leaves out.
    uint64_t on_a = 0, on_b = 0;
    // Each side is counted on its own, and the wider side decides.
    for (const NotComparedColumn& column : columns) on_a += column.in_a, on_b += column.in_b;
    // left_out is the number of columns the list would have held.
    if (key.size() + compared.size() + std::max(on_a, on_b) > kMaxWantedColumns) return {{}, columns.size()};
    return {std::move(columns), 0};
}

std::vector<std::string> side_not_compared_names(const NotComparedList& list, bool side_a) {
    std::vector<std::string> names;
    for (const NotComparedColumn& column : list.columns)
        if (side_a ? column.in_a : column.in_b) names.push_back(side_a ? column.name : column.b_name);
    return names;
}

}  // namespace quorvex
