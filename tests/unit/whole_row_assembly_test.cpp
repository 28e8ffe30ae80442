// The assembly of kept changed rows' whole rows and of the not-compared cells.
#include <gtest/gtest.h>

#include "diff/engine_result.h"
#include "diff/not_compared.h"
#include "output/not_compared_note.h"

using namespace quorvex;

namespace {

// Builds a report row of the key text and then the cell of changes. The assembled row gains the
// whole-row cell as its third entry.
ReportRow changed_row(std::string key, std::vector<ChangedCell> changes) {
    return {ReportCell::text(std::move(key)), ReportCell::changes(std::move(changes))};
}

// A's columns are id, email, v, note and B's are note, id, phone, v, with key id and compared v.
// That leaves email (only in A), note (in both, so ignored) and phone (only in B), listed in A's
// order and then B's own. The note names only one-sided columns, so a list holding just the
// ignored one gives no note.
TEST(NotComparedColumns, ListsAsOrderThenBsOwnWithWhy) {
    const NotComparedList list =
        list_not_compared_columns({"id", "email", "v", "note"}, {"note", "id", "phone", "v"}, {"id"}, {"v"});
    const std::vector<NotComparedColumn>& columns = list.columns;
    EXPECT_EQ(list.left_out, 0u);
    ASSERT_EQ(columns.size(), 3u);
    EXPECT_EQ(columns[0].name, "email");
    EXPECT_STREQ(columns[0].why(), "only in A");
    EXPECT_EQ(columns[1].name, "note");
    EXPECT_STREQ(columns[1].why(), "ignored");
    EXPECT_EQ(columns[2].name, "phone");
    EXPECT_STREQ(columns[2].why(), "only in B");
    EXPECT_EQ(side_not_compared_names(list, true), (std::vector<std::string>{"email", "note"}));
    EXPECT_EQ(side_not_compared_names(list, false), (std::vector<std::string>{"note", "phone"}));
    EXPECT_EQ(format_not_compared_note(columns), "note: not compared: email (only in A), phone (only in B)\n");
    EXPECT_EQ(format_not_compared_note({columns[1]}), std::nullopt);
}

// A file too wide to read its not-compared columns beside the compared ones: rows
// show none of them, and the run says how many it leaves out.
TEST(NotComparedColumns, TooWideToShowAreCountedAndTold) {
    // Two shared columns plus 65534 more make 65536, which still fits. With one more column in A,
    // A has 65535 not-compared columns and B adds b_only, so 65536 are left out and none are
    // listed. The note prints that count with a thousands separator and uses the singular for one.
    std::vector<std::string> header{"id", "v"};
    for (int i = 0; i < 65534; ++i) header.push_back("c" + std::to_string(i));
    const NotComparedList fits = list_not_compared_columns(header, header, {"id"}, {"v"});
    EXPECT_EQ(fits.columns.size(), 65534u);
    EXPECT_EQ(fits.left_out, 0u);
    header.push_back("one_more");
    const NotComparedList wide = list_not_compared_columns(header, {"id", "v", "b_only"}, {"id"}, {"v"});
    EXPECT_TRUE(wide.columns.empty());
    EXPECT_EQ(wide.left_out, 65536u);
    EXPECT_TRUE(side_not_compared_names(wide, true).empty());
    EXPECT_EQ(
        format_not_compared_note(wide.columns, wide.left_out),
        "note: 65,536 columns are neither compared nor shown: with them a row would show more than 65536 columns\n");
    EXPECT_EQ(format_not_compared_note({NotComparedColumn{"email", true, false, ""}}, 1),
              "note: not compared: email (only in A)\nnote: 1 column is neither compared nor shown: with them a row "
              "would show more than 65536 columns\n");
}

// Two kept rows of three: each kept row gets the whole row of its own texts; the
// third row's texts are never read into a cell.
TEST(WholeRowAssembly, KeptRowsCarryTheirOwnTextsOnly) {
    EngineSettings s;
    s.key = {"id"};
    // Only two changed rows are kept, so the third is dropped and the result is marked truncated.
    s.max_rows = 2;
    DiffRows diff;
    // For the extra columns, changed rows show the shared w, then A's email, then B's phone. Added
    // rows show B's and removed rows show A's.
    diff.not_compared = list_not_compared_columns({"id", "v", "w", "email"}, {"id", "v", "w", "phone"}, {"id"}, {"v"});
    diff.changed = {changed_row("1", {ChangedCell{"a", "b", 0}}), changed_row("2", {ChangedCell{"c", std::nullopt, 0}}),
                    changed_row("3", {ChangedCell{"e", "f", 0}})};
    // key, v, then A's not-compared (w, email) / B's (w, phone)
    diff.changed_a = {{"1", "a", "same", "m1"}, {"2", "c", "wa", std::nullopt}, {"3", "e", "x", "m3"}};
    diff.changed_b = {{"1", "b", "same", "p1"}, {"2", std::nullopt, "wb", "p2"}, {"3", "f", "x", "p3"}};
    auto r = assemble_engine_result(ContractBlock{}, diff, RowTable{}, RowTable{}, s, {"v"});
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_EQ(r->changed.rows.size(), 2u);
    EXPECT_TRUE(r->changed.truncated);
    EXPECT_EQ(r->changed.extra, (std::vector<std::string>{"w", "email", "phone"}));
    EXPECT_EQ(r->added.extra, (std::vector<std::string>{"w", "phone"}));
    EXPECT_EQ(r->removed.extra, (std::vector<std::string>{"w", "email"}));
    ASSERT_EQ(r->changed.rows[0].size(), 3u);
    // In a whole row, a changed cell carries both values and true, while an unchanged or one-sided
    // cell carries one value, null and false. Row 2's v changed to null, so its flag, not its
    // second value, marks the change. Its w differs and is flagged even though it is not compared.
    EXPECT_EQ(r->changed.rows[0][2].as_whole_row(), (std::vector<RowCell>{{"a", "b", true},
                                                                          {"same", std::nullopt, false},
                                                                          {"m1", std::nullopt, false},
                                                                          {"p1", std::nullopt, false}}));
    EXPECT_EQ(r->changed.rows[1][2].as_whole_row(), (std::vector<RowCell>{{"c", std::nullopt, true},
                                                                          {"wa", "wb", true},
                                                                          {std::nullopt, std::nullopt, false},
                                                                          {"p2", std::nullopt, false}}));
    EXPECT_FALSE(r->exports.has_value());
}

TEST(WholeRowAssembly, NoColumnsLeftOutGiveTheComparedCellsOnly) {
    EngineSettings s;
    s.key = {"id"};
    DiffRows diff;
    // The third field of a change is its place among the compared columns. Here 1 is v, so the
    // whole row is u unchanged followed by v changed, with no extra columns.
    diff.changed = {changed_row("1", {ChangedCell{"a", "b", 1}})};
    diff.changed_a = {{"1", "x", "a"}};
    diff.changed_b = {{"1", "x", "b"}};
    auto r = assemble_engine_result(ContractBlock{}, diff, RowTable{}, RowTable{}, s, {"u", "v"});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->changed.rows[0][2].as_whole_row(),
              (std::vector<RowCell>{{"x", std::nullopt, false}, {"a", "b", true}}));
    EXPECT_TRUE(r->changed.extra.empty());
}

}  // namespace
