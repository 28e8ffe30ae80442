#include <gtest/gtest.h>

#include <cmath>

#include "base/numbers.h"

using namespace quorvex;

TEST(Numbers, GroupedIntegers) {
    const std::vector<std::pair<int64_t, std::string>> cases = {
        {0, "0"},          {999, "999"},
        {1000, "1,000"},   {1234567, "1,234,567"},
        {-1234, "-1,234"}, {INT64_MIN, "-9,223,372,036,854,775,808"}};
    for (const auto& [v, want] : cases) EXPECT_EQ(format_grouped_integer(v), want);
    EXPECT_EQ(format_grouped_unsigned(UINT64_MAX), "18,446,744,073,709,551,615");
}

TEST(Numbers, ShortestFixed) {
    const std::vector<std::pair<double, std::string>> cases = {{0.0, "0"},
                                                               {2.0, "2"},
                                                               {0.5, "0.5"},
                                                               {1.234, "1.234"},
                                                               {-0.5, "-0.5"},
                                                               {1e-7, "0.0000001"},
                                                               {1e21, "1000000000000000000000"},
                                                               {0.1 + 0.2, "0.30000000000000004"},
                                                               {-0.0, "-0"},
                                                               {123456.789, "123456.789"}};
    for (const auto& [v, want] : cases) EXPECT_EQ(format_shortest_fixed(v), want) << v;
}

TEST(Numbers, UnsignedDecimal) {
    EXPECT_EQ(parse_u64_decimal("+8"), 8u);
    EXPECT_EQ(parse_u64_decimal("18446744073709551615"), UINT64_MAX);
    for (const char* bad : {"", "+", "-8", "8x", " 8", "18446744073709551616", "1_000"})
        EXPECT_FALSE(parse_u64_decimal(bad)) << bad;
}

TEST(Numbers, FloatDecimal) {
    EXPECT_EQ(parse_f64_decimal("1e-3"), 0.001);
    EXPECT_EQ(parse_f64_decimal("-0.5"), -0.5);
    EXPECT_EQ(parse_f64_decimal("5."), 5.0);
    EXPECT_EQ(parse_f64_decimal(".5"), 0.5);
    EXPECT_TRUE(std::isinf(*parse_f64_decimal("Infinity")));
    EXPECT_TRUE(std::isinf(*parse_f64_decimal("1e400")));
    EXPECT_TRUE(std::isnan(*parse_f64_decimal("NaN")));
    for (const char* bad : {"", ".", "abc", "1e", "e5", " 1", "1 ", "0x10", "1.2.3", "+-1"})
        EXPECT_FALSE(parse_f64_decimal(bad)) << bad;
}
