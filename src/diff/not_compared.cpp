#include "diff/not_compared.h"

#include <string_view>
#include <unordered_set>

namespace quorvex {

std::vector<NotComparedColumn> list_not_compared_columns(const std::vector<std::string>& header_a,
                                                         const std::vector<std::string>& header_b,
                                                         const std::vector<std::string>& key,
                                                         const std::vector<std::string>& compared) {
    std::unordered_set<std::string_view> taken(key.begin(), key.end());
    taken.insert(compared.begin(), compared.end());
    const std::unordered_set<std::string_view> in_a(header_a.begin(), header_a.end());
    const std::unordered_set<std::string_view> in_b(header_b.begin(), header_b.end());
    std::vector<NotComparedColumn> columns;
    for (const auto* header : {&header_a, &header_b})
        for (const std::string& name : *header) {
            if (!taken.insert(name).second) continue;
            columns.push_back(NotComparedColumn{name, in_a.contains(name), in_b.contains(name)});
        }
    return columns;
}

std::vector<std::string> side_not_compared_names(const std::vector<NotComparedColumn>& columns, bool side_a) {
    std::vector<std::string> names;
    for (const NotComparedColumn& column : columns)
        if (side_a ? column.in_a : column.in_b) names.push_back(column.name);
    return names;
}

}  // namespace quorvex
