/*
 * Tests the number helpers: integers written with comma groups, doubles in plain fixed notation
 * with the fewest digits, the shortest-digit buffer matched against std::to_chars over many chosen
 * and random doubles, and strict decimal parsing of unsigned integers and doubles.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <random>

#include "base/numbers.h"

using namespace quorvex;

TEST(Numbers, GroupedIntegers) {
    // INT64_MIN is listed because its magnitude is one more than INT64_MAX, so it cannot be
    // written by first making it positive in an int64_t.
    const std::vector<std::pair<int64_t, std::string>> cases = {
        {0, "0"},          {999, "999"},
        {1000, "1,000"},   {1234567, "1,234,567"},
        {-1234, "-1,234"}, {INT64_MIN, "-9,223,372,036,854,775,808"}};
    for (const auto& [v, want] : cases) EXPECT_EQ(format_grouped_integer(v), want);
    EXPECT_EQ(format_grouped_unsigned(UINT64_MAX), "18,446,744,073,709,551,615");
}

TEST(Numbers, ShortestFixed) {
    // Fixed notation never switches to an exponent, as 1e-7 and 1e21 show, and negative zero keeps
    // its sign.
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

// The shortest digits as the standard library finds them: "d.ddde±x" split into
// digits (no point, no trailing zeros) and the decimal exponent.
std::pair<std::string, int> library_shortest_digits(double magnitude) {
    char buffer[64];
    // With a format and no precision, std::to_chars writes the shortest digits that read back as
    // the same double.
    auto r = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
    std::string text(buffer, r.ptr);
    const size_t e = text.find('e');
    std::string digits;
    for (size_t i = 0; i < e; ++i)
        if (text[i] != '.') digits += text[i];
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    // The point counts the digits before the decimal point: 1234.5 prints as 1.2345e+03, which
    // gives digits 12345 and point 3 + 1 = 4.
    return {digits, std::stoi(text.substr(e + 1)) + 1};
}

// Values with few decimals take a shortcut; every value, near the shortcut's
// limits or far from them, must still get the library's shortest digits.
TEST(Numbers, ShortestDigitsAgreeWithTheLibrary) {
    std::vector<double> values = {1.0, 0.1, 0.3, 0.1 + 0.2, 1e15, 1e15 - 1, 999999999999999.9, 99999999999999.99,
                                  9007199254740993.0, 5e-324, 1.7976931348623157e308, 123456.789, 0.00000001,
                                  0.000000015, 1200.0, 120000000000000.0, 737343.25, 1167214.571, 2.5e-9};
    std::mt19937_64 random(7);
    for (int i = 0; i < 200000; ++i) {
        // n / 10^d for every d the shortcut tries and beyond it, n of any size up to 10^17.
        const int d = static_cast<int>(random() % 12);
        // The bit width is drawn first, so small and large n turn up about equally often instead
        // of nearly all lying near the top of the range.
        const uint64_t n = random() % (uint64_t{1} << (1 + random() % 57));
        values.push_back(static_cast<double>(n) / std::pow(10.0, d));
        // Neighbours of such values, and doubles of any bit pattern.
        values.push_back(std::nextafter(values.back(), 1e300));
        uint64_t bits = random();
        double any;
        std::memcpy(&any, &bits, 8);
        // Random bit patterns can be NaN or infinite; only finite ones are kept.
        if (std::isfinite(any)) values.push_back(any);
    }
    for (double v : values) {
        if (v == 0 || !std::isfinite(v)) continue;
        const ShortestDigitBuffer got = shortest_digit_buffer(v);
        // The library gets the magnitude, so its text has no minus sign; the sign is checked on
        // its own below.
        const auto [digits, point] = library_shortest_digits(std::fabs(v));
        ASSERT_EQ(std::string(got.digits, static_cast<size_t>(got.count)), digits) << v;
        ASSERT_EQ(got.point, point) << v;
        ASSERT_EQ(got.negative, std::signbit(v)) << v;
    }
}

TEST(Numbers, UnsignedDecimal) {
    EXPECT_EQ(parse_u64_decimal("+8"), 8u);
    EXPECT_EQ(parse_u64_decimal("18446744073709551615"), UINT64_MAX);
    // Only digits with an optional plus are taken, and one past UINT64_MAX fails rather than
    // wrapping.
    for (const char* bad : {"", "+", "-8", "8x", " 8", "18446744073709551616", "1_000"})
        EXPECT_FALSE(parse_u64_decimal(bad)) << bad;
}

TEST(Numbers, FloatDecimal) {
    EXPECT_EQ(parse_f64_decimal("1e-3"), 0.001);
    EXPECT_EQ(parse_f64_decimal("-0.5"), -0.5);
    EXPECT_EQ(parse_f64_decimal("5."), 5.0);
    EXPECT_EQ(parse_f64_decimal(".5"), 0.5);
    EXPECT_TRUE(std::isinf(*parse_f64_decimal("Infinity")));
    // A decimal too large for a double becomes infinity instead of failing.
    EXPECT_TRUE(std::isinf(*parse_f64_decimal("1e400")));
    EXPECT_TRUE(std::isnan(*parse_f64_decimal("NaN")));
    for (const char* bad : {"", ".", "abc", "1e", "e5", " 1", "1 ", "0x10", "1.2.3", "+-1"})
        EXPECT_FALSE(parse_f64_decimal(bad)) << bad;
}
