/*
 * Checks the Markdown summary renderer in two ways. First, single values become code spans that
 * keep backticks, table pipes, edge spaces and line breaks visible. Second, a comparison outcome
 * becomes a ranked table of changed columns and a capped table of the first changed keys.
 */
#include "output/markdown_summary.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace quorvex;

namespace {

TEST(MarkdownSummary, CodeSpansKeepEveryCharacterVisible) {
    // Each pair is a value and its expected span. A value holding backticks gets a fence one
    // longer than its longest run: "c`d" has a run of 1 and so a fence of 2. "``x`" has a run of 2
    // and so a fence of 3, padded with a space on each side because it starts with a backtick. " x
    // " gains a space on each side, while an all-space value is left as it is. Line breaks are
    // written as escaped \n and \r, and an empty value becomes *empty* instead of an empty span.
    const std::vector<std::pair<std::string, std::string>> in_table = {
        {"plain", "`plain`"}, {"a|b", "`a\\|b`"}, {"c`d", "``c`d``"}, {"``x`", "``` ``x` ```"},
        {"`", "`` ` ``"},     {" x ", "`  x  `"}, {"   ", "`   `"},   {"one\ntwo\r\n", "`one\\ntwo\\r\\n`"},
        {"", "*empty*"},
    };
    // The second argument true marks a value going into a table cell, where a pipe must be
    // escaped.
    for (const auto& [text, code] : in_table) EXPECT_EQ(markdown_code(text, true), code) << text;
    // Outside a table a pipe is an ordinary character.
    EXPECT_EQ(markdown_code("a|b.csv", false), "`a|b.csv`");
}

TEST(MarkdownSummary, ListsTheTenMostChangedColumnsAndTheFirstTenKeys) {
    CompareOutcome outcome;
    outcome.file_a.name = "a.csv";
    outcome.file_b.name = "b.csv";
    outcome.counts.changed = 12;
    for (int i = 0; i < 16; ++i) {
        ColumnStats column;
        column.name = "c" + std::to_string(i);
        // Twelve of the sixteen columns have changes. The four with none, c0, c4, c8 and c12, must
        // not appear or be counted.
        column.changed = static_cast<uint64_t>(i % 4);  // c3, c7, c11, c15 most; c0, c4, c8, c12 none
        outcome.columns.push_back(column);
    }
    outcome.changed.columns = {"id", "region"};
    for (int i = 0; i < 12; ++i)
        outcome.changed.rows.push_back({ReportCell::text(std::to_string(i)),
                                        ReportCell::text(i == 0 ? std::nullopt : std::optional("r")),
                                        ReportCell::changes({})});
    const std::string md = render_markdown_summary(outcome);
    // Columns are sorted by changed count, highest first, and ties keep their input order, so c3,
    // c7, c11, c15 come first. Only ten are listed, and the remaining two columns with changes are
    // counted in a line after the table. The table must be followed directly by the keys heading.
    const std::string columns =
        "| column | changed |\n|---|---:|\n| `c3` | 3 |\n| `c7` | 3 |\n| `c11` | 3 |\n| `c15` | 3 |\n| `c2` | 2 |\n"
        "| `c6` | 2 |\n| `c10` | 2 |\n| `c14` | 2 |\n| `c1` | 1 |\n| `c5` | 1 |\n\n2 more columns have changes.\n";
    EXPECT_NE(md.find(columns + "\n## First changed keys"), std::string::npos) << md;
    // Key cells are code spans as well. Row 0's missing region renders as *null*.
    const std::string keys = "| `id` | `region` |\n|---|---|\n| `0` | *null* |\n| `1` | `r` |\n";
    EXPECT_NE(md.find(keys), std::string::npos) << md;
    // The key table stops after ten of the twelve rows, with row 9 last, and then reports how many
    // of the total it showed.
    EXPECT_NE(md.find("| `9` | `r` |\n\n10 of 12 changed keys.\n"), std::string::npos) << md;
    EXPECT_EQ(md.find("| `10` |"), std::string::npos) << md;
}

}  // namespace
