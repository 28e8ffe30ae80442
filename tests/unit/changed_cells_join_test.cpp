// Cell equality of the join and the changed cells of report rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/turbo/changed_cells.h"
#include "engine/turbo/row_join.h"
#include "join_test_util.h"

using namespace quorvex;
using join_test::make_side;

namespace {

// These are the four comparison rules under test. All are off by default, and tolerance 0 means
// numbers are compared as text.
struct Switches {
    bool trim = false;
    bool ignore_case = false;
    bool empty_is_null = false;
    double tolerance = 0;
};

// Every case keys on id, so only column v is ever compared.
EngineSettings settings_with(Switches s) {
    EngineSettings c = EngineSettings{};
    c.key = {"id"};
    c.rules.trim = s.trim;
    c.rules.ignore_case = s.ignore_case;
    c.rules.empty_is_null = s.empty_is_null;
    c.rules.tolerance = s.tolerance;
    return c;
}

// Two one-row sides "id,v" whose v cells are the given raw CSV fields.
struct Pair {
    join_test::TestSide a;
    join_test::TestSide b;
};
// The fields are spliced into the CSV text unescaped, so a case can pass quoted CSV fields such as
// "a,b".
Pair pair_of(const std::string& a_field, const std::string& b_field) {
    return Pair{make_side("id,v\n1," + a_field + "\n", {"id", "v"}, 1),
                make_side("id,v\n1," + b_field + "\n", {"id", "v"}, 1)};
}

// The source holds the address of the settings, so `s` must outlive it.
PairSource source_of(const Pair& p, const EngineSettings& s) {
    return PairSource{&p.a.side, p.a.offsets, &p.b.side, p.b.offsets, 1, 1, &s};
}

struct CellCase {
    std::string a, b;
    Switches switches;
    bool differ;
    // These are checked only when the cells differ.
    bool a_null, b_null;  // as counted for filled / blanked
};

TEST(CompareComparedCells, Table) {
    // "1.0" against "1" differs with no tolerance, but passes within 0.5. "1" against "1.6" misses
    // 0.5 by 0.1, and "1" against "one" is not a number, so it is compared as text. Trimmed blanks
    // count as null on both sides.
    const std::vector<CellCase> cases = {
        {"x", "x", {}, false, false, false},
        {"", "", {}, false, true, true},
        {"x", "", {}, true, false, true},
        {"", "x", {}, true, true, false},
        {"1.0", "1", {}, true, false, false},
        {"abc", "ABC", {}, true, false, false},
        {"abc", "ABC", {.ignore_case = true}, false, false, false},
        {"1.0", "1.4", {.tolerance = 0.5}, false, false, false},
        {"1", "1.6", {.tolerance = 0.5}, true, false, false},
        {"1", "one", {.tolerance = 0.5}, true, false, false},
        {" a", "a", {.trim = true}, false, false, false},
        {" a", "b", {.trim = true}, true, false, false},
        {"  ", "", {.trim = true}, false, true, true},
        {"  ", "", {.trim = true, .empty_is_null = true}, false, true, true},
        {"\"a,b\"", "\"a,b\"", {}, false, false, false},
        {"\"a\"\"b\"", "a\"b", {}, false, false, false},
        // Two different invalid byte sequences read alike as text but are different bytes.
        {"\xff", "\xfe", {}, true, false, false},
    };
    // Each case reads row 0 of both sides and compares field 1, v, using the raw-bytes mode that
    // the rules select.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a + " | " + c.b);
        EngineSettings s = settings_with(c.switches);
        Pair p = pair_of(c.a, c.b);
        std::vector<FieldHandle> ha(2), hb(2);
        const InputSlab& sa = get_row_field_handles(p.a.side, p.a.offsets, 0, ha);
        const InputSlab& sb = get_row_field_handles(p.b.side, p.b.offsets, 0, hb);
        CellComparison cmp = compare_compared_cells(sa, ha[1], sb, hb[1], s, 0, s.rules.raw_bytes());
        EXPECT_EQ(cmp.differ, c.differ);
        if (c.differ) {
            EXPECT_EQ(cmp.a_null, c.a_null);
            EXPECT_EQ(cmp.b_null, c.b_null);
        }
    }
}

// A short row gives v the null handle, and in raw mode a missing field equals a present empty one.
TEST(CompareComparedCells, MissingFieldEqualsEmptyFieldInRawMode) {
    EngineSettings s = settings_with({});
    auto a = make_side("id,v\n1\n", {"id", "v"}, 1);  // a short row: v is missing
    auto b = make_side("id,v\n1,\n", {"id", "v"}, 1);
    std::vector<FieldHandle> ha(2), hb(2);
    const InputSlab& sa = get_row_field_handles(a.side, a.offsets, 0, ha);
    const InputSlab& sb = get_row_field_handles(b.side, b.offsets, 0, hb);
    EXPECT_EQ(ha[1], kNullHandle);
    EXPECT_FALSE(compare_compared_cells(sa, ha[1], sb, hb[1], s, 0, true).differ);
}

