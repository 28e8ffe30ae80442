/*
 * Checks the compact Thrift readers that parse Parquet metadata: varints, zigzag and 32-bit
 * integers, field headers, skipping of each value type, refusals of bad input, a bound on nesting,
 * UTF-8 repair of strings and boolean fields. Each test wraps bytes in a ThriftCursor, calls one
 * reader and checks the value, how far the cursor moved, or the error. Error messages are compared
 * word for word, so rewording one in the reader breaks these tests.
 */
#include <gtest/gtest.h>

#include "input/parquet/thrift_compact.h"
#include "parquet_test_writer.h"

using namespace quorvex;
using namespace quorvex::testing;

namespace {

// Turns each int into one char, so test input can list bytes above 0x7F as plain numbers.
std::string bytes(std::initializer_list<int> b) {
    std::string s;
    for (int x : b) s += static_cast<char>(x);
    return s;
}

// Each case either names the value to read, and then every input byte must be consumed, or names
// the exact refusal. A tenth byte with more than its lowest bit set is still read, but a tenth
// byte that itself continues is refused.
TEST(ParquetThrift, VarintsOfUpToTenBytes) {
    struct Case {
        std::string in;
        std::optional<uint64_t> value;
        std::string error;
    };
    const std::vector<Case> cases = {
        {bytes({0x00}), 0, ""},
        {bytes({0x7F}), 127, ""},
        {bytes({0x80, 0x01}), 128, ""},
        {bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}), UINT64_MAX, ""},
        {bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}), 1ull << 63, ""},
        // Only the lowest bit of a tenth byte counts.
        {bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x7F}), 1ull << 63, ""},
        {bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80}), std::nullopt,
         "a Parquet metadata varint is longer than 64 bits"},
        {bytes({0x80}), std::nullopt, "the Parquet metadata ends in the middle of a value"},
        {"", std::nullopt, "the Parquet metadata ends in the middle of a value"},
    };
    for (const auto& c : cases) {
        ThriftCursor cur(c.in);
        auto v = read_thrift_varint(cur);
        if (c.value) {
            ASSERT_TRUE(v) << v.error().message;
            EXPECT_EQ(*v, *c.value);
            // The cursor must sit just past the varint, so a reader that takes fewer or more bytes
            // than the varint holds fails here.
            EXPECT_EQ(cur.position, c.in.size());
        } else {
            ASSERT_FALSE(v);
            EXPECT_EQ(v.error().message, c.error);
        }
    }
}

// Round trips through zigzag_bytes, including INT64_MIN and INT64_MAX, the two values whose
// encodings use all 64 bits.
TEST(ParquetThrift, ZigzagAndI32) {
    for (int64_t v : std::vector<int64_t>{0, -1, 1, -64, INT64_MIN, INT64_MAX}) {
        std::string s = zigzag_bytes(v);
        ThriftCursor c(s);
        EXPECT_EQ(*read_thrift_zigzag(c), v);
    }
    // A field declared I32 keeps the low 32 bits.
    std::string s = zigzag_bytes(0x100000005ll);
    ThriftCursor c(s);
    EXPECT_EQ(*read_thrift_i32(c), 5);
}

// The writer picks each header's form from the step between ids, as its comments say; the reader
// must give back every id and value in order, whichever form was used, until the stop header.
TEST(ParquetThrift, FieldHeadersWithDeltasAndLongIds) {
    ThriftWriter w;
    w.i32(3, 7);   // delta 3
    w.i32(40, 8);  // delta too large: id as zigzag
    w.i32(41, 9);  // delta 1 from 40
    w.i32(2, 10);  // going back: long form
    w.stop();
    ThriftCursor c(w.out);
    std::vector<std::pair<int16_t, int32_t>> seen;
    for (;;) {
        auto h = read_thrift_field_header(c);
        ASSERT_TRUE(h);
        if (h->stop) break;
        EXPECT_EQ(h->type, kThriftI32);
        seen.emplace_back(h->id, *read_thrift_i32(c));
    }
    EXPECT_EQ(seen, (std::vector<std::pair<int16_t, int32_t>>{{3, 7}, {40, 8}, {41, 9}, {2, 10}}));
}

