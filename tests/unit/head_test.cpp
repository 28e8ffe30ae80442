// The readers of the columns and head commands over hand-made text files.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/head_table.h"
#include "input/head_reader.h"

#include "temp_dir.h"

using namespace quorvex;
using namespace std::string_literals;

namespace {

using Rows = std::vector<std::vector<std::string>>;

// One table-driven case: the file's bytes, the row limit n given to read_head_rows, and the header
// and rows it must return.
struct HeadCase {
    std::string name;
    std::string bytes;
    uint64_t n;
    std::vector<std::string> header;
    Rows rows;
    // Left empty, the reader detects the delimiter itself; set, it forces one, though the NDJSON
    // cases show it is ignored for JSON input.
    std::optional<char32_t> delimiter = std::nullopt;
};

}  // namespace

TEST(HeadRows, TextTable) {
    // A field of this size reads as empty while the rest of its row and the next row still read,
    // as the oversized-field case checks.
    const std::string big(8388608, 'x');  // one byte past the longest field a handle holds
    // The CSV cases pin the rules: rows are padded with empty cells or cut to the header's width,
    // so "1,2,3,4,5" under a,b,c keeps 1, 2 and 3; inside quotes a doubled quote reads as one and
    // a line feed stays in the field, and text after a closing quote is dropped; a detected ';'
    // keeps "2,3" as one cell, while a forced tab that never occurs makes each line a single cell.
    const std::vector<HeadCase> cases = {
        {"more rows asked than there are",
         "id,name\n1,Alice\n22,Bo\n",
         10,
         {"id", "name"},
         {{"1", "Alice"}, {"22", "Bo"}}},
        {"stops at n", "a\n1\n2\n3\n4\n", 2, {"a"}, {{"1"}, {"2"}}},
        {"zero rows", "a,b\n1,2\n", 0, {"a", "b"}, {}},
        {"header only, no final LF", "a,b", 5, {"a", "b"}, {}},
        {"no final LF on the last row", "a,b\n1,2", 5, {"a", "b"}, {{"1", "2"}}},
        {"a blank line is a row of empty cells",
         "a,b\n1,2\n\n3,4\n",
         5,
         {"a", "b"},
         {{"1", "2"}, {"", ""}, {"3", "4"}}},
        {"a blank CRLF line too, a final LF adds nothing", "a,b\r\n\r\n1,2\r\n", 5, {"a", "b"}, {{"", ""}, {"1", "2"}}},
        {"short and long rows",
         "a,b,c\n1\n1,2,3,4,5\n,,\n",
         5,
         {"a", "b", "c"},
         {{"1", "", ""}, {"1", "2", "3"}, {"", "", ""}}},
        {"quoting", "a,b\n\"x,\"\"y\"\"\nz\",\"q\"junk\n", 5, {"a", "b"}, {{"x,\"y\"\nz", "q"}}},
        {"a repeated name reads its own field", "k,k\n1,2\n", 5, {"k", "k"}, {{"1", "2"}}},
        {"detected delimiter", "a;b\n1;2,3\n", 5, {"a", "b"}, {{"1", "2,3"}}},
        {"forced delimiter", "a;b\n1;2,3\n", 5, {"a;b"}, {{"1;2,3"}}, U'\t'},
        {"invalid UTF-8 is repaired", "a\n\xff\n", 5, {"a"}, {{"\xEF\xBF\xBD"}}},
        {"an oversized field reads empty", "a,b\n" + big + ",2\n3,4\n", 5, {"a", "b"}, {{"", "2"}, {"3", "4"}}},
        {"ndjson: nested values, null and missing keys",
         "{\"a\":1,\"b\":{\"x\":[1,2]},\"c\":null}\n{\"c\":\"z\"}\n",
         5,
         {"a", "b", "c"},
         {{"1", "{\"x\":[1,2]}", ""}, {"", "", "z"}}},
        {"ndjson: blank lines are no rows", "\n{\"a\":1}\n\n  \t\r\n{\"a\":2}\n\n \n", 5, {"a"}, {{"1"}, {"2"}}},
        {"ndjson: a line that is not an object",
         "{\"a\":1}\n[1,2]\noops\n{\"a\":3}\n",
         5,
         {"a"},
         {{"1"}, {""}, {""}, {"3"}}},
        {"ndjson: any key order, escapes decoded, exact bare values",
         "{\"a\":\"q\\\"\\u00e9\",\"b\":1.50}\n{\"b\":true,\"a\":-0}\n",
         5,
         {"a", "b"},
         {{"q\"\xC3\xA9", "1.50"}, {"-0", "true"}}},
        {"ndjson: a repeated key", "{\"k\":1,\"k\":2}\n{\"k\":3}\n", 5, {"k", "k"}, {{"2", ""}, {"3", ""}}},
        {"ndjson: the delimiter option is ignored", "{\"a\":1}\n", 5, {"a"}, {{"1"}}, U'\u00e9'},
        {"ndjson: stops at n", "{\"a\":1}\n{\"a\":2}\n{\"a\":3}\n", 1, {"a"}, {{"1"}}},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.write("in", c.bytes);
        // For NDJSON the header is the first object's keys; a null, a missing key or a line that
        // is not an object reads as an empty cell, nested values come back as raw JSON text, bare
        // values keep their spelling (1.50, -0), and with a repeated key k the first column gets
        // the last value 2 while the second stays empty.
        auto got = read_head_rows(path, c.n, c.delimiter, 2);
        ASSERT_TRUE(got) << got.error().message;
        EXPECT_EQ(got->column_names, c.header);
        EXPECT_EQ(got->rows, c.rows);
    }
}