struct DiffCase {
    std::string a, b;
    Switches switches;
    // The expected cells hold texts after the rules (trimmed, lowercased), with nullopt for an
    // empty cell and the index of the column in the compared list.
    std::vector<ChangedCell> cells;
};

TEST(DiffChangedRow, CellsAndTexts) {
    using T = std::optional<std::string>;
    // Invalid bytes are compared as bytes but shown as the replacement character, so \xff against
    // \xfe is a change showing two alike texts, while \xff against \xff is no change.
    const std::vector<DiffCase> cases = {
        {"1.0", "1.4", {.tolerance = 0.5}, {}},
        {"1.0", "1.6", {.tolerance = 0.5}, {{T("1.0"), T("1.6"), 0}}},
        {" a", "a", {.trim = true}, {}},
        {" a", "b", {.trim = true}, {{T("a"), T("b"), 0}}},
        {"ABC", "abd", {.ignore_case = true}, {{T("abc"), T("abd"), 0}}},
        {"x", "", {}, {{T("x"), std::nullopt, 0}}},
        {"", "", {}, {}},
        {"1", "one", {.tolerance = 0.5}, {{T("1"), T("one"), 0}}},
        {"\xff", "\xfe", {}, {{T("\xEF\xBF\xBD"), T("\xEF\xBF\xBD"), 0}}},
        {"\xff", "\xff", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a + " | " + c.b);
        EngineSettings s = settings_with(c.switches);
        Pair p = pair_of(c.a, c.b);
        PairSource src = source_of(p, s);
        auto parts = diff_changed_row(src, RowPair{0, 0});
        ASSERT_TRUE(parts);
        EXPECT_EQ(parts->cells, c.cells);

        // The export path's differ gives the same row from the rows of texts.
        auto row_a = build_text_row_at(p.a.side, p.a.offsets, 0, s);
        auto row_b = build_text_row_at(p.b.side, p.b.offsets, 0, s);
        ASSERT_TRUE(row_a && row_b);
        std::vector<TextRow> as{*row_a}, bs{*row_b};
        std::vector<RowPair> pairs{RowPair{0, 0}};
        auto text_row = diff_changed_text_row(TextPairRows{&as, &bs, &pairs, src}, 0);
        ASSERT_TRUE(text_row);
        auto built = build_changed_report_row(std::move(*parts));
        ASSERT_TRUE(built);
        EXPECT_EQ(*text_row, *built);
    }
}

TEST(DiffChangedRow, KeyFromAAndColumnIndexInComparedList) {
    EngineSettings s = settings_with({.ignore_case = true});
    s.key = {"id"};
    // Compared list: c, a, b; in the files the columns stand in other orders.
    auto a = make_side("b,a,id,c\nB1,A1,KEY,C1\n", {"id", "c", "a", "b"}, 1);
    // Only column a differs, and with ignore_case its texts come out lowercased. Index 1 is a's
    // place in the compared list c, a, b, not its place in either file.
    auto b = make_side("id,c,b,a\nkey,C1,B1,A2\n", {"id", "c", "a", "b"}, 1);
    PairSource src{&a.side, a.offsets, &b.side, b.offsets, 1, 3, &s};
    auto parts = diff_changed_row(src, RowPair{0, 0});
    ASSERT_TRUE(parts);
    ASSERT_EQ(parts->key.size(), 1u);
    EXPECT_EQ(parts->key[0], std::optional<std::string>("key"));
    ASSERT_EQ(parts->cells.size(), 1u);
    EXPECT_EQ(parts->cells[0].column, 1u);
    EXPECT_EQ(parts->cells[0].a, std::optional<std::string>("a1"));
    EXPECT_EQ(parts->cells[0].b, std::optional<std::string>("a2"));
}

TEST(BuildTextRowAt, ReportTexts) {
    EngineSettings s = settings_with({.trim = true});
    // Trim turns " x " into "x", the empty v becomes nullopt, and the quoted "q""r" is unescaped
    // to q"r.
    auto side = make_side("id,v,w\n x ,,\"q\"\"r\"\n", {"id", "v", "w"}, 1);
    auto row = build_text_row_at(side.side, side.offsets, 0, s);
    ASSERT_TRUE(row);
    EXPECT_EQ(*row, (TextRow{std::string("x"), std::nullopt, std::string("q\"r")}));
}

}  // namespace
