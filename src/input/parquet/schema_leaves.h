// The leaf columns of a Parquet schema. The footer lists the schema depth first:
// the root, then each field, a group followed by its children. Every leaf is a
// column chunk of each row group; a leaf inside a group or under a repeated field
// (a list, a map or a struct) is nested: it has no one value per row to compare,
// but it may be left out while the file's flat columns are compared.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "input/parquet/file_metadata.h"

namespace quorvex {

struct SchemaLeaf {
    SchemaElement element;  // the leaf as stored, its name the dotted path below
    bool nested = false;    // inside a group, or repeated itself or through a group
};

// The leaves of `schema` (the footer's list, root first) in schema order, each
// named by the names of its groups and its own joined by '.' ("address.city",
// "tags.list.element"); a column of a flat file keeps its name. A group whose
// children run past the list is refused.
Result<std::vector<SchemaLeaf>> schema_leaves(std::vector<SchemaElement> schema);

// The error for a nested column that the comparison would read (`column` is its
// dotted path, `path` the file), telling how to leave it out.
std::string nested_column_message(std::string_view column, std::string_view path);

}  // namespace quorvex
