#include "base/numbers.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <type_traits>

namespace quorvex {

std::optional<uint64_t> parse_u64_decimal(std::string_view text) {
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        if (__builtin_mul_overflow(value, 10u, &value)) return std::nullopt;
        if (__builtin_add_overflow(value, static_cast<uint64_t>(c - '0'), &value)) return std::nullopt;
    }
    return value;
}

namespace {
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != b[i]) return false;
    }
    return true;
}
}  // namespace

std::optional<double> parse_f64_decimal(std::string_view text) {
    std::string_view body = text;
    bool negative = false;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    if (iequals(body, "inf") || iequals(body, "infinity")) return negative ? -HUGE_VAL : HUGE_VAL;
    if (iequals(body, "nan")) return std::nan("");
    // Validate the grammar ourselves; strtod accepts more (hex, blanks).
    size_t i = 0, digits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
    }
    if (digits == 0) return std::nullopt;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
        size_t exp_digits = 0;
        while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++exp_digits;
        if (exp_digits == 0) return std::nullopt;
    }
    if (i != body.size()) return std::nullopt;
    std::string copy(body);
    double value = std::strtod(copy.c_str(), nullptr);  // overflow gives inf, as wanted
    return negative ? -value : value;
}

ShortestDigits shortest_digits(double value) {
    const ShortestDigitBuffer d = shortest_digit_buffer(value);
    return ShortestDigits{d.negative, std::string(d.digits, static_cast<size_t>(d.count)), d.point};
}

namespace {

constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};

// Values written with few decimals (amounts, measures) without the general
// search: when n / 10^d, for n below 10^15, rounds to the value, n's digits are
// its shortest. At that size one unit in the last place is under a quarter of
// 10^-d, so no other multiple of 10^-d reads back to the value, and the first d
// that reads back leaves none with fewer decimals either.
bool few_decimal_digits(double magnitude, ShortestDigitBuffer& out) {
    constexpr double kLimit = 1e15;
    if (!(magnitude < kLimit)) return false;
    for (int d = 0; d < static_cast<int>(std::size(kPowersOfTen)); ++d) {
        const double scaled = magnitude * kPowersOfTen[d];
        if (scaled >= kLimit) return false;
        // Rounded to the nearest integer (exact: below 2^50, 0.5 is a multiple of the spacing).
        const auto n = static_cast<double>(static_cast<uint64_t>(scaled + 0.5));
        // A cheap test before the division: a value that reads back lies within
        // a few units in the last place of n.
        if (n == 0 || std::fabs(scaled - n) > scaled * 1e-15 || n / kPowersOfTen[d] != magnitude) continue;
        char* end = out.digits + sizeof out.digits;
        const char* first = write_decimal_digits(end, static_cast<uint64_t>(n));
        const int count = static_cast<int>(end - first);
        out.point = count - d;
        while (end - first > 1 && end[-1] == '0') --end;  // an integer's trailing zeros
        out.count = static_cast<int>(end - first);
        std::memmove(out.digits, first, static_cast<size_t>(out.count));
        return true;
    }
    return false;
}

template <class F>
ShortestDigitBuffer shortest_digit_buffer_of(F value) {
    ShortestDigitBuffer out;
    out.negative = std::signbit(value);
    F magnitude = std::fabs(value);
    if (magnitude == 0) {
        out.digits[0] = '0';
        out.count = 1;
        out.point = 1;
        return out;
    }
    if constexpr (std::is_same_v<F, double>) {
        if (few_decimal_digits(magnitude, out)) return out;
    }
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
    const char* p = buffer;
    const char* end = result.ptr;
    while (p < end && *p != 'e') {
        if (*p != '.' && out.count < static_cast<int>(sizeof out.digits)) out.digits[out.count++] = *p;
        ++p;
    }
    int exponent = 0;
    if (p < end) std::from_chars(p + 1 + (p[1] == '+'), end, exponent);
    while (out.count > 1 && out.digits[out.count - 1] == '0') --out.count;
    out.point = exponent + 1;
    return out;
}
}  // namespace

ShortestDigitBuffer shortest_digit_buffer(double value) { return shortest_digit_buffer_of(value); }
ShortestDigitBuffer shortest_digit_buffer(float value) { return shortest_digit_buffer_of(value); }

std::string format_shortest_fixed(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    ShortestDigits d = shortest_digits(value);
    std::string out = d.negative ? "-" : "";
    int n = static_cast<int>(d.digits.size());
    if (d.point <= 0) {
        out += "0.";
        out.append(static_cast<size_t>(-d.point), '0');
        out += d.digits;
    } else if (d.point >= n) {
        out += d.digits;
        out.append(static_cast<size_t>(d.point - n), '0');
    } else {
        out += d.digits.substr(0, static_cast<size_t>(d.point));
        out += '.';
        out += d.digits.substr(static_cast<size_t>(d.point));
    }
    return out;
}

std::string format_grouped_unsigned(uint64_t value) {
    std::string digits = std::to_string(value);
    std::string out;
    out.reserve(digits.size() + digits.size() / 3);
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string format_grouped_integer(int64_t value) {
    if (value < 0) return "-" + format_grouped_unsigned(0 - static_cast<uint64_t>(value));
    return format_grouped_unsigned(static_cast<uint64_t>(value));
}

}  // namespace quorvex
