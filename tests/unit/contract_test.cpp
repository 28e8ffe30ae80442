/*
 * Checks how resolve_column_plan splits the columns of two headers, given the key, ignore and
 * optional compare settings of EngineSettings. Each case either expects an exact error message or
 * the compared, only-in-A and only-in-B lists. It then checks that build_contract_block keeps the
 * key names and the plan's three lists in order, followed by the two numbers it is given.
 */
#include <gtest/gtest.h>

#include "diff/column_plan.h"

using namespace quorvex;

namespace {

using Names = std::vector<std::string>;

TEST(ColumnPlan, Resolution) {
    struct Case {
        Names a, b, key, ignore;
        std::optional<Names> compare;
        std::string error;
        // These default to empty, so an error case can stop after the message.
        Names compared = {}, only_a = {}, only_b = {};
    };
    const std::vector<Case> cases = {
        {{"id", "x", "k1"},
         {"id", "x"},
         {"k1", "id", "k2"},
         {"zz"},
         std::nullopt,
         "B has no column k1. A and B have no column k2"},
        {{"id", "x"},
         {"id", "y"},
         {"id"},
         {"y", "q", "r"},
         std::nullopt,
         "ignore column(s) present in neither file: q, r"},
        {{"id", "x", "a"}, {"id", "x"}, {"id"}, {}, Names{"a", "zz"}, "B has no column a. A and B have no column zz"},
        {{"id", "x", "onlya", "y"},
         {"y", "onlyb", "x", "id"},
         {"id"},
         {"onlyb"},
         std::nullopt,
         "",
         {"x", "y"},
         {"onlya"},
         {"onlyb"}},
        {{"id", "a", "b"}, {"id", "a", "b"}, {"id"}, {}, Names{"b", "a", "a", "id"}, "", {"b", "a", "a"}},
        {{"id", "a", "b"}, {"id", "a", "b"}, {"id"}, {"a"}, Names{}, "--compare leaves nothing to compare: it names no column"},
        {{"id", "a", "b"}, {"id", "a", "b"}, {"id"}, {"a"}, std::nullopt, "", {"b"}},
    };
    for (const auto& c : cases) {
        EngineSettings s;
        s.key = c.key;
        s.ignore = c.ignore;
        s.compare = c.compare;
        // In the fourth case, compared follows A's column order {x, y}. The ignored onlyb still
        // appears in only_in_b. In the fifth case, an explicit compare list keeps its own order
        // and its duplicate "a", but the key "id" is dropped from it.
        auto plan = resolve_column_plan(c.a, c.b, s);
        if (!c.error.empty()) {
            // The expected message is streamed so a failing case can be told apart from the
            // others.
            ASSERT_FALSE(plan) << c.error;
            EXPECT_EQ(plan.error().message, c.error);
            continue;
        }
        ASSERT_TRUE(plan) << plan.error().message;
        EXPECT_EQ(plan->compared, c.compared);
        EXPECT_EQ(plan->only_in_a, c.only_a);
        EXPECT_EQ(plan->only_in_b, c.only_b);
    }
    // Compared, only-in-A and only-in-B, in the order the resolution checks read them back.
    ColumnPlan plan{{"x"}, {"a"}, {"b"}};
    ContractBlock block = build_contract_block({"id"}, plan, 3, 4);
    EXPECT_EQ(block, (ContractBlock{{"id"}, {"x"}, {"a"}, {"b"}, 3, 4}));
}

}  // namespace
