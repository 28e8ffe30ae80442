// Numbers compared by value: the numeric test, tolerances and trimming to nothing.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/value_rules.h"

namespace quorvex {
namespace {

// The defaults give a rule that compares by value with no tolerance; a plain {} rule, as the cases
// show, compares the text as written.
NumberRule by_value(double abs_tolerance = 0, double rel_tolerance = 0) {
    return NumberRule{true, abs_tolerance, rel_tolerance};
}

// Normalises both cells as the engines do, then compares them under the rule.
bool equal_after(const char* a, const char* b, const ValueRules& rules, const NumberRule& rule) {
    Cell na = normalize_cell_bytes(a, rules), nb = normalize_cell_bytes(b, rules);
    // The views point into na and nb, which outlive the comparison.
    std::optional<std::string_view> va, vb;
    if (na) va = *na;
    if (nb) vb = *nb;
    return compared_cells_equal(va, vb, rule);
}

TEST(NumericRules, PairsCompareByValueOnlyWhenAsked) {
    struct Case {
        const char* a;
        const char* b;
        bool trim;
        NumberRule rule;
        bool equal;
    };
    // Worked relative case: 100 and 101 differ by 1, and R = 0.01 allows 0.01 × 101 = 1.01, so
    // they match, while R = 0.0098 allows only 0.9898. Against 0, R = 0.5 allows 0.5 × 0.0001 =
    // 0.00005, short of the gap, so only the absolute 0.0001 joins 0 and 0.0001. Differently
    // written NaN or infinity never match, even with a tolerance.
    const Case cases[] = {
        {"12.50", "12.5", false, {}, false},
        {"12.50", "12.5", false, by_value(), true},
        {"1.0", "1", false, by_value(), true},
        {"1e3", "1000", false, by_value(), true},
        {"-0", "0", false, by_value(), true},
        {"+1", "1", false, by_value(), true},
        {"+1", "1", false, {}, false},
        {" 1", "1", false, {}, false},
        {" 1", "1", true, {}, true},
        {" 1", "1", false, by_value(), true},
        {" 1", "1", true, by_value(), true},
        {"abc", "abc", false, by_value(), true},
        {"abc", "ABC", false, by_value(), false},
        {"1", "one", false, by_value(1), false},
        {"nan", "nan", false, by_value(), true},
        {"nan", "NaN", false, by_value(1), false},
        {"inf", "infinity", false, by_value(1), false},
        {"1e999", "2e999", false, by_value(1), false},
        // An absolute tolerance: at its edge and past it.
        {"1", "1.0001", false, by_value(0.0001), true},
        {"1", "1.0001", false, by_value(0.00005), false},
        {"1", "1.0001", false, by_value(0.001), true},
        // A relative tolerance: |a - b| <= R * max(|a|, |b|).
        {"1", "1.0001", false, by_value(0, 0.0001), true},
        {"1", "1.0001", false, by_value(0, 0.00009), false},
        {"-1", "-1.0001", false, by_value(0, 0.0001), true},
        {"100", "101", false, by_value(0, 0.01), true},
        {"100", "101", false, by_value(0, 0.0098), false},
        {"0", "0.0001", false, by_value(0, 0.5), false},
        {"0", "0.0001", false, by_value(0.0001, 0.5), true},
    };
    for (const Case& c : cases) {
        // Fresh rules for each case, with only the trim flag taken from the case.
        ValueRules rules;
        rules.trim = c.trim;
        EXPECT_EQ(equal_after(c.a, c.b, rules, c.rule), c.equal)
            << c.a << " / " << c.b << (c.trim ? " trimmed" : "") << " by value " << c.rule.by_value << " abs "
            << c.rule.abs_tolerance << " rel " << c.rule.rel_tolerance;
    }
}

TEST(NumericRules, AValueThatTrimsToNothingReadsAsAnEmptyField) {
    ValueRules trim;
    trim.trim = true;
    // With trimming, an all-blank cell becomes no value at all rather than an empty string;
    // without it, the blank is kept.
    EXPECT_EQ(normalize_cell_bytes("   ", trim), std::nullopt);
    EXPECT_EQ(normalize_owned_cell(std::string(" \t"), trim), std::nullopt);
    EXPECT_TRUE(equal_after(" ", "", trim, {}));
    ValueRules plain;
    EXPECT_EQ(normalize_cell_bytes(" ", plain), std::optional<std::string>(" "));
}

TEST(NumericRules, ResolvesOneRulePerComparedColumn) {
    ValueRules rules;
    rules.tolerance = 0.5;
    rules.column_tolerances = {{"price", 0.01}, {"qty", 0}};
    rules.column_rel_tolerances = {{"rate", 0.001}};
    // Each compared column gets one rule from the global tolerance and its own absolute and
    // relative tolerances.
    resolve_number_rules(rules, {"name", "price", "qty", "rate"});
    ASSERT_EQ(rules.by_column.size(), 4u);
    EXPECT_EQ(rules.number_rule(0), (NumberRule{true, 0.5, 0}));
    EXPECT_EQ(rules.number_rule(1), (NumberRule{true, 0.01, 0}));
    // An explicit absolute tolerance of 0 turns value comparison off for qty while numeric is
    // unset, whereas rate keeps the global 0.5 and adds its own 0.001.
    EXPECT_EQ(rules.number_rule(2), (NumberRule{false, 0, 0}));
    EXPECT_EQ(rules.number_rule(3), (NumberRule{true, 0.5, 0.001}));

    ValueRules numeric;
    numeric.numeric = true;
    numeric.column_tolerances = {{"qty", 0}};
    resolve_number_rules(numeric, {"qty"});
    // With numeric set, the same 0 still compares by value, only with no tolerance.
    EXPECT_EQ(numeric.number_rule(0), (NumberRule{true, 0, 0}));
    // Numbers by value leave keys raw; cells are not.
    EXPECT_TRUE(numeric.raw_keys());
    // Cells compared by value are no longer raw bytes, while default rules leave them raw.
    EXPECT_FALSE(numeric.raw_bytes());
    EXPECT_TRUE(ValueRules{}.raw_bytes());
}

TEST(NumericRules, NumberGapIsTheAbsoluteDifferenceOfTwoNumbers) {
    EXPECT_TRUE(number_gap("12.50", "12.5").both_numbers);
    EXPECT_EQ(number_gap("12.50", "12.5").gap, 0);
    // The gap is the absolute difference, |1 - 3.5| = 2.5; both_numbers is false when either cell
    // is missing or not a number.
    EXPECT_EQ(number_gap("1", "3.5").gap, 2.5);
    EXPECT_FALSE(number_gap("1", "x").both_numbers);
    EXPECT_FALSE(number_gap(std::nullopt, "1").both_numbers);
}

}  // namespace
}  // namespace quorvex
