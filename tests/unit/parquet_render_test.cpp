/*
 * Tests that turn Parquet physical values into text: integers as signed, unsigned, decimal, date,
 * time and timestamp, INT96 timestamps, floats in the ECMAScript number form, booleans and raw
 * bytes, and the field handles that locate each text inside the string it was appended to. Helpers
 * build a one-column ParquetColumnInfo, render into a string that may already hold other text, and
 * cut out the slice the returned handle names. Later tests render each value twice on the same
 * column, once as text and once as value bytes, and check three things: the bytes turn back into
 * the text, equal bytes match equal texts, and the bytes read as the same numbers under the value
 * rules. One test checks that decoding a whole PLAIN page matches rendering its values one at a
 * time.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <set>

#include "base/unicode.h"
#include "base/value_rules.h"
#include "input/parquet/encodings.h"
#include "input/parquet/value_text.h"

using namespace quorvex;

namespace {

// Only the name, physical type and rendering are set; every other field keeps its default, so each
// test sees the rendering alone.
ParquetColumnInfo column(PhysicalType type, ValueRendering rendering) {
    ParquetColumnInfo c;
    c.name = "c";
    c.physical_type = type;
    c.rendering = rendering;
    return c;
}

// Any error fails the calling test and yields "<error>". kOversizedHandle carries no usable offset
// or length, so it maps to the marker "<oversized>"; any other handle is cut out of text by its
// offset and length.
std::string text_of(std::string& text, Result<FieldHandle> h) {
    EXPECT_TRUE(h) << (h ? "" : h.error().message);
    if (!h) return "<error>";
    if (*h == kOversizedHandle) return "<oversized>";
    return text.substr(handle_offset(*h), handle_length(*h));
}

// The text starts with the 6 bytes "prefix". A handle that ignored what was already there would
// cut out prefix characters instead of the value.
std::string integer(PhysicalType type, ValueRendering r, int64_t v) {
    std::string text = "prefix";
    return text_of(text, render_parquet_integer(text, v, column(type, r)));
}

TEST(ParquetRender, Integers) {
    struct Case {
        PhysicalType type;
        ValueRendering rendering;
        int64_t value;
        const char* want;
    };
    // Unsigned rendering reinterprets the stored width: -1 is 2^64-1 on INT64 but 2^32-1 on INT32,
    // so INT32 values are narrowed to 32 bits before they are read as unsigned.
    const auto i32 = PhysicalType::Int32, i64 = PhysicalType::Int64;
    const std::vector<Case> cases = {
        {i64, ValueRendering::integer(true), 0, "0"},
        {i64, ValueRendering::integer(true), -42, "-42"},
        {i64, ValueRendering::integer(true), INT64_MIN, "-9223372036854775808"},
        {i64, ValueRendering::integer(true), INT64_MAX, "9223372036854775807"},
        {i64, ValueRendering::integer(false), -1, "18446744073709551615"},
        {i32, ValueRendering::integer(false), -1, "4294967295"},
        {i32, ValueRendering::integer(false), static_cast<int32_t>(0x80000000u), "2147483648"},
        {i32, ValueRendering::integer(true), INT32_MIN, "-2147483648"},
        // Text, Boolean and float renderings on integers give the signed number.
        {i32, ValueRendering::text(), -7, "-7"},
        {i64, ValueRendering::float64(), 12, "12"},
        {i32, ValueRendering::boolean(), 3, "3"},
    };
    // The value is streamed on failure so the failing case can be found.
    for (const auto& c : cases) EXPECT_EQ(integer(c.type, c.rendering, c.value), c.want) << c.value;
}

// Scale moves the decimal point left. A negative scale appends zeros (7 at scale -2 is 700), at
// least one integer digit is kept ("0.005"), and trailing fraction zeros stay ("12.00"). INT64_MIN
// must render without negating into overflow.
TEST(ParquetRender, Decimals) {
    struct Case {
        int64_t value;
        int32_t scale;
        const char* want;
    };
    const std::vector<Case> cases = {
        {12345, 2, "123.45"},
        {5, 3, "0.005"},
        {0, 2, "0.00"},
        {7, -2, "700"},
        {1200, 2, "12.00"},
        {-12345, 2, "-123.45"},
        {-5, 3, "-0.005"},
        {42, 0, "42"},
        {123, 3, "0.123"},
        {INT64_MIN, 4, "-922337203685477.5808"},
        {1, 20, "0.00000000000000000001"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(integer(PhysicalType::Int64, ValueRendering::decimal(c.scale), c.value), c.want) << c.value;
    // INT32 values are sign-extended.
    EXPECT_EQ(integer(PhysicalType::Int32, ValueRendering::decimal(1), -15), "-1.5");
}

// The bytes are a big-endian two's-complement integer, as the cases below show. Errors come back
// as "error: " plus the message, so a test can compare them as plain strings.
std::string decimal_bytes(std::string_view bytes, int32_t scale) {
    std::string text;
    auto h = render_parquet_bytes(text, bytes, RenderKind::Decimal, scale);
    if (!h) return "error: " + h.error().message;
    return text_of(text, h);
}

TEST(ParquetRender, DecimalsFromBytes) {
    // A single 0xFF byte is -1, which is -0.01 at scale 2. No bytes at all read as zero.
    EXPECT_EQ(decimal_bytes(std::string(1, '\xFF'), 2), "-0.01");
    EXPECT_EQ(decimal_bytes("", 2), "0.00");
    // Big-endian: 0x01 0x00 is 1×256 + 0.
    EXPECT_EQ(decimal_bytes(std::string("\x01\x00", 2), 0), "256");
    // A set top bit makes the value negative: 0x80 alone is -128.
    EXPECT_EQ(decimal_bytes(std::string("\x80", 1), 0), "-128");
    // 16 bytes: the full 128-bit range.
    std::string max128(16, '\xFF');
    // 0x7F followed by fifteen 0xFF bytes is 2^127-1, the largest signed 128-bit value.
    max128[0] = '\x7F';
    EXPECT_EQ(decimal_bytes(max128, 0), "170141183460469231731687303715884105727");
    std::string min128(16, '\0');
    // 0x80 followed by fifteen zero bytes is -2^127.
    min128[0] = '\x80';
    EXPECT_EQ(decimal_bytes(min128, 0), "-170141183460469231731687303715884105728");
    // Wider than 16 bytes: rendered exactly, never cut to the first 16 bytes.
    std::string two_pow_200(32, '\0');
    two_pow_200[32 - 26] = '\x01';  // 2^200 = 1 << (25 × 8)
    EXPECT_EQ(decimal_bytes(two_pow_200, 0), "1606938044258990275541962092341162602522202993782792835301376");
    // All 0xFF is -1 at any width; at scale 3 that is -0.001.
    std::string minus_one_wide(32, '\xFF');
    EXPECT_EQ(decimal_bytes(minus_one_wide, 3), "-0.001");
    std::string minus_two_pow_200(32, '\xFF');
    for (int i = 32 - 25; i < 32; ++i) minus_two_pow_200[i] = '\0';
    // Bytes 0 to 6 are 0xFF and bytes 7 to 31 are zero, which is -1 shifted left by 25 bytes, so
    // -2^200.
    minus_two_pow_200[32 - 26] = '\xFF';
    EXPECT_EQ(decimal_bytes(minus_two_pow_200, 0), "-1606938044258990275541962092341162602522202993782792835301376");
    // Redundant sign bytes in front of a small value are fine.
    std::string padded(20, '\0');
    padded[19] = 5;
    // Nineteen zero sign bytes before 5 still read as 5, which is 0.5 at scale 1.
    EXPECT_EQ(decimal_bytes(padded, 1), "0.5");
    std::string huge(300, '\x11');
    // 300 bytes is past the 256-byte limit, and the message names the actual width.
    EXPECT_EQ(decimal_bytes(huge, 0),
              "error: a Parquet decimal is 300 bytes wide; this reader renders decimals of up to 256 bytes");
}

TEST(ParquetRender, DecimalScalesThatNoFieldCanHold) {
    std::string text;
    // At scale INT32_MAX even the value 1 would need more than two billion characters, so it is
    // refused before anything is rendered.
    auto h = render_parquet_integer(text, 1, column(PhysicalType::Int64, ValueRendering::decimal(INT32_MAX)));
    ASSERT_FALSE(h);
    EXPECT_EQ(h.error().message,
              "a Parquet decimal with scale 2147483647 renders longer than the largest field this reader can hold");
    // A scale of INT32_MIN would append about 2^31 zeros, so it is refused the same way.
    auto neg = render_parquet_integer(text, 1, column(PhysicalType::Int64, ValueRendering::decimal(INT32_MIN)));
    ASSERT_FALSE(neg);
    // Neither refusal left partial output in the text.
    EXPECT_TRUE(text.empty());  // nothing was appended
    // The largest scale that still fits renders.
    auto fits = render_parquet_integer(text, 1, column(PhysicalType::Int32, ValueRendering::decimal(8388605)));
    ASSERT_TRUE(fits);
    EXPECT_EQ(handle_length(*fits), 8388607u);
}

// Day 0 is 1970-01-01 on the proleptic Gregorian calendar. Year 0 exists, year -1 prints as
// "-001", and years past 9999 print in full. Day -25508 is 1900-03-01 because 1900 has no February
// 29.
TEST(ParquetRender, Dates) {
    struct Case {
        int64_t days;
        const char* want;
    };
    const std::vector<Case> cases = {
        {0, "1970-01-01"},
        {-1, "1969-12-31"},
        {2932897, "10000-01-01"},
        {-719528, "0000-01-01"},
        {-719529, "-001-12-31"},
        {11016, "2000-02-29"},
        {-25508, "1900-03-01"},
        {2932896, "9999-12-31"},
        {-1084528, "-1000-08-31"},
        // 64-bit day counts are exact, not wrapped.
        {INT64_MAX, "25252734927768524-07-27"},
        {INT64_MIN, "-25252734927764585-06-07"},
    };
    for (const auto& c : cases) {
        std::string s;
        // append_date_text appends to an empty string here, so the whole string is the date.
        append_date_text(s, c.days);
        EXPECT_EQ(s, c.want) << c.days;
    }
    // The same calendar applies when an INT32 date column goes through render_parquet_integer.
    EXPECT_EQ(integer(PhysicalType::Int32, ValueRendering::date(), 19000), "2022-01-08");
}

TEST(ParquetRender, TimesAndTimestamps) {
    const auto i64 = PhysicalType::Int64;
    // 45296789 ms is 12 h (43200000) + 34 min (2040000) + 56 s (56000) + 789 ms.
    EXPECT_EQ(integer(PhysicalType::Int32, ValueRendering::time(TimeUnit::Millis), 45296789), "12:34:56.789");
    // A time is taken modulo one day, so exactly 86400000 ms wraps to midnight, and a fraction of
    // zero is left out.
    EXPECT_EQ(integer(PhysicalType::Int32, ValueRendering::time(TimeUnit::Millis), 86400000), "00:00:00");
    EXPECT_EQ(integer(i64, ValueRendering::time(TimeUnit::Micros), 45296000001), "12:34:56.000001");
    EXPECT_EQ(integer(i64, ValueRendering::time(TimeUnit::Nanos), 1), "00:00:00.000000001");
    // Trailing fraction zeros are trimmed: 123000 µs prints as ".123", not ".123000".
    EXPECT_EQ(integer(i64, ValueRendering::time(TimeUnit::Micros), 123000), "00:00:00.123");
    // A negative time wraps into the day like a timestamp's time of day.
    EXPECT_EQ(integer(i64, ValueRendering::time(TimeUnit::Millis), -1), "23:59:59.999");

    // A timestamp splits into a date and a time of day by floor division, so -1 ms lands on the
    // last millisecond of 1969-12-31.
    EXPECT_EQ(integer(i64, ValueRendering::timestamp(TimeUnit::Millis, false), -1), "1969-12-31T23:59:59.999");
    // Only the UTC-adjusted rendering appends "Z".
    EXPECT_EQ(integer(i64, ValueRendering::timestamp(TimeUnit::Micros, true), 1700000000123000),
              "2023-11-14T22:13:20.123Z");
    EXPECT_EQ(integer(i64, ValueRendering::timestamp(TimeUnit::Micros, false), 1700000000123000),
              "2023-11-14T22:13:20.123");
    // The extreme counts render exactly in every unit, with no overflow.
    EXPECT_EQ(integer(i64, ValueRendering::timestamp(TimeUnit::Nanos, false), INT64_MIN),
              "1677-09-21T00:12:43.145224192");
    EXPECT_EQ(integer(i64, ValueRendering::timestamp(TimeUnit::Millis, true), INT64_MAX),
              "292278994-08-17T07:12:55.807Z");
}

TEST(ParquetRender, Int96) {
    // Each INT96 value is 8 little-endian bytes of nanoseconds within the day, followed by 4
    // little-endian bytes of Julian day number.
    auto int96 = [](int64_t nanos, uint32_t julian) {
        unsigned char b[12];
        for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(static_cast<uint64_t>(nanos) >> (8 * i));
        for (int i = 0; i < 4; ++i) b[8 + i] = static_cast<unsigned char>(julian >> (8 * i));
        std::string text;
        ParquetColumnInfo c = column(PhysicalType::Int96, ValueRendering::text());
        // The column's text rendering does not stop int96() from producing a timestamp.
        ValueRenderer r(c, text);
        return text_of(text, r.int96(b));
    };
    // The first case shows that Julian day 2440588 renders as 1970-01-01.
    EXPECT_EQ(int96(0, 2440588), "1970-01-01T00:00:00");
    // 45296789000001 ns is 12:34:56.789000001, and the fraction keeps all nine digits.
    EXPECT_EQ(int96(45296789000001, 2440589), "1970-01-02T12:34:56.789000001");
    EXPECT_EQ(int96(0, 2440587), "1969-12-31T00:00:00");
}

std::string dbl(double v) {
    std::string s;
    append_double_text(s, v);
    return s;
}
std::string flt(float v) {
    std::string s;
    append_float32_text(s, v);
    return s;
}

// Numbers with a decimal exponent from -7 up to 20 print in positional form, so 1e20 prints
// positionally while 1e21 and 1e-7 use an exponent. Positive exponents carry "e+", -0 prints as
// "0", NaN has no sign, and the digits are the shortest that round-trip, as 0.1+0.2 shows.
TEST(ParquetRender, FloatsInTheEcmaScriptForm) {
    struct Case {
        double value;
        const char* want;
    };
    const std::vector<Case> cases = {
        {1.2345678901234568e20, "123456789012345680000"},
        {1e21, "1e+21"},
        {1e20, "100000000000000000000"},
        {1e-7, "1e-7"},
        {1.5e300, "1.5e+300"},
        {1.5, "1.5"},
        {0.000001, "0.000001"},
        {0.0000012, "0.0000012"},
        {-0.0, "0"},
        {0.0, "0"},
        {-2.5, "-2.5"},
        {123.456, "123.456"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {std::numeric_limits<double>::infinity(), "Infinity"},
        {-std::numeric_limits<double>::infinity(), "-Infinity"},
        {std::nan(""), "NaN"},
        {-std::nan(""), "NaN"},
        {0.1 + 0.2, "0.30000000000000004"},
    };
    for (const auto& c : cases) EXPECT_EQ(dbl(c.value), c.want) << c.want;
    // Floats use their own shortest digits.
    EXPECT_EQ(flt(0.1f), "0.1");
    EXPECT_EQ(flt(16777216.0f), "16777216");
    EXPECT_EQ(flt(3.4028234663852886e38f), "3.4028235e+38");
    EXPECT_EQ(flt(1.401298464324817e-45f), "1e-45");
    EXPECT_EQ(flt(-0.0f), "0");
}

TEST(ParquetRender, BooleansAndBytes) {
    std::string text;
    // The timestamp rendering is ignored on a Boolean column, which still prints true or false.
    ParquetColumnInfo b = column(PhysicalType::Boolean, ValueRendering::timestamp(TimeUnit::Millis, true));
    ValueRenderer r(b, text);
    EXPECT_EQ(text_of(text, r.boolean(true)), "true");
    EXPECT_EQ(text_of(text, r.boolean(false)), "false");
    EXPECT_EQ(text_of(text, r.boolean(true)), "true");
    // "true" plus "false" is 9 bytes, so the third call appended nothing and returned the handle
    // of the first "true".
    EXPECT_EQ(text.size(), 9u);  // each text is rendered once per renderer

    // Byte arrays under any rendering but Decimal are the bytes as they stand.
    for (RenderKind kind : {RenderKind::Text, RenderKind::Integer, RenderKind::Date, RenderKind::Timestamp}) {
        std::string t;
        // The raw bytes include 0xFF and a NUL, so they must be copied by length and not read as a
        // C string; the scale 0 argument has no effect here.
        std::string raw("\xFF\x00z", 3);
        EXPECT_EQ(text_of(t, render_parquet_bytes(t, raw, kind, 0)), raw);
    }
}

TEST(ParquetRender, HandlesOfLongTexts) {
    std::string text;
    ParquetColumnInfo c = column(PhysicalType::ByteArray, ValueRendering::text());
    ValueRenderer r(c, text);
    auto small = r.bytes("abc");
    ASSERT_TRUE(small);
    // The first text starts at offset 0 of the empty string and is 3 bytes long.
    EXPECT_EQ(*small, pack_field_handle(0, 3, false));
    // 8388608 bytes (2^23) is one more than a handle can hold, so the result is kOversizedHandle
    // instead of an error.
    auto big = r.bytes(std::string(8388608, 'x'));
    ASSERT_TRUE(big);
    EXPECT_EQ(*big, kOversizedHandle);
    auto edge = r.bytes(std::string(8388607, 'y'));
    ASSERT_TRUE(edge);
    // The offset is 3 + 8388608, so the oversized text was still appended after "abc" even though
    // its handle cannot locate it.
    EXPECT_EQ(handle_offset(*edge), 3u + 8388608u);
    EXPECT_EQ(handle_length(*edge), 8388607u);
}

}  // namespace

namespace {

// A value's text and its value bytes, each through a renderer of its own.
struct TwoRenderings {
    // Output of the renderer that writes plain text.
    std::string text;
    // Output of the renderer built with value bytes enabled, for the same value.
    std::string bytes;
};

template <class Render>
TwoRenderings render_both(const ParquetColumnInfo& c, Render&& render) {
    std::string text, bytes;
    // Each renderer appends to its own string, and the fourth constructor argument switches the
    // second one to value bytes. The callable runs once for each renderer.
    ValueRenderer plain(c, text), as_bytes(c, bytes, nullptr, true);
    return {text_of(text, render(plain)), text_of(bytes, render(as_bytes))};
}

}  // namespace

// Value bytes stand for texts one to one: equal bytes exactly where the texts are
// equal (-0 and 0, every NaN), and each turns back into its value's text.
TEST(ParquetRender, ValueBytesStandForTexts) {
    const auto i32 = PhysicalType::Int32, i64 = PhysicalType::Int64;
    const std::vector<int64_t> integers = {0,         1,         -1,        2,         255,      256,       -256,
                                           INT32_MIN, INT32_MAX, INT64_MIN, INT64_MAX, 45296789, 4294967295};
    const std::vector<std::pair<PhysicalType, ValueRendering>> integer_columns = {
        {i64, ValueRendering::integer(true)},
        {i32, ValueRendering::integer(true)},
        {i64, ValueRendering::integer(false)},
        {i32, ValueRendering::integer(false)},
        {i64, ValueRendering::decimal(2)},
        {i32, ValueRendering::decimal(0)},
        {i64, ValueRendering::decimal(kDirectDecimalScale)},
        {i32, ValueRendering::date()},
        {i64, ValueRendering::timestamp(TimeUnit::Micros, true)},
        {i64, ValueRendering::timestamp(TimeUnit::Nanos, false)},
    };
    for (const auto& [type, rendering] : integer_columns) {
        const ParquetColumnInfo c = column(type, rendering);
        ASSERT_TRUE(has_value_bytes(c));
        std::vector<TwoRenderings> seen;
        for (int64_t v : integers) {
            // An INT32 column's values are 32-bit numbers.
            const int64_t value = type == i32 ? static_cast<int32_t>(v) : v;
            seen.push_back(render_both(c, [&](ValueRenderer& r) { return r.integer(value); }));
        }
        for (const auto& one : seen) {
            std::string back;
            ASSERT_TRUE(append_text_of_value_bytes(back, one.bytes, c));
            EXPECT_EQ(back, one.text);
            // Every integer-backed column here encodes a value in at most 8 bytes.
            EXPECT_LE(one.bytes.size(), 8u);
            // This pairwise check makes the bytes-to-text mapping one to one: equal bytes appear
            // exactly where texts are equal.
            for (const auto& other : seen) EXPECT_EQ(one.bytes == other.bytes, one.text == other.text) << one.text;
        }
    }
    // These two NaNs differ in sign and payload, yet both print "NaN", so their value bytes must
    // match. In the same way -0.0 and 0.0 both print "0".
    const double nan_a = std::bit_cast<double>(0x7FF8000000000000ull),
                 nan_b = std::bit_cast<double>(0xFFF0000000000123ull);
    const std::vector<double> doubles = {0.0,
                                         -0.0,
                                         0.1,
                                         -0.1,
                                         1e21,
                                         5e-324,
                                         nan_a,
                                         nan_b,
                                         std::numeric_limits<double>::infinity(),
                                         -std::numeric_limits<double>::infinity()};
    for (PhysicalType type : {PhysicalType::Double, PhysicalType::Float}) {
        const ParquetColumnInfo c =
            column(type, type == PhysicalType::Double ? ValueRendering::float64() : ValueRendering::float32());
        ASSERT_TRUE(has_value_bytes(c));
        std::vector<TwoRenderings> seen;
        for (double v : doubles)
            seen.push_back(render_both(c, [&](ValueRenderer& r) {
                // On the Float column each double is narrowed to float first, so the texts and
                // bytes are those of the float.
                return type == PhysicalType::Double ? r.float64(v) : r.float32(static_cast<float>(v));
            }));
        for (const auto& one : seen) {
            std::string back;
            ASSERT_TRUE(append_text_of_value_bytes(back, one.bytes, c));
            EXPECT_EQ(back, one.text);
            for (const auto& other : seen) EXPECT_EQ(one.bytes == other.bytes, one.text == other.text) << one.text;
        }
    }
    // Columns whose texts are not one to one with their values, or that are
    // not numbers, keep their texts.
    for (const auto& [type, rendering] :
         std::vector<std::pair<PhysicalType, ValueRendering>>{{i64, ValueRendering::time(TimeUnit::Millis)},
                                                              {i64, ValueRendering::decimal(kDirectDecimalScale + 1)},
                                                              {PhysicalType::ByteArray, ValueRendering::decimal(2)},
                                                              {PhysicalType::ByteArray, ValueRendering::text()},
                                                              {PhysicalType::Int96, ValueRendering::text()},
                                                              {PhysicalType::Boolean, ValueRendering::boolean()}}) {
        const ParquetColumnInfo c = column(type, rendering);
        EXPECT_FALSE(has_value_bytes(c));
        // For the INT64 columns in this list, a renderer asked for value bytes writes the text
        // instead. 86400001 ms as a time is "00:00:00.001", the same text as 1 ms, which is why
        // times cannot use value bytes.
        if (type == i64) {
            const auto both = render_both(c, [](ValueRenderer& r) { return r.integer(86400001); });
            EXPECT_EQ(both.bytes, both.text);
        }
    }
}

// A PLAIN page of fixed-width values decodes to the value bytes (or texts) that
// the renderer gives value by value, after whatever the text already held.
TEST(ParquetRender, PlainPagesRenderAsTheirValuesOneByOne) {
    const auto i32 = PhysicalType::Int32, i64 = PhysicalType::Int64;
    // A fixed seed makes the random values repeat from run to run. Shifting right by a random
    // amount spreads their magnitudes over every width.
    std::mt19937_64 rng(7);
    std::vector<int64_t> integers = {0, 1, -1, 255, 256, -256, INT32_MIN, INT32_MAX, INT64_MIN, INT64_MAX};
    for (int i = 0; i < 300; ++i) integers.push_back(static_cast<int64_t>(rng() >> (rng() % 64)));
    std::vector<double> doubles = {0.0, -0.0, 0.1, -1e300, 5e-324, std::bit_cast<double>(0xFFF0000000000123ull),
                                   std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()};
    for (int i = 0; i < 300; ++i) doubles.push_back(std::bit_cast<double>(rng()));
    const std::vector<std::pair<PhysicalType, ValueRendering>> columns = {
        {i64, ValueRendering::integer(true)},         {i32, ValueRendering::integer(true)},
        {i32, ValueRendering::integer(false)},        {i64, ValueRendering::decimal(2)},
        {i32, ValueRendering::date()},                {i64, ValueRendering::timestamp(TimeUnit::Nanos, false)},
        {i64, ValueRendering::time(TimeUnit::Millis)}, {PhysicalType::Double, ValueRendering::float64()},
        {PhysicalType::Float, ValueRendering::float32()},
    };
    for (const auto& [type, rendering] : columns) {
        const ParquetColumnInfo c = column(type, rendering);
        std::string page;
        // Float columns take the double list and integer columns take the integer list, so the
        // page and the one-by-one loop walk the same values.
        const size_t values = type == PhysicalType::Double || type == PhysicalType::Float ? doubles.size() : integers.size();
        for (size_t i = 0; i < values; ++i) {
            char bytes[8];
            if (type == PhysicalType::Double) std::memcpy(bytes, &doubles[i], 8);
            if (type == PhysicalType::Float) {
                const float f = static_cast<float>(doubles[i]);
                std::memcpy(bytes, &f, 4);
            }
            if (type == i64) std::memcpy(bytes, &integers[i], 8);
            if (type == i32) {
                const int32_t v = static_cast<int32_t>(integers[i]);
                std::memcpy(bytes, &v, 4);
            }
            // plain_value_width gives the width a value takes on the page; INT32 and Float write 4
            // of the 8 copied bytes.
            page.append(bytes, plain_value_width(c));
        }
        for (bool value_bytes : {true, false}) {
            // Both strings start with "held", so the decoder must append after existing text, just
            // as the one-by-one renderer does.
            std::string whole = "held", one_by_one = "held";
            std::vector<FieldHandle> handles;
            ValueRenderer all(c, whole, nullptr, value_bytes), each(c, one_by_one, nullptr, value_bytes);
            ASSERT_TRUE(decode_plain_values(page, values, all, handles));
            ASSERT_EQ(handles.size(), values);
            for (size_t i = 0; i < values; ++i) {
                // INT32 values go through a narrowing cast here, just as 4 bytes were written to
                // the page, so both paths see the same sign-extended number.
                const Result<FieldHandle> h = type == PhysicalType::Double  ? each.float64(doubles[i])
                                              : type == PhysicalType::Float ? each.float32(static_cast<float>(doubles[i]))
                                              : type == i64                 ? each.integer(integers[i])
                                                            : each.integer(static_cast<int32_t>(integers[i]));
                ASSERT_TRUE(h);
                // Equal handles mean every value landed at the same offset with the same length in
                // both strings.
                EXPECT_EQ(*h, handles[i]) << "value " << i << (value_bytes ? ", value bytes" : ", texts");
            }
            EXPECT_EQ(whole, one_by_one) << (value_bytes ? "value bytes" : "texts");
        }
    }
}

namespace {

// Random bits, and then each value's neighbours, for the value-bytes columns below.
std::vector<int64_t> edge_and_random_integers() {
    // Exact powers of 2^53 and a 999...9 value with 18 digits are included next to the width
    // limits.
    std::vector<int64_t> out = {0,         1,         -1,        100,       105,          INT64_MAX,
                                INT64_MIN, INT32_MAX, INT32_MIN, 1ll << 53, -(1ll << 53), 999999999999999999};
    std::mt19937_64 rng(53);
    for (int i = 0; i < 400; ++i) {
        // Bits shifted, negated or not (in unsigned arithmetic, which wraps).
        const uint64_t bits = rng() >> (rng() % 64);
        // Subtracting from 0 in uint64_t negates without signed overflow, even for the bit pattern
        // of INT64_MIN.
        out.push_back(static_cast<int64_t>(rng() % 2 ? bits : 0 - bits));
    }
    // Neighbours wrap at the ends of the range.
    for (size_t i = 0, n = out.size(); i < n; ++i) {
        // The plus-one and minus-one neighbours are computed in uint64_t, so INT64_MAX + 1 wraps
        // to INT64_MIN without undefined behaviour.
        out.push_back(static_cast<int64_t>(static_cast<uint64_t>(out[i]) + 1));
        out.push_back(static_cast<int64_t>(static_cast<uint64_t>(out[i]) - 1));
    }
    return out;
}

}  // namespace

// What the Parquet column engine takes from value bytes under the value rules:
// the number a value's text reads as (bit for bit what is_numeric_cell reads, or
// no number where the text is none), and texts that trimming, letter case and
// empty-is-null leave apart exactly where they were apart.
TEST(ParquetRender, ValueBytesReadAsTheirTextsReadUnderTheValueRules) {
    const auto i32 = PhysicalType::Int32, i64 = PhysicalType::Int64;
    const std::vector<std::pair<PhysicalType, ValueRendering>> columns = {
        {i64, ValueRendering::integer(true)},
        {i32, ValueRendering::integer(true)},
        {i64, ValueRendering::integer(false)},
        {i32, ValueRendering::integer(false)},
        {i64, ValueRendering::decimal(0)},
        {i64, ValueRendering::decimal(2)},
        {i64, ValueRendering::decimal(16)},
        {i64, ValueRendering::decimal(22)},
        {i64, ValueRendering::decimal(23)},
        {i32, ValueRendering::decimal(5)},
        {i64, ValueRendering::decimal(kDirectDecimalScale)},
        {i32, ValueRendering::date()},
        {i64, ValueRendering::date()},
        {i64, ValueRendering::timestamp(TimeUnit::Millis, true)},
        {i64, ValueRendering::timestamp(TimeUnit::Nanos, false)},
        {PhysicalType::Double, ValueRendering::float64()},
        {PhysicalType::Float, ValueRendering::float32()},
    };
    // The list includes the smallest subnormal and the smallest normal double, the float maximum,
    // both infinities, NaN and both zeros. Random bit patterns are added after them.
    std::vector<double> doubles = {0.1,
                                   0.15,
                                   1e300,
                                   1.7976931348623157e308,
                                   5e-324,
                                   2.2250738585072014e-308,
                                   std::numeric_limits<double>::infinity(),
                                   -std::numeric_limits<double>::infinity(),
                                   std::nan(""),
                                   -0.0,
                                   0.0,
                                   3.4028234663852886e38,
                                   1e-45,
                                   123456789.125};
    std::mt19937_64 rng(754);
    for (int i = 0; i < 400; ++i) doubles.push_back(std::bit_cast<double>(rng()));
    ValueRules every_rule;
    // All three rules are turned on together, so every way normalisation could merge two texts is
    // covered at once.
    every_rule.trim = every_rule.ignore_case = every_rule.empty_is_null = true;
    const std::vector<int64_t> integers = edge_and_random_integers();
    for (const auto& [type, rendering] : columns) {
        const ParquetColumnInfo c = column(type, rendering);
        // Each failure names the column's physical type and scale.
        SCOPED_TRACE(std::to_string(static_cast<int>(type)) + " " + std::to_string(rendering.scale));
        ASSERT_TRUE(has_value_bytes(c));
        std::vector<TwoRenderings> seen;
        if (type == PhysicalType::Double || type == PhysicalType::Float) {
            for (double v : doubles)
                seen.push_back(render_both(c, [&](ValueRenderer& r) {
                    return type == PhysicalType::Double ? r.float64(v) : r.float32(static_cast<float>(v));
                }));
        } else {
            for (int64_t v : integers)
                seen.push_back(render_both(
                    c, [&](ValueRenderer& r) { return r.integer(type == i32 ? static_cast<int32_t>(v) : v); }));
        }
        std::set<std::string> texts, normalised;
        for (const auto& one : seen) {
            const NumericCell as_text = is_numeric_cell(one.text);
            // On columns whose value bytes are not numbers, such as dates and timestamps, no
            // rendered text may read as a number.
            if (!value_bytes_are_numbers(c)) {
                EXPECT_FALSE(as_text.numeric) << one.text;
            } else {
                const double number = number_of_value_bytes(one.bytes, c);
                // Value bytes give a finite number exactly when the text reads as numeric, so
                // texts such as "NaN" and "Infinity" give non-finite numbers.
                EXPECT_EQ(std::isfinite(number), as_text.numeric) << one.text;
                if (as_text.numeric) {
                    // Both sides fold -0 into +0 before the bits are compared, because both zeros
                    // print as "0".
                    EXPECT_EQ(std::bit_cast<uint64_t>(number == 0 ? 0.0 : number),
                              std::bit_cast<uint64_t>(as_text.value == 0 ? 0.0 : as_text.value))
                        << one.text;
                }
            }
            const Cell rule_text = normalize_cell_bytes(one.text, every_rule);
            // A rendered text is never empty, so empty-is-null never turns one into a null.
            ASSERT_TRUE(rule_text.has_value()) << one.text;
            texts.insert(one.text);
            normalised.insert(*rule_text);
            // Rendered texts carry no surrounding white space, so trimming leaves them as they
            // are.
            EXPECT_EQ(strip_white_space(one.text), one.text);
        }
        // Equal set sizes mean trimming and case folding merged no two distinct texts.
        EXPECT_EQ(texts.size(), normalised.size());
    }
}
