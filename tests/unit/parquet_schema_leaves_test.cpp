// The leaf columns of a Parquet schema with groups: dotted paths and which are
// nested, as the full reader and the narrow reader both read them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input/parquet/file_metadata.h"
#include "input/parquet/narrow_footer.h"
#include "input/parquet/schema_leaves.h"
#include "parquet_test_writer.h"

using namespace quorvex;
using namespace quorvex::testing;

namespace {

// A string column with num_children set serves as a group. Repetition defaults to 1, which is
// Parquet's OPTIONAL.
TestColumn group(std::string name, int children, int repetition = 1) {
    TestColumn g = string_column(std::move(name));
    g.num_children = children;
    g.repetition = repetition;
    return g;
}

// Repetition 2 is Parquet's REPEATED.
TestColumn repeated(std::string name) {
    TestColumn c = string_column(std::move(name));
    c.repetition = 2;
    return c;
}

}  // namespace

// Schema elements are listed depth-first, with each group followed by its children. root_children
// tells the root how many top-level entries it has, and the rest are reached through the groups. A
// leaf's name joins the names of the groups around it with dots, and a leaf counts as nested when
// it sits inside a group or is itself repeated.
TEST(ParquetSchemaLeaves, BothReadersNameAndMarkNestedLeaves) {
    struct Case {
        std::string what;
        std::vector<TestColumn> schema;
        int64_t root_children;
        std::vector<std::string> names;
        std::vector<bool> nested;
    };
    const std::vector<Case> cases = {
        {"flat", {string_column("a"), string_column("b", true)}, 2, {"a", "b"}, {false, false}},
        {"a struct between flat columns",
         {string_column("id"), group("s", 2), string_column("x"), string_column("y"), string_column("z")},
         3,
         {"id", "s.x", "s.y", "z"},
         {false, true, true, false}},
        {"a list",
         {group("tags", 1), group("list", 1, 2), string_column("element", true)},
         1,
         {"tags.list.element"},
         {true}},
        {"a repeated leaf", {repeated("r"), string_column("v")}, 2, {"r", "v"}, {true, false}},
        {"a struct in a struct",
         {group("o", 1), group("i", 1), string_column("v"), string_column("w")},
         2,
         {"o.i.v", "w"},
         {true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = build_parquet_file(c.schema, {}, std::nullopt, c.root_children);
        // The full reader takes only the footer bytes, while the narrow reader below takes the
        // whole file and a file name.
        auto full = read_parquet_metadata(footer_bytes(file));
        ASSERT_TRUE(full.has_value()) << full.error().message;
        std::vector<std::string> names;
        std::vector<bool> nested;
        for (const ParquetColumnInfo& column : full->columns) {
            names.push_back(column.name);
            nested.push_back(column.nested);
        }
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(nested, c.nested);

        auto narrow = read_parquet_footer(file, "p.parquet");
        ASSERT_TRUE(narrow.has_value()) << narrow.error().message;
        // Both readers must give identical names and nested flags for every case.
        EXPECT_EQ(narrow->names, c.names);
        EXPECT_EQ(narrow->nested, c.nested);
    }
}

TEST(ParquetSchemaLeaves, GroupThatEndsEarlyIsRefused) {
    std::vector<SchemaElement> schema(3);
    // The root is an unnamed element, so "outer" starts the path in the message.
    schema[0].num_children = 1;
    schema[1].name = "outer";
    schema[1].num_children = 1;
    schema[2].name = "inner";
    // inner declares 2 children, but no elements follow it, so the schema ends while that group is
    // still open.
    schema[2].num_children = 2;
    auto leaves = schema_leaves(schema);
    ASSERT_FALSE(leaves.has_value());
    EXPECT_EQ(leaves.error().message, "this Parquet file's schema ends inside the group outer.inner");
}

TEST(ParquetSchemaLeaves, NestedColumnMessageTellsHowToLeaveItOut) {
    EXPECT_EQ(nested_column_message("tags.list.element", "a.parquet"),
              "tags.list.element in a.parquet is a nested column (a list, map or struct), which cannot be compared; "
              "leave it out with --ignore tags.list.element");
}
