#include "input/parquet/schema_leaves.h"

#include <cstdint>
#include <utility>

namespace quorvex {

namespace {

constexpr int32_t kRepeated = 2;

struct OpenGroup {
    std::string path;       // the group's dotted path ("" for the root)
    int64_t children_left;  // children not yet met
};

}  // namespace

Result<std::vector<SchemaLeaf>> schema_leaves(std::vector<SchemaElement> schema) {
    std::vector<SchemaLeaf> leaves;
    if (schema.empty()) return leaves;
    std::vector<OpenGroup> open;
    open.push_back(OpenGroup{"", schema[0].num_children > 0 ? schema[0].num_children : INT64_MAX});
    for (size_t i = 1; i < schema.size(); ++i) {
        // A group with no children left is closed; the root stays open to the end,
        // so that a flat file whose root miscounts its columns still reads.
        while (open.size() > 1 && open.back().children_left == 0) open.pop_back();
        OpenGroup& parent = open.back();
        if (parent.children_left > 0) --parent.children_left;
        SchemaElement& e = schema[i];
        std::string path = parent.path.empty() ? std::move(e.name) : parent.path + "." + e.name;
        const bool nested = open.size() > 1 || e.repetition == kRepeated;
        if (e.num_children > 0) {
            open.push_back(OpenGroup{std::move(path), e.num_children});
            continue;
        }
        e.name = std::move(path);
        leaves.push_back(SchemaLeaf{std::move(e), nested});
    }
    while (open.size() > 1 && open.back().children_left == 0) open.pop_back();
    if (open.size() > 1) return fail("this Parquet file's schema ends inside the group " + open.back().path);
    return leaves;
}

std::string nested_column_message(std::string_view column, std::string_view path) {
    std::string out(column);
    out += " in ";
    out += path;
    out += " is a nested column (a list, map or struct), which cannot be compared; leave it out with --ignore ";
    out += column;
    return out;
}

}  // namespace quorvex
