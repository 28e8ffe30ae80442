// The budget an engine plans with, less the decoded input text held in memory.
#include <gtest/gtest.h>

#include <cstdint>

#include "cli/memory_planner.h"

using namespace quorvex;

namespace {

TEST(EngineBudget, DecodedTextInMemoryComesOffTheBudget) {
    EXPECT_EQ(plan_engine_budget(400000, 0), 400000u);
    EXPECT_EQ(plan_engine_budget(400000, 150000), 250000u);
    EXPECT_EQ(plan_engine_budget(400000, 400000), 0u);
    EXPECT_EQ(plan_engine_budget(400000, 500000), 0u);  // never below nothing
    EXPECT_EQ(plan_engine_budget(UINT64_MAX, 1), UINT64_MAX - 1);
}

}  // namespace
