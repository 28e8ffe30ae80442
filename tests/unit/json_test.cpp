/*
 * Tests the JSON output helpers. format_json_f64 prints the shortest digits that read back to the
 * same double, in fixed form for decimal exponents -5 to 15 and in exponent form outside that
 * range, and prints null for NaN and infinities. append_json_string quotes and escapes a byte
 * string. JsonSink writes compact tokens through a LabelledBufferWriter and is finished before its
 * output is read. format_json_pretty lays out a JsonValue tree with byte-sorted keys. The last
 * test checks that the sink's own string path gives exactly the bytes append_json_string gives.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "output/json_writer.h"

using namespace quorvex;

TEST(JsonFloat, ShortestDigitsFixedBetweenExponentsMinus5And15) {
    // The boundary pairs pin the switch to exponent form: 0.00001 (exponent -5) stays fixed but
    // 9.999e-6 (exponent -6) does not, and 9.999999999999998e15 stays fixed while 1e16 becomes
    // "1e+16". Integral values keep a ".0" so they still read as floats, and -0.0 keeps its sign.
    const std::vector<std::pair<double, std::string>> cases = {
        {2.0, "2.0"},
        {0.5, "0.5"},
        {2.5, "2.5"},
        {100.0, "100.0"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {-2.5, "-2.5"},
        {0.00001, "0.00001"},
        {0.000012345, "0.000012345"},
        {9.999e-6, "9.999e-6"},
        {1e15, "1000000000000000.0"},
        {1.5e15, "1500000000000000.0"},
        {9.999999999999998e15, "9999999999999998.0"},
        {1e16, "1e+16"},
        {1.5e-7, "1.5e-7"},
        {1.2345e21, "1.2345e+21"},
        {-1.2345e21, "-1.2345e+21"},
        {0.1 + 0.2, "0.30000000000000004"},
        {123456.789, "123456.789"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {1e100, "1e+100"},
    };
    for (const auto& [v, want] : cases) EXPECT_EQ(format_json_f64(v), want) << v;
}

TEST(JsonFloat, NonFiniteIsNull) {
    EXPECT_EQ(format_json_f64(std::numeric_limits<double>::quiet_NaN()), "null");
    EXPECT_EQ(format_json_f64(std::numeric_limits<double>::infinity()), "null");
    EXPECT_EQ(format_json_f64(-std::numeric_limits<double>::infinity()), "null");
}

TEST(JsonFloat, EveryFormReadsBackToTheSameValue) {
    for (double v : {1.0 / 3, 2.0 / 3 * 1e-9, 6.02214076e23, 299792458.0, 1e-5, 1e-6, 123e13, 0.1}) {
        std::string text = format_json_f64(v);
        // strtod must give back the identical double, so the shortest form drops no digit that
        // tells two neighbouring doubles apart; for example, 0.1 prints as "0.1" and still parses
        // to the same nearest double.
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), v) << text;
    }
}

TEST(JsonString, Escapes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a\"b\t\x01", R"("a\"b\t\u0001")"},
        {"back\\slash", R"("back\\slash")"},
        {"\b\f\n\r", R"("\b\f\n\r")"},
        {std::string("nul\0x", 5), R"("nul\u0000x")"},
        {"\x1f\x0b", R"("\u001f\u000b")"},
        {"é/ü\x7f", "\"é/ü\x7f\""},
        {"", R"("")"},
        {"</script>", "\"</script>\""},
    };
    for (const auto& [in, want] : cases) {
        std::string out;
        append_json_string(out, in);
        EXPECT_EQ(out, want);
    }
}

TEST(JsonSink, WritesCompactTokensIntoTheWriter) {
    std::string buffer;
    LabelledBufferWriter writer(buffer, "the test");
    JsonSink out(writer);
    // The key written with true gets no comma before it, while every later key gets one, as the
    // expected text shows; f64(2) prints "2.0" just as format_json_f64 does.
    out.raw('{');
    out.key("n", true);
    out.i64(-42);
    out.key("u");
    out.u64(UINT64_MAX);
    out.key("f");
    out.f64(2);
    out.key("s");
    out.string("x\ny");
    out.key("b");
    out.boolean(false);
    out.key("z");
    out.null();
    out.raw('}');
    ASSERT_TRUE(out.finish());
    EXPECT_EQ(buffer, R"({"n":-42,"u":18446744073709551615,"f":2.0,"s":"x\ny","b":false,"z":null})");
}

TEST(JsonPretty, SortedKeysTwoSpacesNoFinalLineFeed) {
    JsonValue doc = JsonValue::object();
    doc.set("zeta", int64_t{1});
    doc.set("alpha", JsonValue::string_list({"x", "y"}));
    doc.set("Beta", JsonValue::object());
    doc.set("émile", JsonValue::array());
    JsonValue inner = JsonValue::object();
    inner.set("b", nullptr);
    inner.set("a", 0.5);
    inner.set("c", true);
    doc.set("mid", std::move(inner));
    // Setting a key that is already present replaces its value in place, so "zeta" appears once
    // with 7. Keys sort by bytes, so "Beta" comes before "alpha" and the UTF-8 "émile" comes last.
    doc.set("zeta", uint64_t{7});  // replaces
    EXPECT_EQ(format_json_pretty(doc),
              "{\n"
              "  \"Beta\": {},\n"
              "  \"alpha\": [\n"
              "    \"x\",\n"
              "    \"y\"\n"
              "  ],\n"
              "  \"mid\": {\n"
              "    \"a\": 0.5,\n"
              "    \"b\": null,\n"
              "    \"c\": true\n"
              "  },\n"
              "  \"zeta\": 7,\n"
              "  \"émile\": []\n"
              "}");
}

TEST(JsonPretty, ScalarsAndNestedArrays) {
    JsonValue a = JsonValue::array();
    a.push(JsonValue::array());
    JsonValue inner = JsonValue::array();
    inner.push(1e16);
    inner.push(std::nan(""));
    a.push(std::move(inner));
    a.push("q\"");
    // An empty array stays on one line as "[]", the NaN pushed into the array prints null, and
    // find on an array gives nullptr.
    EXPECT_EQ(format_json_pretty(a), "[\n  [],\n  [\n    1e+16,\n    null\n  ],\n  \"q\\\"\"\n]");
    EXPECT_EQ(format_json_pretty(JsonValue(int64_t{-3})), "-3");
    EXPECT_EQ(a.find("x"), nullptr);
}

TEST(JsonSink, LongStringsWithEscapesAtEveryPositionMatchThePlainEscaper) {
    std::string text;
    // Runs of 0 to 22 letters between the special bytes put the bytes that need escaping at every
    // offset, including across 8-byte words.
    for (size_t i = 0; text.size() < 300000; ++i) {
        text.append(i % 23, 'a' + static_cast<char>(i % 26));
        text += "\"\\\x01\n/é"[i % 6];
    }
    // Each piece is written twice in a row, and the buffer must equal two copies of the plain
    // escaper's output. The lengths sit on either side of 8 and of 65536.
    for (size_t len : {size_t{0}, size_t{7}, size_t{8}, size_t{9}, size_t{65535}, size_t{70000}, text.size()}) {
        std::string_view piece(text.data(), len);
        std::string buffer;
        LabelledBufferWriter writer(buffer, "the test");
        JsonSink out(writer);
        out.string(piece);
        out.string(piece);
        ASSERT_TRUE(out.finish());
        std::string want;
        append_json_string(want, piece);
        EXPECT_EQ(buffer, want + want) << len;
    }
}