// Builds one struct with a field of each Thrift type, some payloads appended by hand, and skips
// every field but 12, which is read instead. Its value 99 and the final position show that each
// skip ended exactly at the next header.
TEST(ParquetThrift, SkipsEveryType) {
    ThriftWriter w;
    w.field(1, kThriftBoolTrue);
    w.field(2, kThriftByte);
    w.out += 'x';
    w.i64(3, -5);
    w.field(4, kThriftDouble);
    w.out += std::string(8, '\1');
    w.binary(5, "hello");
    w.list(6, kThriftBoolTrue, 3);  // booleans in a list take one byte each
    w.out += "\1\2\1";
    w.list(7, kThriftStruct, 2);
    w.begin_element();
    w.i32(1, 1);
    w.end_struct();
    w.begin_element();
    w.binary(9, "s");
    w.end_struct();
    // A map is its count, then one byte with the key type in the high four bits and the value type
    // in the low four, then each key and value as a length-prefixed string.
    w.field(8, kThriftMap);  // map<binary, binary> of two entries
    w.varint(2);
    w.out += static_cast<char>((kThriftBinary << 4) | kThriftBinary);
    for (const char* s : {"k1", "v1", "k2", "v2"}) {
        w.varint(2);
        w.out += s;
    }
    w.field(9, kThriftMap);  // empty map: no type byte
    w.varint(0);
    w.field(10, kThriftSet);
    w.list_header(kThriftI32, 20);  // a count that needs the varint form
    for (int i = 0; i < 20; ++i) w.zigzag(i);
    // Two nested structs, each closed by its own stop, so the skip has to keep its depth instead
    // of ending at the first stop it meets.
    w.begin_struct(11);
    w.begin_struct(1);
    w.i32(2, 3);
    w.end_struct();
    w.end_struct();
    w.i32(12, 99);
    w.stop();

    ThriftCursor c(w.out);
    int fields = 0;
    for (;;) {
        auto h = read_thrift_field_header(c);
        ASSERT_TRUE(h) << h.error().message;
        if (h->stop) break;
        ++fields;
        if (h->id == 12) {
            EXPECT_EQ(*read_thrift_i32(c), 99);
            continue;
        }
        auto ok = skip_thrift_value(c, h->type);
        ASSERT_TRUE(ok) << "field " << h->id << ": " << ok.error().message;
    }
    EXPECT_EQ(fields, 12);
    EXPECT_EQ(c.position, w.out.size());
}

// Each case gives skip_thrift_value one type code and bytes that cannot be skipped. A length or
// element count far larger than the input gives the same truncation error as input that is simply
// cut short.
TEST(ParquetThrift, RefusalsWhileSkipping) {
    struct Case {
        std::string in;
        uint8_t type;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"", 0, "the Parquet metadata holds a Thrift type this reader does not know: 0"},
        {"", 13, "the Parquet metadata holds a Thrift type this reader does not know: 13"},
        {bytes({0x05, 'a'}), kThriftBinary, "the Parquet metadata ends in the middle of a string"},
        {bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}), kThriftBinary,
         "the Parquet metadata ends in the middle of a string"},
        {"1234567", kThriftDouble, "the Parquet metadata ends in the middle of a double"},
        {"", kThriftByte, "the Parquet metadata ends in the middle of a value"},
        // A list that claims more elements than there are bytes.
        {bytes({0xF5, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x02}), kThriftList,
         "the Parquet metadata ends in the middle of a value"},
        {bytes({0x1E}), kThriftList, "the Parquet metadata holds a Thrift type this reader does not know: 14"},
        {bytes({0x01, 0x0D, 0x00}), kThriftMap,
         "the Parquet metadata holds a Thrift type this reader does not know: 0"},
    };
    for (const auto& c : cases) {
        ThriftCursor cur(c.in);
        auto ok = skip_thrift_value(cur, c.type);
        ASSERT_FALSE(ok) << int(c.type);
        EXPECT_EQ(ok.error().message, c.error) << int(c.type);
    }
}

TEST(ParquetThrift, NestingIsBounded) {
    // Ten thousand nested lists of lists from twenty kilobytes: refused, not recursed into.
    std::string deep(20000, static_cast<char>(0x19));
    // Each deep input must end with the depth error rather than be followed level by level; the
    // sixty-level input below stays under the 64 named in the message and succeeds.
    for (uint8_t type : {kThriftList, kThriftStruct}) {
        std::string in = type == kThriftList ? deep : std::string(20000, static_cast<char>(0x1C));
        ThriftCursor c(in);
        auto ok = skip_thrift_value(c, type);
        ASSERT_FALSE(ok);
        EXPECT_EQ(ok.error().message, "the Parquet metadata nests its values more than 64 levels deep");
    }
    // Sixty levels are fine.
    std::string ok_in(59, static_cast<char>(0x19));
    ok_in += static_cast<char>(0x05);
    ok_in += '\0';
    ThriftCursor c(ok_in);
    EXPECT_TRUE(skip_thrift_value(c, kThriftList));
}

// The first byte is the length, four. The lone 0xFF and the 0xC3 cut off at the end each become
// U+FFFD, written EF BF BD, while a and b pass through unchanged.
TEST(ParquetThrift, StringsRepairInvalidUtf8) {
    std::string in = bytes({0x04, 'a', 0xFF, 'b', 0xC3});
    ThriftCursor c(in);
    auto s = read_thrift_string(c);
    ASSERT_TRUE(s);
    EXPECT_EQ(*s,
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD");
}

// With a boolean type code the value comes from the code and no byte is read, so the empty cursor
// a serves twice. With kThriftI32 a zigzag varint is read, where 0 gives false and 7 gives true.
TEST(ParquetThrift, BooleanFieldsFromTypeCodeOrVarint) {
    std::string zero = zigzag_bytes(0), seven = zigzag_bytes(7);
    ThriftCursor a(""), b(zero), c(seven);
    EXPECT_TRUE(*read_thrift_bool_field(a, kThriftBoolTrue));
    EXPECT_FALSE(*read_thrift_bool_field(a, kThriftBoolFalse));
    EXPECT_FALSE(*read_thrift_bool_field(b, kThriftI32));
    EXPECT_TRUE(*read_thrift_bool_field(c, kThriftI32));
}

}  // namespace
