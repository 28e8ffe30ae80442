// What the plan weighs for a Parquet side: its rows and its decoded cells, from a
// sample of its first rows; a big Parquet side is compared in parts, a small one
// in memory.
#include <gtest/gtest.h>

#include "cli/memory_planner.h"

using namespace quorvex;

namespace {

constexpr uint64_t kMiB = 1ull << 20;

TEST(ParquetSideNeed, SampleMeanRowTimesRows) {
    // 100 sampled rows of 3 cells holding 1,700 bytes: 20 bytes a row with the cells' lengths.
    const ParquetSideNeed need = estimate_parquet_need(1000000, 100, 1700, 3);
    EXPECT_EQ(need.rows, 1000000u);
    EXPECT_EQ(need.decoded, 20000000u);
    EXPECT_EQ(estimate_parquet_need(0, 0, 0, 3).decoded, 0u);
    // No sampled row (a file of empty row groups first): a byte a cell.
    EXPECT_EQ(estimate_parquet_need(10, 0, 0, 4).decoded, 40u);
    EXPECT_EQ(estimate_parquet_need(UINT64_MAX, 1, 100, 1).decoded, UINT64_MAX);
}

TEST(ParquetSideNeed, DecodedCellsCountAgainstTheBudget) {
    // 2M + 2M rows need 192 MB of index; with 800 MB of decoded cells they pass a 512 MB budget.
    const ComparisonPlan text = plan_comparison(2000000, 2000000, 800 * kMiB, 512 * kMiB, false, std::nullopt);
    EXPECT_EQ(text.parts, 0u);
    const ComparisonPlan parquet =
        plan_comparison(2000000, 2000000, 800 * kMiB, 512 * kMiB, false, std::nullopt, 800 * kMiB);
    EXPECT_EQ(parquet.two_pass, 4000000u * 48 + 800 * kMiB);
    EXPECT_EQ(parquet.parts, parquet.two_pass / (256 * kMiB) + 1);
}

}  // namespace
