/*
 * Turns Parquet values into text fields: integers, decimals of up to 128 bits or wider big-endian
 * bytes, dates, times, timestamps, INT96 timestamps and shortest-digit floats. Each rendering
 * comes in two forms: append_* functions grow a std::string, and write_* functions write into a
 * caller's buffer and return the end, or nullptr when the value lies outside their direct range.
 * Numeric columns can instead store value bytes, a trimmed little-endian form of the number that
 * append_text_of_value_bytes and number_of_value_bytes decode back. ValueRenderer binds these to
 * one column, puts each result into its text or a MappedText, and returns a FieldHandle of its
 * offset and length.
 */
#include "input/parquet/value_text.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

#include "base/alloc.h"
#include "base/numbers.h"
#include "input/parquet/encodings.h"

namespace quorvex {

namespace {

// A 128-bit unsigned integer from a compiler extension; __extension__ keeps pedantic builds quiet
// about it.
__extension__ typedef unsigned __int128 u128;

// Writes the digits of v backwards so they end at `end`, and returns their start. Values past 64
// bits are split at 10^19, which fits in 64 bits: 2^64 gives low chunk 8446744073709551616 and
// quotient 1, written as 1 followed by the 19-digit chunk. The low chunk is padded with zeros to
// exactly 19 digits because more digits precede it. A u128 needs at most 39 digits, which the
// callers' 48-byte buffers hold.
char* write_digits128(char* end, u128 v) {
    const uint64_t kTen19 = 10000000000000000000ull;
    if (v <= UINT64_MAX) return write_decimal_digits(end, static_cast<uint64_t>(v));
    // Split into chunks of 19 digits.
    uint64_t low = static_cast<uint64_t>(v % kTen19);
    v /= kTen19;
    char* p = write_decimal_digits(end, low);
    while (p > end - 19) *--p = '0';
    return write_digits128(p, v);
}

// Takes two characters from kDigitPairs; callers pass months, days and clock parts, all below 100.
void append_two(std::string& out, unsigned v) {
    out += kDigitPairs[v * 2];
    out += kDigitPairs[v * 2 + 1];
}

// Per time unit (in TimeUnit order): the ticks in a second, and the digits of a
// second's fraction.
struct UnitScale {
    uint64_t divisor;
    int width;
};
// Indexed by TimeUnit, so the static_assert pins the enum order to Millis, Micros, Nanos.
constexpr UnitScale kUnitScales[] = {{1000, 3}, {1000000, 6}, {1000000000, 9}};
static_assert(static_cast<int>(TimeUnit::Millis) == 0 && static_cast<int>(TimeUnit::Micros) == 1 &&
              static_cast<int>(TimeUnit::Nanos) == 2);

uint64_t unit_divisor(TimeUnit unit) { return kUnitScales[static_cast<size_t>(unit)].divisor; }
int unit_width(TimeUnit unit) { return kUnitScales[static_cast<size_t>(unit)].width; }

// Floored division and its non-negative remainder.
void floor_divide(int64_t value, int64_t divisor, int64_t& quotient, int64_t& remainder) {
    quotient = value / divisor;
    remainder = value % divisor;
    if (remainder < 0) {
        remainder += divisor;
        quotient -= 1;
    }
}

// The digits of v (at least one) at `out`; returns their end.
inline char* put_digits(char* out, uint64_t v) {
    // 24 bytes hold the 20 digits of any uint64. The digits are built backwards and then copied
    // forward to out.
    char buffer[24];
    char* end = buffer + sizeof buffer;
    char* p = write_decimal_digits(end, v);
    const size_t n = static_cast<size_t>(end - p);
    std::memcpy(out, p, n);
    return out + n;
}

inline char* put_two(char* out, unsigned v) {
    std::memcpy(out, kDigitPairs + v * 2, 2);
    return out + 2;
}

// Writes exactly eight characters, HH:MM:SS. second_of_day comes from a floor division by 86400,
// so it is 0 to 86399 and the hour stays below 24.
inline char* put_clock(char* out, int64_t second_of_day) {
    out = put_two(out, static_cast<unsigned>(second_of_day / 3600));
    *out++ = ':';
    out = put_two(out, static_cast<unsigned>(second_of_day / 60 % 60));
    *out++ = ':';
    return put_two(out, static_cast<unsigned>(second_of_day % 60));
}

// A whole second adds nothing. Otherwise the remainder is written at the unit's full width with
// leading zeros, and trailing zeros are dropped: micros 120000 gives .12 and micros 5 gives
// .000005. Because the remainder is non-zero, at least one digit stays.
inline char* put_fraction(char* out, uint64_t remainder, TimeUnit unit) {
    if (remainder == 0) return out;
    int width = unit_width(unit);
    char buffer[16];
    for (int i = width - 1; i >= 0; --i) {
        buffer[i] = static_cast<char>('0' + remainder % 10);
        remainder /= 10;
    }
    while (width > 0 && buffer[width - 1] == '0') --width;
    *out++ = '.';
    std::memcpy(out, buffer, static_cast<size_t>(width));
    return out + width;
}

void append_clock(std::string& out, int64_t second_of_day) {
    char buffer[8];
    out.append(buffer, static_cast<size_t>(put_clock(buffer, second_of_day) - buffer));
}

RunError decimal_too_long(int32_t scale) {
    return RunError("a Parquet decimal with scale " + std::to_string(scale) +
                    " renders longer than the largest field this reader can hold");
}

// Lays out the digits of a magnitude with a sign and a scale.
Status append_scaled_digits(std::string& out, bool negative, std::string_view digits, int32_t scale) {
    uint64_t k = digits.size();
    uint64_t length = negative ? 1 : 0;
    if (scale > 0) {
        uint64_t s = static_cast<uint64_t>(scale);
        length += s < k ? k + 1 : s + 2;
    } else {
        length += k + (0 - static_cast<int64_t>(scale));
    }
    if (length > kMaxFieldLength) return std::unexpected(decimal_too_long(scale));
    out.reserve(out.size() + length);
    if (negative) out += '-';
    if (scale > 0) {
        uint64_t s = static_cast<uint64_t>(scale);
        if (s < k) {
            out.append(digits.substr(0, k - s));
            out += '.';
            out.append(digits.substr(k - s));
        } else {
            out += "0.";
            out.append(s - k, '0');
            out.append(digits);
        }
    } else {
        out.append(digits);
        out.append(static_cast<size_t>(0 - static_cast<int64_t>(scale)), '0');
    }
    return {};
}

}  // namespace

// The magnitude is negated in unsigned arithmetic, so INT64_MIN renders as its sign and
// 9223372036854775808 without overflowing.
void append_integer_text(std::string& out, int64_t value) {
    char buffer[24];
    char* end = buffer + sizeof buffer;
    uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    char* p = write_decimal_digits(end, magnitude);
    if (value < 0) *--p = '-';
    out.append(p, static_cast<size_t>(end - p));
}

void append_unsigned_text(std::string& out, uint64_t value) {
    char buffer[24];
    char* end = buffer + sizeof buffer;
    char* p = write_decimal_digits(end, value);
    out.append(p, static_cast<size_t>(end - p));
}

// Uses the same unsigned negation as the 64-bit case, in 128 bits, so the most negative
// ParquetInt128 renders too; 48 bytes cover its 39 digits.
Status append_decimal_text(std::string& out, ParquetInt128 unscaled, int32_t scale) {
    char buffer[48];
    char* end = buffer + sizeof buffer;
    bool negative = unscaled < 0;
    u128 magnitude = negative ? u128(0) - static_cast<u128>(unscaled) : static_cast<u128>(unscaled);
    char* p = write_digits128(end, magnitude);
    return append_scaled_digits(out, negative, std::string_view(p, static_cast<size_t>(end - p)), scale);
}

// big_endian is a two's-complement integer with the most significant byte first; an empty one
// counts as 0.
Status append_decimal_bytes_text(std::string& out, std::string_view big_endian, int32_t scale) {
    const auto* b = reinterpret_cast<const unsigned char*>(big_endian.data());
    size_t n = big_endian.size();
    if (n == 0) return append_decimal_text(out, 0, scale);
    bool negative = (b[0] & 0x80) != 0;
    // Leading bytes that only repeat the sign carry no value.
    unsigned char sign_byte = negative ? 0xFF : 0x00;
    size_t start = 0;
    while (n - start > 1 && b[start] == sign_byte && ((b[start + 1] & 0x80) != 0) == negative) ++start;
    size_t width = n - start;
    // Up to 16 significant bytes fit in ParquetInt128. v starts as all ones for a negative number,
    // so the bytes shifted in come out sign-extended.
    if (width <= 16) {
        u128 v = negative ? ~u128(0) : 0;
        for (size_t i = start; i < n; ++i) v = (v << 8) | b[i];
        return append_decimal_text(out, static_cast<ParquetInt128>(v), scale);
    }
    if (width > kMaxDecimalBytes)
        return fail("a Parquet decimal is " + std::to_string(width) +
                    " bytes wide; this reader renders decimals of up to " + std::to_string(kMaxDecimalBytes) +
                    " bytes");
    // The magnitude in 32-bit limbs, least significant first.
    std::vector<uint32_t> limbs((width + 3) / 4, 0);
    // Negative values are inverted byte by byte here and incremented below, which gives the
    // magnitude as ~v + 1.
    for (size_t i = 0; i < width; ++i) {
        unsigned char byte = b[n - 1 - i];
        if (negative) byte = static_cast<unsigned char>(~byte);
        limbs[i / 4] |= static_cast<uint32_t>(byte) << (8 * (i % 4));
    }
    if (negative) {  // two's complement: magnitude = ~v + 1
        for (auto& limb : limbs)
            if (++limb != 0) break;
    }
    // Nine digits at a time, least significant chunk first.
    std::vector<uint32_t> chunks;
    // Divides the limb array by 10^9 from the top limb down. Each pass yields the next base-10^9
    // chunk as the remainder and drops the top limb once it becomes zero; the loop ends when no
    // limbs are left.
    while (!limbs.empty()) {
        uint64_t rest = 0;
        for (size_t i = limbs.size(); i-- > 0;) {
            uint64_t cur = (rest << 32) | limbs[i];
            limbs[i] = static_cast<uint32_t>(cur / 1000000000u);
            rest = cur % 1000000000u;
        }
        chunks.push_back(static_cast<uint32_t>(rest));
        while (!limbs.empty() && limbs.back() == 0) limbs.pop_back();
    }
    std::string digits;
    // Chunks print most significant first. All but the highest are padded to nine digits, so
    // chunks 1 and 5 give 1000000005.
    for (size_t i = chunks.size(); i-- > 0;) {
        char buffer[16];
        char* end = buffer + sizeof buffer;
        char* p = write_decimal_digits(end, chunks[i]);
        if (i + 1 != chunks.size())
            while (p > end - 9) *--p = '0';
        digits.append(p, static_cast<size_t>(end - p));
    }
    return append_scaled_digits(out, negative, digits, scale);
}

// Counts years from March so the leap day falls at the end of each year, and groups them in
// 400-year eras of 146097 days. For days 0: z is 719468, era 4, day of era 135080, year of era
// 369, day of year 306 and month index 10. That gives January 1, and because the month is at most
// 2 the year becomes 1970.
void append_date_text(std::string& out, int64_t days) {
    // Civil date from a day count (era-based), in 128 bits so that any 64-bit
    // count is exact.
    ParquetInt128 z = static_cast<ParquetInt128>(days) + 719468;
    ParquetInt128 era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = static_cast<int64_t>(z - era * 146097);
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    ParquetInt128 year = static_cast<ParquetInt128>(yoe) + era * 400;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    unsigned day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    unsigned month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    if (month <= 2) year += 1;

    char buffer[48];
    char* end = buffer + sizeof buffer;
    bool negative = year < 0;
    u128 magnitude = negative ? u128(0) - static_cast<u128>(year) : static_cast<u128>(year);
    char* p = write_digits128(end, magnitude);
    // At least four characters, a minus sign counting as one of them.
    size_t width = static_cast<size_t>(end - p) + (negative ? 1 : 0);
    if (negative) out += '-';
    // Year 5 gives 0005 and year -5 gives -005.
    if (width < 4) out.append(4 - width, '0');
    out.append(p, static_cast<size_t>(end - p));
    out += '-';
    append_two(out, month);
    out += '-';
    append_two(out, day);
}

void append_fraction_digits(std::string& out, uint64_t remainder, TimeUnit unit) {
    char buffer[16];
    out.append(buffer, static_cast<size_t>(put_fraction(buffer, remainder, unit) - buffer));
}

// Only the second within the day is kept, so -1 ms renders 23:59:59.999 and whole days are
// ignored.
void append_time_text(std::string& out, int64_t value, TimeUnit unit) {
    int64_t seconds, remainder;
    floor_divide(value, static_cast<int64_t>(unit_divisor(unit)), seconds, remainder);
    int64_t day, second_of_day;
    floor_divide(seconds, 86400, day, second_of_day);
    append_clock(out, second_of_day);
    append_fraction_digits(out, static_cast<uint64_t>(remainder), unit);
}

// 1500 ms renders 1970-01-01T00:00:01.5, with a trailing Z only for UTC-adjusted columns.
void append_timestamp_text(std::string& out, int64_t value, TimeUnit unit, bool adjusted_to_utc) {
    int64_t seconds, remainder;
    floor_divide(value, static_cast<int64_t>(unit_divisor(unit)), seconds, remainder);
    int64_t day, second_of_day;
    floor_divide(seconds, 86400, day, second_of_day);
    append_date_text(out, day);
    out += 'T';
    append_clock(out, second_of_day);
    append_fraction_digits(out, static_cast<uint64_t>(remainder), unit);
    if (adjusted_to_utc) out += 'Z';
}

// digits are the significant digits without a point, and point is how many of them come before the
// decimal point, so the value is 0.digits times 10^point. With digits 15: point 3 gives 150, 1
// gives 1.5, -2 gives 0.0015, 23 gives 1.5e+22 and -7 gives 1.5e-8. Up to 21 integer digits are
// written in full, and a point of -6 or less switches to exponent form. Zero prints as 0 whatever
// its sign.
void append_float_text(std::string& out, bool negative, bool is_zero, bool is_nan, bool is_infinite,
                       std::string_view digits, int point) {
    if (is_nan) {
        out += "NaN";
        return;
    }
    if (is_infinite) {
        out += negative ? "-Infinity" : "Infinity";
        return;
    }
    if (is_zero) {
        out += '0';
        return;
    }
    if (negative) out += '-';
    int k = static_cast<int>(digits.size());
    int n = point;
    if (k <= n && n <= 21) {
        out.append(digits);
        out.append(static_cast<size_t>(n - k), '0');
    } else if (0 < n && n <= 21) {
        out.append(digits.substr(0, static_cast<size_t>(n)));
        out += '.';
        out.append(digits.substr(static_cast<size_t>(n)));
    } else if (-6 < n && n <= 0) {
        out += "0.";
        out.append(static_cast<size_t>(-n), '0');
        out.append(digits);
    } else {
        out += digits[0];
        if (k > 1) {
            out += '.';
            out.append(digits.substr(1));
        }
        out += 'e';
        out += n - 1 < 0 ? '-' : '+';
        append_integer_text(out, n - 1 < 0 ? 1 - n : n - 1);
    }
}

namespace {

// A float or a double in its shortest digits that read back as it.
template <class Float>
void append_shortest_text(std::string& out, Float value) {
    // NaN, infinities and zeros are settled here, so shortest_digit_buffer only sees finite
    // non-zero values.
    if (std::isnan(value) || std::isinf(value) || value == 0) {
        append_float_text(out, std::signbit(value), value == 0, std::isnan(value), std::isinf(value), {}, 0);
        return;
    }
    ShortestDigitBuffer d = shortest_digit_buffer(value);
    append_float_text(out, d.negative, false, false, false, std::string_view(d.digits, static_cast<size_t>(d.count)),
                      d.point);
}

}  // namespace

void append_double_text(std::string& out, double value) { append_shortest_text(out, value); }

void append_float32_text(std::string& out, float value) { append_shortest_text(out, value); }

// Bytes 0 to 7 are the little-endian nanoseconds within the day, and bytes 8 to 11 are the
// little-endian Julian day number. The day is counted from Julian day 2440588 and scaled by
// 86400000000000 nanoseconds a day.
int64_t int96_to_unix_nanos(const unsigned char bytes[12]) {
    uint64_t nanos = 0;
    for (int i = 7; i >= 0; --i) nanos = (nanos << 8) | bytes[i];
    uint32_t julian = static_cast<uint32_t>(bytes[8]) | (static_cast<uint32_t>(bytes[9]) << 8) |
                      (static_cast<uint32_t>(bytes[10]) << 16) | (static_cast<uint32_t>(bytes[11]) << 24);
    // Wrapping arithmetic, as the format's writers compute it.
    uint64_t days = static_cast<uint64_t>(static_cast<int64_t>(julian) - 2440588);
    // Unsigned multiplication and addition wrap modulo 2^64 instead of overflowing, and the final
    // cast gives the signed result.
    return static_cast<int64_t>(days * 86400000000000ull + nanos);
}

// Date, Decimal, Time and Timestamp map one to one. Unsigned integers split by physical width, so
// Int32 columns show their low 32 bits. Every other kind renders as signed.
IntegerRendering integer_rendering_of(const ParquetColumnInfo& column) {
    const ValueRendering& r = column.rendering;
    switch (r.kind) {
        case RenderKind::Date:
            return IntegerRendering::Date;
        case RenderKind::Decimal:
            return IntegerRendering::Decimal;
        case RenderKind::Time:
            return IntegerRendering::Time;
        case RenderKind::Timestamp:
            return IntegerRendering::Timestamp;
        case RenderKind::Integer:
            if (!r.is_signed)
                return column.physical_type == PhysicalType::Int32 ? IntegerRendering::Unsigned32
                                                                   : IntegerRendering::Unsigned64;
            break;
        default:
            break;
    }
    return IntegerRendering::Signed;
}

// ---------------------------------------------------------------------------
// Direct writers.

namespace {

// Days whose year has at most nine digits take the 64-bit path.
constexpr int64_t kDirectDaysLimit = 300000000000ll;

}  // namespace

// The write_* functions do no bounds checks, so out must have room for the longest text;
// number_of_value_bytes, for one, passes a kDirectTextRoom buffer.
char* write_integer_text(char* out, int64_t value) {
    uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    if (value < 0) *out++ = '-';
    return put_digits(out, magnitude);
}

char* write_unsigned_text(char* out, uint64_t value) { return put_digits(out, value); }

// Returns nullptr for a scale beyond ±kDirectDecimalScale, which bounds the zeros it may write;
// callers then use append_decimal_text. The layouts match append_scaled_digits: 12345 at scale 2
// gives 123.45, 5 at scale 3 gives 0.005, and 12 at scale -3 gives 12000.
char* write_decimal_text(char* out, int64_t unscaled, int32_t scale) {
    if (scale > kDirectDecimalScale || scale < -kDirectDecimalScale) return nullptr;
    const bool negative = unscaled < 0;
    const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(unscaled) : static_cast<uint64_t>(unscaled);
    char buffer[24];
    char* end = buffer + sizeof buffer;
    char* p = write_decimal_digits(end, magnitude);
    const uint64_t k = static_cast<uint64_t>(end - p);
    if (negative) *out++ = '-';
    if (scale > 0) {
        const uint64_t s = static_cast<uint64_t>(scale);
        if (s < k) {
            std::memcpy(out, p, k - s);
            out += k - s;
            *out++ = '.';
            std::memcpy(out, p + (k - s), s);
            return out + s;
        }
        *out++ = '0';
        *out++ = '.';
        std::memset(out, '0', s - k);
        out += s - k;
        std::memcpy(out, p, k);
        return out + k;
    }
    std::memcpy(out, p, k);
    out += k;
    const uint64_t zeros = static_cast<uint64_t>(0 - static_cast<int64_t>(scale));
    std::memset(out, '0', zeros);
    return out + zeros;
}

// Runs the append_date_text algorithm in 64 bits, which holds because days are limited to
// ±kDirectDaysLimit; beyond that it returns nullptr. Years 0 to 9999 are written as two digit
// pairs, 2024 as 20 and 24 and year 5 as 00 and 05, giving the same text as the general path.
char* write_date_text(char* out, int64_t days) {
    if (days > kDirectDaysLimit || days < -kDirectDaysLimit) return nullptr;
    const int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t year = yoe + era * 400;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const unsigned day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    const unsigned month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    if (month <= 2) year += 1;
    if (year >= 0 && year <= 9999) {
        out = put_two(out, static_cast<unsigned>(year / 100));
        out = put_two(out, static_cast<unsigned>(year % 100));
    } else {
        const bool negative = year < 0;
        const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(year) : static_cast<uint64_t>(year);
        char buffer[24];
        char* end = buffer + sizeof buffer;
        char* p = write_decimal_digits(end, magnitude);
        const size_t n = static_cast<size_t>(end - p);
        // At least four characters, a minus sign counting as one of them.
        const size_t width = n + (negative ? 1 : 0);
        if (negative) *out++ = '-';
        if (width < 4) {
            std::memset(out, '0', 4 - width);
            out += 4 - width;
        }
        std::memcpy(out, p, n);
        out += n;
    }
    *out++ = '-';
    out = put_two(out, month);
    *out++ = '-';
    return put_two(out, day);
}

char* write_time_text(char* out, int64_t value, TimeUnit unit) {
    int64_t seconds, remainder;
    floor_divide(value, static_cast<int64_t>(unit_divisor(unit)), seconds, remainder);
    int64_t day, second_of_day;
    floor_divide(seconds, 86400, day, second_of_day);
    out = put_clock(out, second_of_day);
    return put_fraction(out, static_cast<uint64_t>(remainder), unit);
}

// Fails only through write_date_text, when the day lies beyond the direct limit.
char* write_timestamp_text(char* out, int64_t value, TimeUnit unit, bool adjusted_to_utc) {
    int64_t seconds, remainder;
    floor_divide(value, static_cast<int64_t>(unit_divisor(unit)), seconds, remainder);
    int64_t day, second_of_day;
    floor_divide(seconds, 86400, day, second_of_day);
    out = write_date_text(out, day);
    if (out == nullptr) return nullptr;
    *out++ = 'T';
    out = put_clock(out, second_of_day);
    out = put_fraction(out, static_cast<uint64_t>(remainder), unit);
    if (adjusted_to_utc) *out++ = 'Z';
    return out;
}

namespace {

// Writes the layout of append_float_text for a non-zero finite value straight into out.
char* put_float_digits(char* out, const ShortestDigitBuffer& d) {
    if (d.negative) *out++ = '-';
    const int k = d.count;
    const int n = d.point;
    const char* digits = d.digits;
    if (k <= n && n <= 21) {
        std::memcpy(out, digits, static_cast<size_t>(k));
        out += k;
        std::memset(out, '0', static_cast<size_t>(n - k));
        return out + (n - k);
    }
    if (0 < n && n <= 21) {
        std::memcpy(out, digits, static_cast<size_t>(n));
        out += n;
        *out++ = '.';
        std::memcpy(out, digits + n, static_cast<size_t>(k - n));
        return out + (k - n);
    }
    if (-6 < n && n <= 0) {
        *out++ = '0';
        *out++ = '.';
        std::memset(out, '0', static_cast<size_t>(-n));
        out += -n;
        std::memcpy(out, digits, static_cast<size_t>(k));
        return out + k;
    }
    *out++ = digits[0];
    if (k > 1) {
        *out++ = '.';
        std::memcpy(out, digits + 1, static_cast<size_t>(k - 1));
        out += k - 1;
    }
    *out++ = 'e';
    *out++ = n - 1 < 0 ? '-' : '+';
    return put_digits(out, static_cast<uint64_t>(n - 1 < 0 ? 1 - n : n - 1));
}

template <typename F>
char* put_float(char* out, F value) {
    // Special values are written here, so put_float_digits only receives the shortest digits of a
    // finite non-zero value; negative zero prints 0.
    if (std::isnan(value)) {
        std::memcpy(out, "NaN", 3);
        return out + 3;
    }
    if (std::isinf(value)) {
        if (value < 0) {
            std::memcpy(out, "-Infinity", 9);
            return out + 9;
        }
        std::memcpy(out, "Infinity", 8);
        return out + 8;
    }
    if (value == 0) {
        *out = '0';
        return out + 1;
    }
    return put_float_digits(out, shortest_digit_buffer(value));
}

}  // namespace

char* write_double_text(char* out, double value) { return put_float(out, value); }
char* write_float32_text(char* out, float value) { return put_float(out, value); }

namespace {

// The number the text of an integer value shows, as value bytes count it.
uint64_t shown_integer_bits(int64_t value, IntegerRendering mode) {
    // Signed, Decimal, Date and Timestamp values are zigzagged so small magnitudes of either sign
    // take few bytes: 0, -1, 1 and -2 become 0, 1, 2 and 3. Unsigned32 keeps the low 32 bits, and
    // Unsigned64 keeps the raw bits.
    switch (mode) {
        case IntegerRendering::Unsigned32:
            return static_cast<uint32_t>(static_cast<uint64_t>(value));
        case IntegerRendering::Unsigned64:
            return static_cast<uint64_t>(value);
        default:
            return (static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63);
    }
}

int64_t integer_of_shown_bits(uint64_t bits, IntegerRendering mode) {
    // Undoes shown_integer_bits: unsigned modes pass the bits through and the others are
    // unzigzagged, so 3 gives -2.
    switch (mode) {
        case IntegerRendering::Unsigned32:
        case IntegerRendering::Unsigned64:
            return static_cast<int64_t>(bits);
        default:
            return static_cast<int64_t>((bits >> 1) ^ (0 - (bits & 1)));
    }
}

// How many of `bits`' bytes its value bytes keep: all but the high zero bytes, at
// least one.
size_t value_bytes_length(uint64_t bits) {
    // 0x1234 has 13 significant bits, so (13 + 7) / 8 = 2 bytes; zero still keeps one byte.
    return bits == 0 ? 1 : static_cast<size_t>((64 - std::countl_zero(bits) + 7) / 8);
}

// `bits` little-endian without its high zero bytes, at least one byte; the count.
size_t put_value_bytes(char (&out)[8], uint64_t bits) {
    // All eight bytes are copied, and the caller uses only the returned count from the start of
    // out.
    std::memcpy(out, &bits, 8);
    return value_bytes_length(bits);
}

uint64_t double_value_bits(double value) {
    // Every NaN maps to one pattern and -0 maps to 0, so values that compare equal, and all NaNs,
    // get the same bytes.
    if (value != value) return 0x7FF8000000000000ull;
    if (value == 0) return 0;
    return std::bit_cast<uint64_t>(value);
}

uint32_t float_value_bits(float value) {
    if (value != value) return 0x7FC00000u;
    if (value == 0) return 0;
    return std::bit_cast<uint32_t>(value);
}

}  // namespace

// Float and Double always have value bytes. Int32 and Int64 have them except for Time, and Decimal
// only with a scale from 0 to kDirectDecimalScale. Other physical types never have them.
bool has_value_bytes(const ParquetColumnInfo& column) {
    switch (column.physical_type) {
        case PhysicalType::Float:
        case PhysicalType::Double:
            return true;
        case PhysicalType::Int32:
        case PhysicalType::Int64:
            switch (integer_rendering_of(column)) {
                case IntegerRendering::Time:
                    return false;
                case IntegerRendering::Decimal:
                    return column.rendering.scale >= 0 && column.rendering.scale <= kDirectDecimalScale;
                default:
                    return true;
            }
        default:
            return false;
    }
}

Status append_text_of_value_bytes(std::string& out, std::string_view bytes, const ParquetColumnInfo& column) {
    // Accepts only one to eight bytes. They fill the low end of a zeroed word, which restores the
    // high zero bytes that were trimmed.
    if (!has_value_bytes(column) || bytes.empty() || bytes.size() > 8) return fail("not the value bytes of the column");
    uint64_t bits = 0;
    std::memcpy(&bits, bytes.data(), bytes.size());
    switch (column.physical_type) {
        case PhysicalType::Float:
            append_float32_text(out, std::bit_cast<float>(static_cast<uint32_t>(bits)));
            return {};
        case PhysicalType::Double:
            append_double_text(out, std::bit_cast<double>(bits));
            return {};
        default: {
            TRY(render_parquet_integer(out, integer_of_shown_bits(bits, integer_rendering_of(column)), column));
            return {};
        }
    }
}

// Date and Timestamp columns have value bytes but read as dates, so only plain integers, decimals
// and floats count as numbers.
bool value_bytes_are_numbers(const ParquetColumnInfo& column) {
    if (!has_value_bytes(column)) return false;
    switch (column.physical_type) {
        case PhysicalType::Float:
        case PhysicalType::Double:
            return true;
        default:
            switch (integer_rendering_of(column)) {
                case IntegerRendering::Signed:
                case IntegerRendering::Unsigned32:
                case IntegerRendering::Unsigned64:
                case IntegerRendering::Decimal:
                    return true;
                default:
                    return false;
            }
    }
}

namespace {

// The number a rendered text reads as; the caller knows it is one.
double number_of_rendered(const char* begin, const char* end) {
    // Parses the rendered text back; a failure here is an invariant breach, not an input error.
    const auto value = parse_f64_decimal(std::string_view(begin, static_cast<size_t>(end - begin)));
    check_invariant(value.has_value(), "a rendered Parquet number that does not read as one");
    return *value;
}

// Every power of ten up to 10^22 is exact in a double, as is every integer up to 2^53.
constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr uint64_t kExactIntegerLimit = 1ull << 53;

}  // namespace

// Gives the double that the column's rendered text would parse to, rendering only when it must.
// Double bits are returned as they are, unsigned modes cast the bits, and Signed, Date and
// Timestamp return the integer. Missing high bytes are zero, as they were before trimming.
double number_of_value_bytes(std::string_view bytes, const ParquetColumnInfo& column) {
    uint64_t bits = 0;
    std::memcpy(&bits, bytes.data(), std::min<size_t>(bytes.size(), 8));
    char text[kDirectTextRoom];
    switch (column.physical_type) {
        case PhysicalType::Float: {
            // Its shortest digits as a float are not those of the double it widens to.
            const float value = std::bit_cast<float>(static_cast<uint32_t>(bits));
            // A float 0.1 renders as 0.1 and parses to the double nearest 0.1, not to the widened
            // 0.100000001490116...; infinities and NaN pass through widened.
            if (!std::isfinite(value)) return static_cast<double>(value);
            return number_of_rendered(text, write_float32_text(text, value));
        }
        case PhysicalType::Double:
            return std::bit_cast<double>(bits);
        default:
            break;
    }
    const IntegerRendering mode = integer_rendering_of(column);
    const int64_t value = integer_of_shown_bits(bits, mode);
    switch (mode) {
        case IntegerRendering::Unsigned32:
        case IntegerRendering::Unsigned64:
            return static_cast<double>(static_cast<uint64_t>(value));
        case IntegerRendering::Decimal: {
            // One rounding of an exact quotient of two exact doubles is the parse.
            const int32_t scale = column.rendering.scale;
            const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
            if (scale == 0) return static_cast<double>(value);
            // 12345 at scale 2 becomes 12345 / 100 = 123.45, a single correctly rounded division;
            // larger magnitudes or scales go through the text.
            if (scale <= 22 && magnitude <= kExactIntegerLimit)
                return static_cast<double>(value) / kExactPowersOfTen[scale];
            char* end = write_decimal_text(text, value, scale);
            check_invariant(end != nullptr, "a decimal with value bytes beyond the direct scale");
            return number_of_rendered(text, end);
        }
        default:
            return static_cast<double>(value);
    }
}

// Value bytes are used only when they are asked for and the column has them.
ValueRenderer::ValueRenderer(const ParquetColumnInfo& column, std::string& text, MappedText* into, bool value_bytes)
    : column_(column),
      text_(text),
      into_(into),
      mode_(integer_rendering_of(column)),
      value_bytes_(value_bytes && has_value_bytes(column)) {}

// Grows to the largest of need, twice the capacity (saturating) and 64 bytes, which keeps repeated
// puts amortised: capacity 100 needing 150 reserves 200. Allocation and length failures come back
// as out-of-memory errors instead of exceptions.
Status ValueRenderer::reserve_text(uint64_t need) {
    if (text_.capacity() >= need) return {};
    const uint64_t want = std::max<uint64_t>({need, saturating_bytes(text_.capacity(), 2), 64});
    try {
        text_.reserve(static_cast<size_t>(std::min<uint64_t>(want, text_.max_size())));
    } catch (const std::bad_alloc&) {
        return std::unexpected(make_out_of_memory_error("a Parquet column's text", want));
    } catch (const std::length_error&) {
        return std::unexpected(make_out_of_memory_error("a Parquet column's text", want));
    }
    return {};
}

// Appends to the MappedText when one is given, otherwise to text_, and returns a handle of the
// offset and length. Both paths refuse an end past kMaxSlabBytes, the range a field handle can
// address, using comparisons that cannot overflow.
Result<FieldHandle> ValueRenderer::put(std::string_view rendered) {
    if (into_ != nullptr) {
        if (into_->size() > kMaxSlabBytes - std::min<uint64_t>(rendered.size(), kMaxSlabBytes))
            return fail("a Parquet column renders to more text than field handles can address");
        auto at = into_->append(rendered);
        if (!at)
            return std::unexpected(
                make_out_of_memory_error("a Parquet column's text", into_->size() + rendered.size()));
        return pack_field_handle(*at, rendered.size(), false);
    }
    size_t size = text_.size();
    if (rendered.size() > kMaxSlabBytes || size > kMaxSlabBytes - rendered.size())
        return fail("a Parquet column renders to more text than field handles can address");
    TRY(reserve_text(static_cast<uint64_t>(size) + rendered.size()));
    text_.append(rendered);
    return pack_field_handle(size, rendered.size(), false);
}

// A bulk path for count plain-encoded fixed-width values at p, storing each as value bytes. It
// returns false without writing when value bytes are off, a MappedText is the target, the type is
// not a fixed-width number, or the worst case would pass kMaxSlabBytes; the caller then renders
// value by value.
Result<bool> ValueRenderer::plain_value_bytes(const uint8_t* p, uint64_t count, std::vector<FieldHandle>& out) {
    const PhysicalType type = column_.physical_type;
    if (!value_bytes_ || into_ != nullptr ||
        (type != PhysicalType::Int32 && type != PhysicalType::Int64 && type != PhysicalType::Float &&
         type != PhysicalType::Double))
        return false;
    // Every value takes at most eight bytes.
    const uint64_t size = text_.size();
    if (size > kMaxSlabBytes || count > (kMaxSlabBytes - size) / 8) return false;
    const uint64_t most = size + count * 8;
    TRY(reserve_text(most));
    auto write = [&](auto bits_of) {
        // Each value writes all eight bytes but advances only by its trimmed length, so the next
        // value overwrites the unused high bytes. The last write ends at most at size + 8 * count,
        // which was reserved, and the string is cut to where writing stopped.
        text_.resize_and_overwrite(static_cast<size_t>(most), [&](char* text, size_t) {
            char* at = text + size;
            for (uint64_t i = 0; i < count; ++i) {
                const uint64_t bits = bits_of(i);
                std::memcpy(at, &bits, 8);
                const size_t length = value_bytes_length(bits);
                out.push_back(pack_field_handle(static_cast<uint64_t>(at - text), length, false));
                at += length;
            }
            return static_cast<size_t>(at - text);
        });
    };
    switch (type) {
        case PhysicalType::Int32:
            write([&](uint64_t i) { return shown_integer_bits(plain_value_at<int32_t>(p, i), mode_); });
            break;
        case PhysicalType::Int64:
            write([&](uint64_t i) { return shown_integer_bits(plain_value_at<int64_t>(p, i), mode_); });
            break;
        case PhysicalType::Float:
            write([&](uint64_t i) { return static_cast<uint64_t>(float_value_bits(plain_value_at<float>(p, i))); });
            break;
        default:
            write([&](uint64_t i) { return double_value_bits(plain_value_at<double>(p, i)); });
            break;
    }
    return true;
}

Result<FieldHandle> ValueRenderer::integer(int64_t value) {
    // With value bytes on, an Int32 or Int64 value is stored as its shown bits. Other physical
    // types render text instead and mark that text now sits among value bytes.
    if (value_bytes_ && column_.physical_type != PhysicalType::Int32 && column_.physical_type != PhysicalType::Int64)
        text_among_value_bytes_ = true;
    else if (value_bytes_) {
        char bytes[8];
        return put(std::string_view(bytes, put_value_bytes(bytes, shown_integer_bits(value, mode_))));
    }
    const ValueRendering& r = column_.rendering;
    char buffer[24];
    char* end = buffer + sizeof buffer;
    // Signed and unsigned text is put straight from the stack buffer. Decimals, dates, times and
    // timestamps are built in scratch_, which is reused across calls, and put from there.
    switch (mode_) {
        case IntegerMode::Signed: {
            uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
            char* p = write_decimal_digits(end, magnitude);
            if (value < 0) *--p = '-';
            return put(std::string_view(p, static_cast<size_t>(end - p)));
        }
        case IntegerMode::Unsigned32: {
            char* p = write_decimal_digits(end, static_cast<uint32_t>(static_cast<uint64_t>(value)));
            return put(std::string_view(p, static_cast<size_t>(end - p)));
        }
        case IntegerMode::Unsigned64: {
            char* p = write_decimal_digits(end, static_cast<uint64_t>(value));
            return put(std::string_view(p, static_cast<size_t>(end - p)));
        }
        case IntegerMode::Decimal:
            scratch_.clear();
            TRY(append_decimal_text(scratch_, value, r.scale));
            break;
        case IntegerMode::Date:
            scratch_.clear();
            append_date_text(scratch_, value);
            break;
        case IntegerMode::Time:
            scratch_.clear();
            append_time_text(scratch_, value, r.unit);
            break;
        case IntegerMode::Timestamp:
            scratch_.clear();
            append_timestamp_text(scratch_, value, r.unit, r.adjusted_to_utc);
            break;
    }
    return put(scratch_);
}

Result<FieldHandle> ValueRenderer::bytes(std::string_view value) {
    // Only Decimal byte arrays are converted; any other bytes are stored as they are.
    if (column_.rendering.kind != RenderKind::Decimal) return put(value);
    scratch_.clear();
    TRY(append_decimal_bytes_text(scratch_, value, column_.rendering.scale));
    return put(scratch_);
}

Result<FieldHandle> ValueRenderer::float32(float value) {
    if (value_bytes_) {
        char bytes[8];
        return put(std::string_view(bytes, put_value_bytes(bytes, float_value_bits(value))));
    }
    scratch_.clear();
    append_float32_text(scratch_, value);
    return put(scratch_);
}

Result<FieldHandle> ValueRenderer::float64(double value) {
    if (value_bytes_) {
        char bytes[8];
        return put(std::string_view(bytes, put_value_bytes(bytes, double_value_bits(value))));
    }
    scratch_.clear();
    append_double_text(scratch_, value);
    return put(scratch_);
}

Result<FieldHandle> ValueRenderer::boolean(bool value) {
    // The two texts are rendered once per chunk and shared by handle.
    FieldHandle& cached = value ? true_handle_ : false_handle_;
    // kNullHandle marks a text not put yet. Later values reuse the first handle, so many fields
    // share one stored text.
    if (cached == kNullHandle) {
        cached = TRY(put(value ? "true" : "false"));
    }
    return cached;
}

Result<FieldHandle> ValueRenderer::int96(const unsigned char bytes[12]) {
    scratch_.clear();
    // INT96 is always rendered in nanoseconds and without a trailing Z.
    append_timestamp_text(scratch_, int96_to_unix_nanos(bytes), TimeUnit::Nanos, false);
    return put(scratch_);
}

Result<FieldHandle> render_parquet_integer(std::string& text, int64_t value, const ParquetColumnInfo& column) {
    // A renderer built for this one value; its scratch text and boolean cache end with the call.
    ValueRenderer r(column, text);
    return r.integer(value);
}

Result<FieldHandle> render_parquet_bytes(std::string& text, std::string_view value, RenderKind kind, int32_t scale) {
    // Describes a byte-array column by kind and scale only, which is all that bytes() reads.
    ParquetColumnInfo column;
    column.physical_type = PhysicalType::ByteArray;
    column.rendering.kind = kind;
    column.rendering.scale = scale;
    ValueRenderer r(column, text);
    return r.bytes(value);
}

}  // namespace quorvex
