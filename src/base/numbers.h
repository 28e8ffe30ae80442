// Number texts: strict decimal parsing and the shortest round-trip forms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvex {

// One optional leading '+', then one or more ASCII digits, no overflow.
std::optional<uint64_t> parse_u64_decimal(std::string_view text);
// A decimal 64-bit float: optional sign, digits with an optional point (at least
// one digit), an optional exponent; or inf, infinity, nan in any letter case.
// No blanks anywhere.
std::optional<double> parse_f64_decimal(std::string_view text);

// The shortest decimal digits that read back to `value` (finite, not zero):
// value = 0.d1d2d3... × 10^point, i.e. `point` digits stand before the decimal point.
struct ShortestDigits {
    bool negative = false;
    std::string digits;  // no leading or trailing zeros; "0" for zero
    int point = 0;       // decimal exponent: value = 0.digits × 10^point
};
ShortestDigits shortest_digits(double value);

// The same digits without allocating, for hot loops; `count` digits in `digits`.
// The float overload gives the shortest digits that read back to the same 32-bit value.
struct ShortestDigitBuffer {
    bool negative = false;
    int count = 0;
    int point = 0;  // value = 0.digits × 10^point
    char digits[24] = {};
};
ShortestDigitBuffer shortest_digit_buffer(double value);
ShortestDigitBuffer shortest_digit_buffer(float value);

// The shortest form in plain positional notation, never an exponent:
// 2, 0.5, 1.234, -0.5, 0.0000001, 1e21 as 1000000000000000000000; inf, NaN as such.
std::string format_shortest_fixed(double value);

// "00" to "99", two bytes each.
inline constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes the decimal digits of v so that they end just before `end`; returns
// where they start.
inline char* write_decimal_digits(char* end, uint64_t v) {
    while (v >= 100) {
        const unsigned pair = static_cast<unsigned>(v % 100) * 2;
        v /= 100;
        *--end = kDigitPairs[pair + 1];
        *--end = kDigitPairs[pair];
    }
    if (v >= 10) {
        const unsigned pair = static_cast<unsigned>(v) * 2;
        *--end = kDigitPairs[pair + 1];
        *--end = kDigitPairs[pair];
    } else {
        *--end = static_cast<char>('0' + v);
    }
    return end;
}

// Decimal with ',' between groups of three digits: 1234567 -> 1,234,567.
std::string format_grouped_integer(int64_t value);
std::string format_grouped_unsigned(uint64_t value);

}  // namespace quorvex
