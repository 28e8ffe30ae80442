/*
 * Tests the duplicate-key section of a report. build_duplicate_section takes a loaded side and its
 * key index and produces a RowTable: the key columns plus "count", one row per repeated key, the
 * larger counts first, equal counts in key order, cut to max_rows with truncated set. section_for
 * builds every section twice, once from an index that kept the key texts and once from an index
 * that read them from the rows, and requires both to be equal. The remaining tests cover text
 * report rows and compare_row_indices_by_key, including its internal failure on indices outside
 * the table.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "diff/key_order.h"
#include "engine/turbo/index_duplicates.h"
#include "engine/turbo/key_index.h"
#include "turbo_index_util.h"

using namespace quorvex;
using namespace quorvex::testing_util;

namespace {

using Texts = std::vector<std::optional<std::string>>;

// A CSV side whose rows are given as (key cells..., repeat count).
std::string csv_of(const std::vector<std::string>& header, const std::vector<std::pair<std::string, int>>& rows) {
    std::string csv;
    // The header row joins the names with commas and has no leading comma.
    for (size_t i = 0; i < header.size(); ++i) csv += (i ? "," : "") + header[i];
    csv += "\n";
    // Interleave the repeats so that first rows and counts are not in key order.
    int round = 0;
    bool any = true;
    // Each round writes one copy of every line whose count exceeds the round, so {{"a",5},{"b",2}}
    // gives the rows a,b,a,b,a,a,a.
    while (any) {
        any = false;
        for (const auto& [line, times] : rows)
            if (round < times) {
                csv += line + "\n";
                any = true;
            }
        ++round;
    }
    return csv;
}

// This is the expected report row: one text cell per key field, followed by a count cell.
ReportRow key_row(Texts key, int64_t count) {
    ReportRow row;
    for (auto& t : key) row.push_back(ReportCell::text(std::move(t)));
    row.push_back(ReportCell::count(count));
    return row;
}

RowTable section_for(const std::string& csv, const std::vector<std::string>& wanted, EngineSettings settings,
                     uint64_t threads = 1) {
    LoadedSide side = load_text_side(csv, wanted, settings.key.size());
    auto index = build_key_index(side, settings.key.size(), settings, threads, "A ");
    EXPECT_TRUE(index);
    auto section = build_duplicate_section(side, *index, settings);
    EXPECT_TRUE(section) << (section ? "" : section.error().message);
    // The same section when the index kept no texts (they are read from the rows).
    EngineSettings no_texts = settings;
    // With keep_rows off, the index must hold no duplicate_key_texts, so the second build takes
    // its texts from the side's rows. The comparison that follows then proves both paths give the
    // same section.
    no_texts.keep_rows = false;
    auto bare = build_key_index(side, settings.key.size(), no_texts, threads, "A ");
    EXPECT_TRUE(bare && bare->duplicate_key_texts.empty());
    auto again = build_duplicate_section(side, *bare, settings);
    EXPECT_TRUE(again);
    EXPECT_EQ(*again, *section);
    return *section;
}

TEST(DuplicateSection, WithoutDuplicatesHasColumnsOnly) {
    // Each key appears only once, so no rows are listed, but the header still carries the key name
    // and "count".
    RowTable t = section_for("id,v\n1,a\n2,b\n", {"id", "v"}, settings_with_key({"id"}));
    EXPECT_EQ(t.columns, (std::vector<std::string>{"id", "count"}));
    EXPECT_TRUE(t.rows.empty());
    EXPECT_FALSE(t.truncated);
}

TEST(DuplicateSection, CountsLargestFirstAndCutsToMaxRows) {
    EngineSettings settings = settings_with_key({"id"});
    settings.max_rows = 2;
    // Keys a, b and c repeat 5, 2 and 7 times, and d appears once, so it is not a duplicate. With
    // three duplicate keys and max_rows 2, c (7) and a (5) are kept and truncated is set.
    std::string three = csv_of({"id"}, {{"a", 5}, {"b", 2}, {"c", 7}, {"d", 1}});
    RowTable t = section_for(three, {"id"}, settings);
    EXPECT_EQ(t.rows, (std::vector<ReportRow>{key_row({"c"}, 7), key_row({"a"}, 5)}));
    EXPECT_TRUE(t.truncated);
    // There are exactly two duplicate keys, the same as max_rows, so both fit and truncated stays
    // false.
    std::string two = csv_of({"id"}, {{"a", 5}, {"c", 7}, {"d", 1}});
    t = section_for(two, {"id"}, settings);
    EXPECT_EQ(t.rows, (std::vector<ReportRow>{key_row({"c"}, 7), key_row({"a"}, 5)}));
    EXPECT_FALSE(t.truncated);
}

TEST(DuplicateSection, EqualCountsFollowTheKeyOrder) {
    EngineSettings settings = settings_with_key({"id", "n"});
    // Empty key fields show as null cells and rank after every text.
    std::string csv = csv_of({"id", "n"}, {{"b,1", 2},
                                           {",2", 2},
                                           {"ab,1", 2},
                                           {"\xC3\xA9,1", 2},
                                           {"Z,1", 2},
                                           {"a,2", 2},
                                           {"a,1", 2},
                                           {",1", 2},
                                           {"a,", 2}});
    RowTable t = section_for(csv, {"id", "n"}, settings);
    // Texts compare as unsigned bytes, so "Z" (0x5A) comes before "a" (0x61), "a" before "ab", and
    // "b" before the 0xC3 lead byte of "é". Within "a", "1" comes before "2", which comes before
    // null.
    EXPECT_EQ(t.rows, (std::vector<ReportRow>{key_row({"Z", "1"}, 2), key_row({"a", "1"}, 2), key_row({"a", "2"}, 2),
                                              key_row({"a", std::nullopt}, 2), key_row({"ab", "1"}, 2),
                                              key_row({"b", "1"}, 2), key_row({"\xC3\xA9", "1"}, 2),
                                              key_row({std::nullopt, "1"}, 2), key_row({std::nullopt, "2"}, 2)}));
    EXPECT_EQ(t.columns, (std::vector<std::string>{"id", "n", "count"}));
}

TEST(DuplicateSection, KeyTextsAreReportTexts) {
    EngineSettings settings = settings_with_key({"count"});
    settings.rules.trim = true;
    settings.rules.ignore_case = true;
    // With trim and ignore_case, "  AbC " and "abc" are one key reported as "abc". The quoted
    // "x""y" reads as x"y. The key column named "count" is not renamed, so the header repeats
    // "count".
    RowTable t = section_for("count,v\n  AbC ,1\nabc,2\n\"x\"\"y\",3\n\"x\"\"y\",4\n", {"count", "v"}, settings);
    EXPECT_EQ(t.columns, (std::vector<std::string>{"count", "count"}));
    EXPECT_EQ(t.rows, (std::vector<ReportRow>{key_row({"abc"}, 2), key_row({"x\"y"}, 2)}));
}

TEST(DuplicateSection, TheSameForEveryThreadCount) {
    EngineSettings settings = settings_with_key({"id"});
    settings.max_rows = 5;
    settings.parallel_insert_forced = true;
    // The thread count must change neither the rows nor the truncation.
    std::string csv = make_csv({.bytes = 200000, .dup_every = 9});
    RowTable one = section_for(csv, {"id", "name"}, settings, 1);
    EXPECT_TRUE(one.truncated);
    EXPECT_EQ(one.rows.size(), 5u);
    for (uint64_t threads : {2, 3, 8}) EXPECT_EQ(section_for(csv, {"id", "name"}, settings, threads), one);
}

TEST(DuplicateSection, EmptySectionStandsInWithoutRows) {
    EngineSettings settings = settings_with_key({"a", "count"});
    // The empty section is built from the key names alone, so no side or index is needed.
    RowTable t = build_empty_duplicate_section(settings.key);
    EXPECT_EQ(t.columns, (std::vector<std::string>{"a", "count", "count"}));
    EXPECT_TRUE(t.rows.empty());
    EXPECT_FALSE(t.truncated);
}

TEST(ReportRows, TextRowsCopyTextsAndKeepNulls) {
    Texts texts{"x", std::nullopt, ""};
    // A null stays a null cell and an empty string stays an empty text, so the two remain
    // distinct.
    auto row = build_text_report_row(texts);
    ASSERT_TRUE(row);
    EXPECT_EQ(*row, (ReportRow{ReportCell::text("x"), ReportCell::text(std::nullopt), ReportCell::text("")}));
    auto empty = build_text_report_row(Texts{});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST(ReportRows, KeyOrderComparesUnsignedBytesThenLength) {
    std::vector<TextRow> rows{
        {"a", "2"},    {"ab", "1"},         {"Z", "9"}, {std::nullopt, "1"},
        {"\xC3", "0"}, {"a", std::nullopt}, {"a", "1"}, {std::nullopt, std::nullopt},
        {"a", "1"},
    };
    std::vector<uint64_t> order(rows.size());
    for (uint64_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](uint64_t i, uint64_t j) { return compare_row_indices_by_key(rows, 2, i, j); });
    // Index 2 ("Z") comes first. Indices 6 and 8 are equal {"a","1"} rows and keep their input
    // order under stable_sort. Then come 0 {"a","2"}, 5 {"a",null}, 1 "ab", 4 "\xC3", 3 {null,"1"}
    // and 7 {null,null}.
    EXPECT_EQ(order, (std::vector<uint64_t>{2, 6, 8, 0, 5, 1, 4, 3, 7}));
    // Over one key column, "a"-rows tie and keep their order.
    std::stable_sort(order.begin(), order.end(),
                     [&](uint64_t i, uint64_t j) { return compare_row_indices_by_key(rows, 1, i, j); });
    EXPECT_EQ(order, (std::vector<uint64_t>{2, 6, 8, 0, 5, 1, 4, 3, 7}));
    // With zero key columns, neither row is ordered before the other, whichever way round they are
    // compared.
    EXPECT_FALSE(compare_row_indices_by_key(rows, 0, 2, 1));
    EXPECT_FALSE(compare_row_indices_by_key(rows, 0, 1, 2));
}

TEST(ReportRows, KeyOrderOutsideTheTableIsAnInternalFailure) {
    std::vector<TextRow> rows{{"a"}, {"b"}};
    ::testing::internal::CaptureStderr();
    // Row index 2 is past the end of the two-row table, and two key columns exceed the rows'
    // single field. The failure is both thrown and printed to stderr.
    EXPECT_THROW(compare_row_indices_by_key(rows, 1, 0, 2), InternalFailure);
    EXPECT_THROW(compare_row_indices_by_key(rows, 2, 0, 1), InternalFailure);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("error: internal: a row index outside its table"), std::string::npos);
}

}  // namespace
