// The plan of a comparison: in memory while a join fits the budget or the inputs
// are small, else split into parts; and the forced part count of QUORVEX_PARTS.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "cli/environment_switches.h"
#include "cli/memory_planner.h"
#include "engine/partitioned/part_hash.h"

using namespace quorvex;

namespace {

constexpr uint64_t kMiB = 1ull << 20;

struct PlanCase {
    const char* name;
    uint64_t rows_a, rows_b, bytes, budget;
    bool one_pass_allowed;
    std::optional<uint64_t> forced;
    uint64_t parts;
};

class ComparisonPlanTest : public ::testing::TestWithParam<PlanCase> {};

TEST_P(ComparisonPlanTest, PartsAsTheBudgetNeeds) {
    const PlanCase& c = GetParam();
    const ComparisonPlan plan = plan_comparison(c.rows_a, c.rows_b, c.bytes, c.budget, c.one_pass_allowed, c.forced);
    EXPECT_EQ(plan.parts, c.parts);
    EXPECT_EQ(plan.two_pass, (c.rows_a + c.rows_b) * 48);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ComparisonPlanTest,
    ::testing::Values(
        // 20M rows need 960 MB two-pass: a 2 GB budget holds them.
        PlanCase{"fits_two_pass", 10000000, 10000000, 2000 * kMiB, 2000 * kMiB, false, std::nullopt, 0},
        // One-pass: 480 MB for B's index and 160 MB for A's sweep.
        PlanCase{"fits_one_pass", 10000000, 10000000, 2000 * kMiB, 700 * kMiB, true, std::nullopt, 0},
        PlanCase{"one_pass_not_allowed", 10000000, 10000000, 2000 * kMiB, 700 * kMiB, false, std::nullopt, 3},
        // 300 MB budget: parts of at most 150 MB.
        PlanCase{"split", 10000000, 10000000, 2000 * kMiB, 300 * kMiB, true, std::nullopt, 7},
        PlanCase{"small_inputs_stay_in_memory", 1000000, 1000000, 63 * kMiB, 1 * kMiB, true, std::nullopt, 0},
        PlanCase{"forced", 10, 10, 100, 1ull << 40, true, 5, 5},
        PlanCase{"capped", 1ull << 40, 1ull << 40, 1ull << 46, 8 * kMiB, false, std::nullopt, 4096}),
    [](const ::testing::TestParamInfo<PlanCase>& info) { return std::string(info.param.name); });

TEST(ComparisonPlan, ABudgetTooSmallForPartsIsAWordedError) {
    ComparisonPlan plan;
    plan.parts = 3;
    plan.budget = 512;
    auto checked = check_partitioned_budget(plan);
    ASSERT_FALSE(checked);
    EXPECT_NE(checked.error().message.find("give --memory 8M or more"), std::string::npos);
    plan.budget = 4 * kMiB;
    EXPECT_TRUE(check_partitioned_budget(plan));
    plan.parts = 0;
    plan.budget = 1;
    EXPECT_TRUE(check_partitioned_budget(plan));
}

TEST(ComparisonPlan, RowsEstimatedFromTheFirstLines) {
    EXPECT_EQ(estimate_text_rows(0, ""), 0u);
    EXPECT_EQ(estimate_text_rows(1000, "abcd\nefgh\nij"), 200u);
    EXPECT_EQ(estimate_text_rows(1000, "no line end"), 1u);
}

TEST(ForcedParts, ReadAsACountWithinItsLimit) {
    EXPECT_EQ(parse_forced_parts(nullptr), std::nullopt);
    EXPECT_EQ(parse_forced_parts("7"), 7u);
    EXPECT_EQ(parse_forced_parts(" 2 "), 2u);
    EXPECT_EQ(parse_forced_parts("0"), std::nullopt);
    EXPECT_EQ(parse_forced_parts("4096"), 4096u);
    EXPECT_EQ(parse_forced_parts("4097"), std::nullopt);
    EXPECT_EQ(parse_forced_parts("x"), std::nullopt);
}

// Every machine sends a key to the same part: the part of a hash is its high
// bits scaled by the part count.
TEST(PartHash, PartsAreTheHighBitsScaled) {
    EXPECT_EQ(part_of_hash(0, 7), 0u);
    EXPECT_EQ(part_of_hash(~0ull, 7), 6u);
    EXPECT_EQ(part_of_hash(1ull << 63, 2), 1u);
    EXPECT_EQ(part_of_hash((1ull << 63) - 1, 2), 0u);
}

}  // namespace
