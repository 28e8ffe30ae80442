/*
 * Checks the head table's text output: cells cut to a fixed length, padded columns under a dashed
 * rule, and CSV lines quoted where needed.
 */
#include <gtest/gtest.h>

#include "cli/head_table.h"

using namespace quorvex;

TEST(HeadFormat, ShortenedCells) {
    std::string forty(40, 'a');
    // Cells over 32 characters keep 31 and add an ellipsis. Length is counted in characters, not
    // bytes, as the é case shows.
    EXPECT_EQ(shorten_head_cell(forty), std::string(31, 'a') + "\u2026");
    EXPECT_EQ(shorten_head_cell(std::string(32, 'b')), std::string(32, 'b'));
    std::string wide;
    for (int i = 0; i < 33; ++i) wide += "é";
    std::string want;
    for (int i = 0; i < 31; ++i) want += "é";
    EXPECT_EQ(shorten_head_cell(wide), want + "\u2026");
}

TEST(HeadFormat, Table) {
    EXPECT_EQ(format_head_table({"id", "name"}, {{"1", "Alice"}, {"22", "Bo"}}),
              "id  name\n--  -----\n1   Alice\n22  Bo\n");
    // Short rows end sooner, cells beyond the header are not padded, the rule line is not trimmed.
    EXPECT_EQ(format_head_table({"a", "b"}, {{"x"}, {"1", "2", "extra "}}), "a  b\n-  -\nx\n1  2  extra\n");
    EXPECT_EQ(format_head_table({"é", "b"}, {}), "é  b\n-  -\n");
}

TEST(HeadFormat, CsvLines) {
    // A field with a comma, quote or carriage return is quoted, and its quotes are doubled.
    EXPECT_EQ(format_csv_line({"a,b", "say \"x\"", "", "cr\r", "plain"}), "\"a,b\",\"say \"\"x\"\"\",,\"cr\r\",plain");
    EXPECT_EQ(format_csv_line({""}), "");
}
