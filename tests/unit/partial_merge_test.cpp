// The merge of partial results: parts that split the keys give back the result of
// one run over all the rows.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "diff/partial_merge.h"

using namespace quorvex;

namespace {

// Each cell may be null, giving a null text cell.
ReportRow text_row(std::vector<std::optional<std::string>> cells) {
    ReportRow row;
    for (auto& cell : cells) row.push_back(ReportCell::text(std::move(cell)));
    return row;
}

// A changed row is its key cell plus one changes cell whose single change is a<key> to b<key> at
// column 0.
ReportRow changed_row(const std::string& key) {
    ReportRow row = text_row({key});
    row.push_back(ReportCell::changes({ChangedCell{"a" + key, "b" + key, 0}}));
    return row;
}

ReportRow dup_row(const std::optional<std::string>& key, int64_t count) {
    ReportRow row = text_row({key});
    row.push_back(ReportCell::count(count));
    return row;
}

// Keys are the first cell of each row, a null one shown as "<null>".
std::vector<std::string> keys_of(const RowTable& table) {
    std::vector<std::string> keys;
    for (const ReportRow& row : table.rows) keys.push_back(row[0].as_text().value_or("<null>"));
    return keys;
}

// One part's result: the sections given (already in their order and cut), counts
// from them.
struct PartPlan {
    // Key lists must already be in key order, as one part would hand them over; max_rows is the
    // part's own cut, which may differ from the merge's.
    std::vector<std::string> changed, added, removed;
    std::vector<std::pair<std::optional<std::string>, int64_t>> dup_a;
    uint64_t max_rows = 100;
    bool exporting = false;
};

// Builds one part's result with a fixed contract: key id, compared column v, whose stats count the
// changed rows, 1 blanked and 2 filled. Rows past max_rows go to the export list when exporting
// and the section has one; otherwise the section is only marked truncated.
EngineResult make_part(const PartPlan& plan) {
    EngineResult r;
    r.contract.key = {"id"};
    r.contract.compared = {"v"};
    r.columns = {ColumnStats{"v", plan.changed.size(), 1, 2, {}}};
    r.changed.columns = {"id"};
    r.added.columns = r.removed.columns = {"id", "v"};
    r.not_compared = {NotComparedColumn{"email", true, false, ""}};
    r.changed.extra = r.removed.extra = {"email"};
    r.dup_a.columns = r.dup_b.columns = {"id", "count"};
    ExportRows exports;
    auto place = [&](const std::vector<std::string>& keys, RowTable& table, std::vector<ReportRow>* more,
                     bool is_changed) {
        for (const std::string& key : keys) {
            ReportRow row = is_changed ? changed_row(key) : text_row({key, "v" + key});
            if (table.rows.size() < plan.max_rows)
                table.rows.push_back(std::move(row));
            else if (more != nullptr && plan.exporting)
                more->push_back(std::move(row));
            else
                table.truncated = true;
        }
        // A section longer than max_rows is marked truncated even when its extra rows went to the
        // export list: with max_rows 2, added {b, d, f} keeps b and d, sends f to more_added and
        // is still truncated.
        if (keys.size() > plan.max_rows) table.truncated = true;
    };
    place(plan.changed, r.changed, nullptr, true);
    place(plan.added, r.added, &exports.more_added, false);
    place(plan.removed, r.removed, &exports.more_removed, false);
    // Duplicate rows have no export list: those past max_rows are dropped and only the flag tells.
    for (const auto& [key, count] : plan.dup_a)
        if (r.dup_a.rows.size() < plan.max_rows) r.dup_a.rows.push_back(dup_row(key, count));
    r.dup_a.truncated = plan.dup_a.size() > plan.max_rows;
    if (plan.exporting) {
        for (const std::string& key : plan.changed) {
            exports.changed_a.push_back({key, "a" + key});
            exports.changed_b.push_back({key, "b" + key});
            // The column that changed: the key's letter's place in the alphabet.
            exports.changed_columns.columns.push_back(static_cast<uint32_t>(key[0] - 'a'));
            // Each part's starts get the end offset of each row's columns with no leading zero, so
            // a part with two changed rows gives {1, 2}; the merged list checked below begins with
            // 0.
            exports.changed_columns.starts.push_back(exports.changed_columns.columns.size());
        }
        r.exports = std::move(exports);
    }
    // Every part counts 10 A rows and 11 B rows, so the merged counts must be 10 and 11 times the
    // number of parts.
    r.counts.a_rows = 10;
    r.counts.b_rows = 11;
    r.counts.changed = plan.changed.size();
    r.counts.added = plan.added.size();
    r.counts.removed = plan.removed.size();
    r.counts.a_dup_keys = plan.dup_a.size();
    return r;
}

// The expected keys of each merged section and its truncated flag; max_rows is the cut the merge
// applies.
struct MergeCase {
    const char* name;
    std::vector<PartPlan> parts;
    uint64_t max_rows;
    std::vector<std::string> changed, added, removed, dup_a;
    bool changed_cut, added_cut, dup_cut;
};

class PartialMergeTest : public ::testing::TestWithParam<MergeCase> {};

// Beside the section keys it checks that counts and column stats are summed over the parts, and
// that the column lists and not-compared columns come from the parts unchanged.
TEST_P(PartialMergeTest, SectionsMergeInKeyOrderAndCut) {
    const MergeCase& c = GetParam();
    std::vector<EngineResult> parts;
    for (const PartPlan& plan : c.parts) parts.push_back(make_part(plan));
    auto merged = merge_partial_results(std::move(parts), c.max_rows);
    ASSERT_TRUE(merged) << merged.error().message;
    EXPECT_EQ(keys_of(merged->changed), c.changed);
    EXPECT_EQ(keys_of(merged->added), c.added);
    EXPECT_EQ(keys_of(merged->removed), c.removed);
    EXPECT_EQ(keys_of(merged->dup_a), c.dup_a);
    EXPECT_EQ(merged->changed.truncated, c.changed_cut);
    EXPECT_EQ(merged->added.truncated, c.added_cut);
    EXPECT_EQ(merged->dup_a.truncated, c.dup_cut);
    EXPECT_EQ(merged->counts.a_rows, 10 * c.parts.size());
    EXPECT_EQ(merged->counts.b_rows, 11 * c.parts.size());
    uint64_t changed = 0;
    for (const PartPlan& plan : c.parts) changed += plan.changed.size();
    EXPECT_EQ(merged->counts.changed, changed);
    ASSERT_EQ(merged->columns.size(), 1u);
    EXPECT_EQ(merged->columns[0].changed, changed);
    // Each part reports 1 blanked and 2 filled, so three parts give 3 and 6.
    EXPECT_EQ(merged->columns[0].blanked, c.parts.size());
    EXPECT_EQ(merged->columns[0].filled, 2 * c.parts.size());
    EXPECT_EQ(merged->dup_a.columns, (std::vector<std::string>{"id", "count"}));
    // The columns the rows show but do not compare are the parts' own.
    EXPECT_EQ(merged->not_compared, (std::vector<NotComparedColumn>{{"email", true, false, ""}}));
    // Only changed and removed carry extra columns in make_part, so added must stay without them
    // after the merge.
    EXPECT_EQ(merged->changed.extra, (std::vector<std::string>{"email"}));
    EXPECT_EQ(merged->removed.extra, (std::vector<std::string>{"email"}));
    EXPECT_TRUE(merged->added.extra.empty());
}

// In "interleaved", changed {b, e} and {a, c} merge to a, b, c, e; in "duplicates", counts 7, 5
// and then the count 2 ties ordered by key, with the null key cut as fifth of four.
INSTANTIATE_TEST_SUITE_P(
    Cases, PartialMergeTest,
    ::testing::Values(
        MergeCase{"one_part",
                  {PartPlan{{"b", "d"}, {"a"}, {}, {{"x", 3}}}},
                  5,
                  {"b", "d"},
                  {"a"},
                  {},
                  {"x"},
                  false,
                  false,
                  false},
        MergeCase{"interleaved",
                  {PartPlan{{"b", "e"}, {"a", "f"}, {"c"}, {{"k", 2}}}, PartPlan{{"a", "c"}, {"b"}, {"d", "e"}, {}}},
                  10,
                  {"a", "b", "c", "e"},
                  {"a", "b", "f"},
                  {"c", "d", "e"},
                  {"k"},
                  false,
                  false,
                  false},
        // Each part cut to two rows: the merge keeps the smallest two of what they hold.
        MergeCase{"cut_across_parts",
                  {PartPlan{{"c", "d", "e"}, {"m", "n"}, {}, {}, 2}, PartPlan{{"a", "f"}, {"l"}, {}, {}, 2}},
                  2,
                  {"a", "c"},
                  {"l", "m"},
                  {},
                  {},
                  true,
                  true,
                  false},
        // Sections of exactly max_rows in each part: merged they are more, so cut.
        MergeCase{"cut_only_when_merged",
                  {PartPlan{{"b"}, {}, {}, {}, 1}, PartPlan{{"a"}, {}, {}, {}, 1}},
                  1,
                  {"a"},
                  {},
                  {},
                  {},
                  true,
                  false,
                  false},
        // Duplicate keys by count (largest first), then key; a null key last among equal counts.
        MergeCase{
            "duplicates",
            {PartPlan{{}, {}, {}, {{"q", 5}, {std::nullopt, 2}, {"z", 2}}}, PartPlan{{}, {}, {}, {{"r", 7}, {"a", 2}}}},
            4,
            {},
            {},
            {},
            {"r", "q", "a", "z"},
            false,
            false,
            true},
        MergeCase{"empty_parts", {PartPlan{}, PartPlan{{"a"}}, PartPlan{}}, 3, {"a"}, {}, {}, {}, false, false, false}),
    [](const ::testing::TestParamInfo<MergeCase>& info) { return std::string(info.param.name); });

// Both parts cut at two rows and export. The merged tables keep the smallest two keys of all
// parts, and every other row of every part moves to the export lists in key order. Changed rows
// have no more list, so changed_a and changed_b must hold all four changed keys.
TEST(PartialMerge, ExportRowsHoldEveryRowInKeyOrder) {
    std::vector<EngineResult> parts;
    parts.push_back(make_part(PartPlan{{"c", "e"}, {"b", "d", "f"}, {"y"}, {}, 2, true}));
    parts.push_back(make_part(PartPlan{{"a", "d"}, {"a", "c"}, {"x", "z"}, {}, 2, true}));
    auto merged = merge_partial_results(std::move(parts), 2);
    ASSERT_TRUE(merged) << merged.error().message;
    ASSERT_TRUE(merged->exports.has_value());
    EXPECT_EQ(keys_of(merged->added), (std::vector<std::string>{"a", "b"}));
    // Wrapped in a RowTable only to reuse keys_of.
    RowTable more_added{{}, merged->exports->more_added, false};
    EXPECT_EQ(keys_of(more_added), (std::vector<std::string>{"c", "d", "f"}));
    RowTable more_removed{{}, merged->exports->more_removed, false};
    EXPECT_EQ(keys_of(merged->removed), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(keys_of(more_removed), (std::vector<std::string>{"z"}));
    EXPECT_EQ(keys_of(merged->changed), (std::vector<std::string>{"a", "c"}));
    std::vector<TextRow> want_a = {{"a", "aa"}, {"c", "ac"}, {"d", "ad"}, {"e", "ae"}};
    std::vector<TextRow> want_b = {{"a", "ba"}, {"c", "bc"}, {"d", "bd"}, {"e", "be"}};
    EXPECT_EQ(merged->exports->changed_a, want_a);
    EXPECT_EQ(merged->exports->changed_b, want_b);
    // One starts entry per changed row plus the leading 0, and each row changed exactly one
    // column.
    EXPECT_EQ(merged->exports->changed_columns.starts, (std::vector<uint64_t>{0, 1, 2, 3, 4}));
    // The columns follow the key letters a, c, d and e after the merge sorts the rows by key.
    EXPECT_EQ(merged->exports->changed_columns.columns, (std::vector<uint32_t>{0, 2, 3, 4}));
    EXPECT_TRUE(merged->added.truncated);
}

}  // namespace