// describe_input_columns names the kind and the columns without counting rows, so row_count stays
// empty here for both CSV and NDJSON.
TEST(InputColumnsReader, KindsAndNames) {
    TempDir dir;
    auto csv = describe_input_columns(dir.write("a.csv", "id;\"na;me\"\n1;2\n"), std::nullopt);
    ASSERT_TRUE(csv);
    EXPECT_EQ(csv->kind_name, "csv");
    EXPECT_EQ(csv->column_names, (std::vector<std::string>{"id", "na;me"}));
    EXPECT_FALSE(csv->row_count);

    // Blanks before the object are allowed, the non-ASCII delimiter is ignored for JSON, only
    // top-level keys become columns (y inside x does not), and the repeated x is listed twice.
    auto json = describe_input_columns(dir.write("a.json", "  {\"x\":{\"y\":1},\"z\":[1],\"x\":2}\n"), U'\u00e9');
    ASSERT_TRUE(json);
    EXPECT_EQ(json->kind_name, "ndjson");
    EXPECT_EQ(json->column_names, (std::vector<std::string>{"x", "z", "x"}));
    EXPECT_FALSE(json->row_count);

    // The forced ',' overrides the ';' that sniffing would pick, so "a;b" stays one name.
    auto forced = describe_input_columns(dir.write("b.csv", "a;b,c\n"), U',');
    ASSERT_TRUE(forced);
    EXPECT_EQ(forced->column_names, (std::vector<std::string>{"a;b", "c"}));
}

TEST(InputColumnsReader, ErrorsPassThrough) {
    TempDir dir;
    std::string missing = dir.write("x", "") + "-missing";
    // It begins and ends with the Parquet magic, so it gets past the truncation check and fails
    // later, inside the metadata.
    const std::string parquet = "PAR1"s + "\x01\x02\x03\x04"s + "\x04\0\0\0"s + "PAR1"s;
    struct Case {
        std::string path;
        std::optional<char32_t> delimiter;
        std::string message;
    };
    const std::vector<Case> cases = {
        {missing, std::nullopt, "cannot read " + missing + ": No such file or directory"},
        {dir.write("empty.csv", ""), std::nullopt, "file has no header row: " + dir.write("empty.csv", "")},
        {dir.write("nokeys.json", "{}\n"), std::nullopt,
         "the first JSON object has no keys: " + dir.write("nokeys.json", "{}\n")},
        {dir.write("d.csv", "a,b\n"), U'\u00e9', "--delimiter must be an ASCII character, got \u00e9"},
        {dir.write("t.parquet", "PAR1xxxx"), std::nullopt,
         dir.write("t.parquet", "PAR1xxxx") +
             " begins with a Parquet magic number but does not end with one: the file is truncated"},
        {dir.write("p.parquet", parquet), std::nullopt, "the Parquet metadata ends in the middle of a value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto cols = describe_input_columns(c.path, c.delimiter);
        ASSERT_FALSE(cols);
        EXPECT_EQ(cols.error().message, c.message);
        // Asking for zero rows still opens and checks the file, so n = 0 reports the same error
        // instead of an empty result.
        for (uint64_t n : {0, 3}) {
            auto head = read_head_rows(c.path, n, c.delimiter, 2);
            ASSERT_FALSE(head);
            EXPECT_EQ(head.error().message, c.message);
        }
    }
}

TEST(HeadTableWidths, ShortenedCellsInsideTheHeader) {
    // A long cell counts as its shortened 32 characters; cells beyond the header do not count.
    EXPECT_EQ(head_table_widths({"a", "bb"}, {{std::string(40, 'x'), "\u00e9"}, {"", "ccc", "far too wide"}}),
              (std::vector<size_t>{32, 3}));
    // Each column gets as many dashes as its width, and columns are joined by two spaces.
    EXPECT_EQ(format_head_rule_line({32, 3}), std::string(32, '-') + "  ---");
    // The 33-character cell is shortened to 31 characters plus an ellipsis even though its width
    // is 3, so the width does not cut it further; the two cells are joined by two spaces.
    EXPECT_EQ(format_head_table_cells({3, 1}, {std::string(33, 'y'), "z"}), std::string(31, 'y') + "\u2026  z");
}
