/*
 * Exercises the Parquet page decoders against bytes built by the test writer helpers: the
 * RLE/bit-packed hybrid decoder and raw bit unpacking, definition levels, delta binary packing and
 * page varints. It then checks decode_page_values, which renders PLAIN, dictionary, RLE boolean
 * and delta pages into text. Small local wrappers (hybrid, delta, decode) turn each decoder's
 * result into plain vectors plus an error string, so table-driven cases can compare values and
 * messages together. Many truncation cases share one message, kMidValue, so they differ only in
 * the input that provokes them. Decoders are asked for a count and checked to produce no more than
 * that, even when a header declares runs of 2^60 or more values.
 */
#include <gtest/gtest.h>

#include "input/parquet/encodings.h"
#include "parquet_test_writer.h"

using namespace quorvex;
using namespace quorvex::testing;

namespace {

// The message the decoders in this file give when their bytes end before a value, a run header or
// a count is complete; most refusal cases below expect it.
const char* kMidValue = "a Parquet page ends in the middle of a value";

// Decodes n values with one next_batch call on a fresh decoder. On failure it returns an empty
// vector and copies the message into *error when one is given. Callers always ask for at least one
// value, so an empty result means refusal.
std::vector<uint32_t> hybrid(const std::string& bytes, unsigned width, size_t n, std::string* error = nullptr) {
    RleHybridDecoder d(bytes, width);
    std::vector<uint32_t> out(n);
    auto ok = d.next_batch(out.data(), n);
    if (!ok) {
        if (error) *error = ok.error().message;
        return {};
    }
    return out;
}

TEST(ParquetHybrid, RunsOfBothKinds) {
    // Asking for 3 values stops inside the first repeated run, so the packed run and the 300-value
    // run behind it are never read.
    std::string s = rle_run(3, 5, 3) + packed_run({1, 2, 3, 4, 5, 6, 7, 0}, 3) + rle_run(2, 300, 9);
    EXPECT_EQ(hybrid(s, 3, 3), (std::vector<uint32_t>{5, 5, 5}));
    std::string mixed = rle_run(3, 5, 3) + packed_run({1, 2, 3, 4, 5, 6, 7, 0}, 3);
    // 11 values cross from the 3-value repeated run into all 8 values of the one packed group.
    EXPECT_EQ(hybrid(mixed, 3, 11), (std::vector<uint32_t>{5, 5, 5, 1, 2, 3, 4, 5, 6, 7, 0}));
    // One at a time gives the same values.
    RleHybridDecoder d(mixed, 3);
    for (uint32_t want : {5u, 5u, 5u, 1u, 2u, 3u}) EXPECT_EQ(*d.next(), want);
    // Width 0 yields zeros and reads no value bytes.
    EXPECT_EQ(hybrid(rle_run(4, 0, 0), 0, 4), (std::vector<uint32_t>(4, 0)));
    // A header of 3 has its low bit set, so it declares a bit-packed run of 3 >> 1 = 1 group, that
    // is 8 values. At width 0 that group takes no bytes, so the header alone is enough.
    EXPECT_EQ(hybrid(varint_bytes(3), 0, 8), (std::vector<uint32_t>(8, 0)));
    // 32-bit values.
    EXPECT_EQ(hybrid(rle_run(2, 0xFFFFFFFFu, 32), 32, 2), (std::vector<uint32_t>(2, 0xFFFFFFFFu)));
    EXPECT_EQ(hybrid(packed_run({0xFFFFFFFFu, 1}, 32), 32, 2), (std::vector<uint32_t>{0xFFFFFFFFu, 1}));
}

TEST(ParquetHybrid, HugeDeclaredRunsProduceOnlyWhatIsAsked) {
    // A repeated run of 2^62 values from a few bytes is held as (value, count).
    std::string repeated = rle_run(1ull << 62, 1, 1);
    // The run is a varint header plus one value byte at width 1, however long the declared run is.
    EXPECT_LT(repeated.size(), 12u);
    // Only 5 of the 2^62 repeated values are produced.
    EXPECT_EQ(hybrid(repeated, 1, 5), (std::vector<uint32_t>(5, 1)));
    // A bit-packed run of 2^60 groups cannot lie within its bytes.
    std::string error;
    // (2^60 << 1) | 1 is a bit-packed header for 2^60 groups, which at width 1 need 2^60 bytes.
    // Only 4 values are asked, yet the call still fails against the single byte present.
    hybrid(varint_bytes(((1ull << 60) << 1) | 1) + "\xFF", 1, 4, &error);
    EXPECT_EQ(error, kMidValue);
    // At width 0 such a run is zeros, produced only as asked.
    EXPECT_EQ(hybrid(varint_bytes(((1ull << 61) << 1) | 1), 0, 3), (std::vector<uint32_t>(3, 0)));
}

TEST(ParquetHybrid, Refusals) {
    struct Case {
        const char* what;
        std::string bytes;
        unsigned width;
        size_t n;
        std::string error;
    };
    // A zero-length repeated run and a bit-packed run of zero groups are both refused. Header 4
    // declares a repeated run of 2 values whose one 8-bit value byte is absent. Header 3 at width
    // 2 declares one group needing 8 × 2 / 8 = 2 bytes where one is given. Ten 0x80 bytes keep the
    // continuation bit set past 64 bits of payload.
    const std::vector<Case> cases = {
        {"empty stream", "", 1, 1, kMidValue},
        {"repeated run of length 0", rle_run(0, 1, 1), 1, 1, kMidValue},
        {"bit-packed run of 0 groups", varint_bytes(1), 1, 1, kMidValue},
        {"repeated value bytes missing", varint_bytes(4), 8, 1, kMidValue},
        {"packed bytes missing", varint_bytes(3) + "\x01", 2, 1, kMidValue},
        {"stream runs out", rle_run(2, 1, 1), 1, 3, kMidValue},
        {"header varint too long", std::string(10, '\x80'), 1, 1, "a Parquet varint is longer than 64 bits"},
        {"width above 32", rle_run(1, 1, 8), 33, 1,
         "a Parquet page declares a bit width of 33 for its levels or indices, wider than 32"},
    };
    for (const auto& c : cases) {
        std::string error;
        // A successful call would return n ≥ 1 values, so empty() alone proves the refusal; the
        // message is then checked on its own.
        EXPECT_TRUE(hybrid(c.bytes, c.width, c.n, &error).empty()) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
    }
}

TEST(ParquetHybrid, UnpackBitPacked) {
    std::vector<uint64_t> out;
    ASSERT_TRUE(unpack_bit_packed(bit_pack({1, 0, 3, 2}, 2), 2, 4, out));
    EXPECT_EQ(out, (std::vector<uint64_t>{1, 0, 3, 2}));
    // out is cleared before reuse so each check sees only its own values.
    out.clear();
    // Width 64 is accepted here, unlike the 32-bit cap of the hybrid decoder, so full uint64_t
    // values round-trip.
    ASSERT_TRUE(unpack_bit_packed(bit_pack({UINT64_MAX, 5}, 64), 64, 2, out));
    EXPECT_EQ(out, (std::vector<uint64_t>{UINT64_MAX, 5}));
    out.clear();
    // Three 3-bit values need 9 bits, that is 2 bytes, and only 1 is given.
    auto short_bytes = unpack_bit_packed("\x01", 3, 3, out);
    ASSERT_FALSE(short_bytes);
    EXPECT_EQ(short_bytes.error().message, kMidValue);
}

TEST(ParquetLevels, DefinitionLevels) {
    std::vector<uint8_t> flags;
    // The result is the count of present values, and flags gets 1 for present and 0 for null; here
    // 3 of 5 are present.
    auto present = decode_definition_levels(presence_levels({true, false, true, true, false}), 5, flags);
    ASSERT_TRUE(present);
    EXPECT_EQ(*present, 3u);
    EXPECT_EQ(flags, (std::vector<uint8_t>{1, 0, 1, 1, 0}));
    // One repeated run of 1000 zeros at width 1 marks every value null, giving a present count of
    // 0.
    auto none = decode_definition_levels(rle_run(1000, 0, 1), 1000, flags);
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, 0u);
    // The run supplies 3 levels but 4 are asked.
    auto short_levels = decode_definition_levels(rle_run(3, 1, 1), 4, flags);
    ASSERT_FALSE(short_levels);
    EXPECT_EQ(short_levels.error().message, kMidValue);
}

// Flattened result of decode_delta_binary_packed: the values, how many input bytes the decoder
// used, and an error that is empty on success.
struct Delta {
    std::vector<int64_t> values;
    size_t consumed = 0;
    std::string error;
};

// On failure returns no values, zero consumed and the message; wrap32 goes straight through to the
// decoder.
Delta delta(const std::string& bytes, uint64_t wanted, bool wrap32 = false) {
    auto d = decode_delta_binary_packed(bytes, wanted, wrap32);
    if (!d) return {{}, 0, d.error().message};
    return {d->values, d->consumed, ""};
}

TEST(ParquetDelta, Values) {
    std::vector<int64_t> v;
    // i*i - 50 for i in 0..128 gives -50, -49, -46, and so on; 129 values are one first value plus
    // 128 deltas.
    for (int i = 0; i < 129; ++i) v.push_back(i * i - 50);
    std::string bytes = delta_encode(v);
    // Asking for 200 yields only the 129 the header declares, and the "tail" after the encoding is
    // left unconsumed.
    Delta d = delta(bytes + "tail", 200);
    EXPECT_EQ(d.values, v);  // 1 + 128 values from one block
    EXPECT_EQ(d.consumed, bytes.size());

    // Deltas wider than 32 bits on 64-bit values.
    std::vector<int64_t> wide = {0, INT64_MAX, INT64_MIN, 1, -(1ll << 40), 1ll << 50};
    // Differences such as INT64_MIN - INT64_MAX do not fit in int64_t, yet every value comes back
    // unchanged.
    EXPECT_EQ(delta(delta_encode(wide), 10).values, wide);

    // Only the wanted values are produced; the rest is still passed over.
    std::string many = delta_encode(v);
    // Only 3 values are wanted, yet consumed still covers the whole encoding, so whatever follows
    // it (like the byte sections of the delta byte-array encodings) can be located.
    Delta first = delta(many + "tail", 3);
    EXPECT_EQ(first.values, (std::vector<int64_t>{-50, -49, -46}));
    EXPECT_EQ(first.consumed, many.size());

    // A count of 1 consumes the header only.
    std::string one = delta_encode({42});
    // The two 0xFF bytes after the header are not read, because no delta follows the single value.
    Delta single = delta(one + "\xFF\xFF", 5);
    EXPECT_EQ(single.values, (std::vector<int64_t>{42}));
    EXPECT_EQ(single.consumed, one.size());
    // A count of 0 still gives the first value.
    std::string zero = varint_bytes(128) + varint_bytes(4) + varint_bytes(0) + zigzag_bytes(-9);
    // The first value is returned even though the header counts 0 values.
    EXPECT_EQ(delta(zero, 5).values, (std::vector<int64_t>{-9}));

    // Decoding stops inside a block: later miniblocks are not consumed.
    std::vector<int64_t> few = {1, 2, 3, 4, 5};
    // Five values are one first value and four deltas, all of which fall inside the first 32-value
    // miniblock.
    std::string few_bytes = delta_encode(few);
    Delta d_few = delta(few_bytes, 10);
    EXPECT_EQ(d_few.values, few);
    EXPECT_EQ(d_few.consumed, few_bytes.size());
}

TEST(ParquetDelta, Int32WrapsAsWritersCompute) {
    // INT32_MAX then INT32_MIN: a writer computing in 32 bits stores the delta +1.
    std::string bytes = varint_bytes(128) + varint_bytes(4) + varint_bytes(3) + zigzag_bytes(INT32_MAX) +
                        zigzag_bytes(1) + std::string("\0\0\0\0", 4) + std::string(0, '\0');
    // The header declares block 128, 4 miniblocks, 3 values and first value INT32_MAX. The minimum
    // delta is 1 and all four miniblock widths are 0, so every delta is 1 and no miniblock bytes
    // follow. With wrap32 each sum wraps in 32 bits: INT32_MAX + 1 becomes INT32_MIN, then
    // INT32_MIN + 1.
    Delta d = delta(bytes, 3, true);
    ASSERT_EQ(d.error, "");
    EXPECT_EQ(d.values, (std::vector<int64_t>{INT32_MAX, INT32_MIN, INT32_MIN + 1}));
    // Without the wrap the same bytes climb past 32 bits.
    EXPECT_EQ(delta(bytes, 3, false).values, (std::vector<int64_t>{INT32_MAX, 2147483648ll, 2147483649ll}));
}

TEST(ParquetDelta, Refusals) {
    // Writes block size, miniblock count, total count and a first value of 0.
    auto header = [](uint64_t block, uint64_t mini, uint64_t total) {
        return varint_bytes(block) + varint_bytes(mini) + varint_bytes(total) + zigzag_bytes(0);
    };
    const std::string divide = "a delta-encoded Parquet page has a block size its miniblocks do not divide";
    struct Case {
        const char* what;
        std::string bytes;
        std::string error;
    };
    // Block size 0 and miniblock count 0 both give the dividing message. Block 100 with 4
    // miniblocks divides evenly into 25 but fails the 128 rule. Block 128 with 32 miniblocks
    // leaves 4 values each, failing the 32 rule. Width byte 0x08 demands 32 × 8 / 8 = 32 bytes for
    // the first miniblock, and 0x41 is 65 bits. In the huge-count case one 128-value block of
    // width-0 miniblocks is read and the next block's header is absent.
    const std::vector<Case> cases = {
        {"block 0", header(0, 4, 5), divide},
        {"miniblocks 0", header(128, 0, 5), divide},
        {"not dividing", header(128, 3, 5), divide},
        {"block not a multiple of 128", header(100, 4, 5),
         "a delta-encoded Parquet page has a block size of 100, not a multiple of 128"},
        {"miniblocks of 4 values", header(128, 32, 5),
         "a delta-encoded Parquet page has miniblocks of 4 values, not a multiple of 32"},
        {"header cut short", varint_bytes(128) + varint_bytes(4), kMidValue},
        {"widths missing", header(128, 4, 5) + zigzag_bytes(0) + "\x01", kMidValue},
        {"miniblock bytes missing", header(128, 4, 5) + zigzag_bytes(0) + std::string("\x08\0\0\0", 4) + "abc",
         kMidValue},
        {"miniblock wider than 64 bits", header(128, 4, 5) + zigzag_bytes(0) + std::string("\x41\0\0\0", 4),
         "a delta-encoded Parquet page has a miniblock wider than 64 bits"},
        // 2^62 values declared, a couple of bytes given: runs out, produces nothing huge.
        {"huge total count", header(128, 4, 1ull << 62) + zigzag_bytes(0) + std::string(4, '\0'), kMidValue},
        // A giant block of width-0 miniblocks is fine to pass over but the count still needs blocks.
        {"giant block", header(1ull << 62, 1, 1ull << 63) + zigzag_bytes(1) + std::string(1, '\0'), kMidValue},
    };
    // Each case asks for only 10 values, so the huge-count refusals show the decoder still walks
    // the declared total rather than stopping at what was wanted.
    for (const auto& c : cases) EXPECT_EQ(delta(c.bytes, 10).error, c.error) << c.what;
}

TEST(ParquetDelta, GiantWidthZeroBlockProducesOnlyWhatIsWanted) {
    // One block of 2^62 values, all deltas equal to the minimum: decoding 4 of them
    // costs nothing, and passing the rest over needs no bytes.
    std::string bytes = varint_bytes(1ull << 62) + varint_bytes(1) + varint_bytes(1ull << 62) + zigzag_bytes(10) +
                        zigzag_bytes(3) + std::string(1, '\0');
    // The header gives block 2^62 with 1 miniblock, total 2^62, first value 10, minimum delta 3
    // and one width byte of 0. The single block holds all 2^62 - 1 deltas, so the 4 values are 10,
    // 13, 16 and 19, and consumed reaches the end of the bytes.
    Delta d = delta(bytes, 4);
    ASSERT_EQ(d.error, "");
    EXPECT_EQ(d.values, (std::vector<int64_t>{10, 13, 16, 19}));
    EXPECT_EQ(d.consumed, bytes.size());
}

TEST(ParquetPageVarint, Bounds) {
    size_t pos = 0;
    // Nine 0x80 bytes contribute seven zero bits each, so the final 0x01 lands at bit 9 × 7 = 63.
    std::string s = std::string(9, '\x80') + '\x01';
    EXPECT_EQ(*read_page_varint(s, pos), 1ull << 63);
    pos = 0;
    // A tenth continuation byte would carry bits past 63, so the varint is refused.
    auto bad = read_page_varint(std::string(10, '\x80'), pos);
    EXPECT_EQ(bad.error().message, "a Parquet varint is longer than 64 bits");
    pos = 0;
    // A lone byte with its continuation bit set ends the input mid-varint.
    EXPECT_EQ(read_page_varint("\x80", pos).error().message, kMidValue);
}

// ---- page values against a renderer ----

ParquetColumnInfo column(PhysicalType type, ValueRendering r = {}, uint64_t type_length = 0) {
    // Builds a column named "c" with the given physical type, rendering and fixed length;
    // type_length matters here only for fixed-length byte arrays.
    ParquetColumnInfo c;
    c.name = "c";
    c.physical_type = type;
    c.rendering = r;
    c.type_length = type_length;
    return c;
}

// The rendered texts of one page, or the refusal message with no texts.
struct Page {
    std::vector<std::string> texts;
    std::string error;
};

Page decode(const ParquetColumnInfo& c, int32_t encoding, const std::string& section, uint64_t present,
            const ParquetDictionary& dict = {}) {
    // Every value renders into this one buffer. Each FieldHandle is an offset and length into it,
    // turned back into a substring below.
    std::string text;
    ValueRenderer r(c, text);
    std::vector<FieldHandle> out;
    auto ok = decode_page_values(encoding, section, present, dict, r, out);
    Page p;
    if (!ok) {
        p.error = ok.error().message;
        return p;
    }
    for (FieldHandle h : out) p.texts.push_back(text.substr(handle_offset(h), handle_length(h)));
    return p;
}

using Texts = std::vector<std::string>;

TEST(ParquetValues, PlainOfEveryPhysicalType) {
    // An INT96 value is 8 little-endian bytes of nanoseconds within the day followed by a 4-byte
    // day number.
    std::string int96;
    int96 += le64(1000000);  // one millisecond into the day
    int96 += le32(2440588);
    struct Case {
        const char* what;
        ParquetColumnInfo column;
        std::string bytes;
        uint64_t count;
        Texts want;
    };
    // Boolean bytes are read least significant bit first, so 0x0D gives 1, 0, 1, 1. Each decimal
    // value is a signed big-endian 2-byte integer with scale 2: 0xFFFF is -1, shown as -0.01, and
    // 0x0100 is 256, shown as 2.56. The last case holds 3 values but asks for 2, and only 2 are
    // rendered.
    const std::vector<Case> cases = {
        {"boolean", column(PhysicalType::Boolean), "\x0D", 4, {"true", "false", "true", "true"}},
        {"int32", column(PhysicalType::Int32), plain_int32({-1, 7}), 2, {"-1", "7"}},
        {"int64", column(PhysicalType::Int64), plain_int64({INT64_MIN}), 1, {"-9223372036854775808"}},
        {"int96", column(PhysicalType::Int96), int96, 1, {"1970-01-01T00:00:00.001"}},
        {"float", column(PhysicalType::Float), std::string("\xCD\xCC\xCC\x3D", 4), 1, {"0.1"}},
        {"double", column(PhysicalType::Double), le64(0x3FF8000000000000ull), 1, {"1.5"}},
        {"byte array", column(PhysicalType::ByteArray), plain_strings({"ab", "", "c"}), 3, {"ab", "", "c"}},
        {"fixed", column(PhysicalType::FixedLenByteArray, {}, 2), "abcd", 2, {"ab", "cd"}},
        {"fixed of width 0", column(PhysicalType::FixedLenByteArray, {}, 0), "", 3, {"", "", ""}},
        {"decimal fixed",
         column(PhysicalType::FixedLenByteArray, ValueRendering::decimal(2), 2),
         std::string("\xFF\xFF\x01\x00", 4),
         2,
         {"-0.01", "2.56"}},
        {"only the count asked", column(PhysicalType::Int32), plain_int32({1, 2, 3}), 2, {"1", "2"}},
    };
    for (const auto& c : cases) {
        // count is passed as the number of present values, so it is also how many the decoder must
        // produce.
        Page p = decode(c.column, kEncodingPlain, c.bytes, c.count);
        EXPECT_EQ(p.error, "") << c.what;
        EXPECT_EQ(p.texts, c.want) << c.what;
    }
}

TEST(ParquetValues, PlainThatEndsMidValue) {
    const std::string error = "a plain-encoded Parquet page ends mid-value";
    struct Case {
        ParquetColumnInfo column;
        std::string bytes;
        uint64_t count;
    };
    // Each case falls short of its count: 9 booleans need 2 bytes, "abc" is 3 of 4 int32 bytes, 11
    // of 12 int96 bytes, a length prefix of 5 with 4 bytes after it, and "ab" is too short for a
    // 4-byte length. With fixed length 2^62, 8 values need 2^65 bytes; wrapped to 64 bits that
    // product is 0, which "abc" would satisfy. UINT64_MAX int64 values overflow the same way.
    const std::vector<Case> cases = {
        {column(PhysicalType::Boolean), "\x01", 9},
        {column(PhysicalType::Int32), "abc", 1},
        {column(PhysicalType::Int64), plain_int64({1}), 2},
        {column(PhysicalType::Int96), std::string(11, '\0'), 1},
        {column(PhysicalType::ByteArray), le32(5) + "abcd", 1},
        {column(PhysicalType::ByteArray), "ab", 1},
        {column(PhysicalType::FixedLenByteArray, {}, 3), "abcde", 2},
        // A count whose bytes overflow 64 bits.
        {column(PhysicalType::FixedLenByteArray, {}, 1ull << 62), "abc", 8},
        {column(PhysicalType::Int64), "", UINT64_MAX},
    };
    for (const auto& c : cases) EXPECT_EQ(decode(c.column, kEncodingPlain, c.bytes, c.count).error, error);
}

// Loads count plain values as a dictionary, rendering them into the caller's text so the
// dictionary's handles stay valid after return. A failed load is recorded as a test failure and
// the dictionary is still returned.
ParquetDictionary dictionary_of(const ParquetColumnInfo& c, const std::string& plain, uint64_t count,
                                std::string& text) {
    ValueRenderer r(c, text);
    ParquetDictionary dict;
    EXPECT_TRUE(load_dictionary(plain, count, r, dict));
    return dict;
}

TEST(ParquetValues, DictionaryIndices) {
    ParquetColumnInfo c = column(PhysicalType::ByteArray);
    std::string text;
    ValueRenderer r(c, text);
    ParquetDictionary dict;
    ASSERT_TRUE(load_dictionary(plain_strings({"red", "green", "blue"}), 3, r, dict));
    std::vector<FieldHandle> out;
    // The section opens with one byte giving the index bit width, 2 here, followed by
    // hybrid-encoded indices.
    std::string indices = std::string(1, '\x02') + packed_run({2, 0, 1, 2}, 2);
    ASSERT_TRUE(decode_page_values(kEncodingRleDictionary, indices, 4, dict, r, out));
    Texts got;
    for (FieldHandle h : out) got.push_back(text.substr(handle_offset(h), handle_length(h)));
    EXPECT_EQ(got, (Texts{"blue", "red", "green", "blue"}));
    // The dictionary's texts are rendered once and shared by handle.
    EXPECT_EQ(out[0], out[3]);
    // Decoding the page appended nothing: the buffer holds only the three dictionary entries.
    EXPECT_EQ(text, "redgreenblue");

    out.clear();
    // The other dictionary encoding id takes the same layout: width 1, then a repeated run of
    // index 1 three times.
    ASSERT_TRUE(
        decode_page_values(kEncodingPlainDictionary, std::string(1, '\x01') + rle_run(3, 1, 1), 3, dict, r, out));
    EXPECT_EQ(out.size(), 3u);

    struct Case {
        const char* what;
        std::string section;
        uint64_t present;
        bool with_dictionary;
        std::string error;
    };
    // Without a dictionary, even one present value is refused. An empty section is refused even
    // with nothing present, because the width byte is absent. Index 3 at width 2 lies past the
    // 3-entry dictionary, whose last index is 2. A run of one index for two values runs out.
    const std::vector<Case> cases = {
        {"no dictionary", "\x01\x02\x01", 1, false,
         "a Parquet page is dictionary-encoded but its column chunk has no dictionary"},
        {"empty section", "", 1, true, "a dictionary-encoded Parquet page is empty"},
        {"empty section with no values", "", 0, true, "a dictionary-encoded Parquet page is empty"},
        {"index past the end", std::string(1, '\x02') + rle_run(1, 3, 2), 1, true,
         "a Parquet page indexes past the end of its dictionary"},
        {"indices run out", std::string(1, '\x02') + rle_run(1, 1, 2), 2, true, kMidValue},
    };
    for (const auto& cs : cases) {
        std::vector<FieldHandle> o;
        auto ok = decode_page_values(kEncodingRleDictionary, cs.section, cs.present,
                                     cs.with_dictionary ? dict : ParquetDictionary{}, r, o);
        ASSERT_FALSE(ok) << cs.what;
        EXPECT_EQ(ok.error().message, cs.error) << cs.what;
    }
    // An all-null page needs only its bit-width byte.
    std::vector<FieldHandle> none;
    EXPECT_TRUE(decode_page_values(kEncodingRleDictionary, "\x01", 0, dict, r, none));
    // With nothing present the absent dictionary is not an error, unlike the "no dictionary" case
    // above, where one value is present.
    EXPECT_TRUE(decode_page_values(kEncodingRleDictionary, "\x01", 0, ParquetDictionary{}, r, none));
    EXPECT_TRUE(none.empty());
}

TEST(ParquetValues, ZeroWidthDictionaryOfAnyCountCostsOneHandle) {
    ParquetColumnInfo c = column(PhysicalType::FixedLenByteArray, {}, 0);
    std::string text;
    // At width 0 every entry is the same empty text, so 2,000,000,000 entries load from an empty
    // plain section and share one handle while size keeps the full count.
    ParquetDictionary dict = dictionary_of(c, "", 2000000000, text);
    EXPECT_EQ(dict.size, 2000000000u);
    EXPECT_EQ(dict.handles.size(), 1u);
    // Width byte 0x20 is 32 bits, enough for index 1999999999, the last entry.
    Page p = decode(c, kEncodingRleDictionary, std::string(1, '\x20') + rle_run(2, 1999999999, 32), 2, dict);
    EXPECT_EQ(p.error, "");
    EXPECT_EQ(p.texts, (Texts{"", ""}));
}

TEST(ParquetValues, RleBooleans) {
    ParquetColumnInfo b = column(PhysicalType::Boolean);
    std::string stream = packed_run({1, 0, 1}, 1);
    // RLE booleans carry a 4-byte little-endian length before the width-1 hybrid stream.
    EXPECT_EQ(decode(b, kEncodingRle, le32(static_cast<uint32_t>(stream.size())) + stream, 3).texts,
              (Texts{"true", "false", "true"}));
    // RLE values on another physical type are refused rather than read as booleans.
    EXPECT_EQ(decode(column(PhysicalType::Int32), kEncodingRle, le32(2) + rle_run(1, 1, 1), 1).error,
              "this Parquet file uses encoding 3, which this reader does not decode; rewrite it with PLAIN or "
              "dictionary encoding");
}

TEST(ParquetValues, DeltaEncodings) {
    ParquetColumnInfo u32 = column(PhysicalType::Int32, ValueRendering::integer(false));
    // Unsigned 32-bit rendering shows -1 as 2^32 - 1 = 4294967295.
    EXPECT_EQ(decode(u32, kEncodingDeltaBinaryPacked, delta_encode({-1, 0}), 2).texts, (Texts{"4294967295", "0"}));
    ParquetColumnInfo date = column(PhysicalType::Int32, ValueRendering::date());
    // Date values are days counted from 1970-01-01.
    EXPECT_EQ(decode(date, kEncodingDeltaBinaryPacked, delta_encode({0, 1}), 2).texts,
              (Texts{"1970-01-01", "1970-01-02"}));
    // Fewer values than asked for: the caller sees the shortfall.
    EXPECT_EQ(decode(u32, kEncodingDeltaBinaryPacked, delta_encode({5}), 3).texts, (Texts{"5"}));

    ParquetColumnInfo s = column(PhysicalType::ByteArray);
    // Delta-length byte arrays put the delta-encoded lengths first, then all value bytes back to
    // back: lengths 3, 0 and 2 split "abcde" into "abc", "" and "de".
    std::string dlba = delta_encode({3, 0, 2}) + "abc" + "de";
    EXPECT_EQ(decode(s, kEncodingDeltaLengthByteArray, dlba, 3).texts, (Texts{"abc", "", "de"}));
    EXPECT_EQ(decode(s, kEncodingDeltaLengthByteArray, delta_encode({-4, 1}) + "x", 2).texts, (Texts{"", "x"}));
    // Lengths 3 + 9 = 12 exceed the 6 bytes present.
    EXPECT_EQ(decode(s, kEncodingDeltaLengthByteArray, delta_encode({3, 9}) + "abcdef", 2).error,
              "a delta-length Parquet page ends mid-value");

    // Delta byte arrays give prefix lengths, then suffix lengths, then suffix bytes, and each
    // value keeps that many leading bytes of the value before it. So the values are "apple", then
    // 4 bytes of "apple" plus "y" for "apply", then no prefix plus "banana".
    std::string dba = delta_encode({0, 4, 0}) + delta_encode({5, 1, 6}) + "apple" + "y" + "banana";
    EXPECT_EQ(decode(s, kEncodingDeltaByteArray, dba, 3).texts, (Texts{"apple", "apply", "banana"}));
    // A prefix of 6 cannot come from the 5-byte "apple".
    EXPECT_EQ(decode(s, kEncodingDeltaByteArray, delta_encode({0, 6}) + delta_encode({5, 1}) + "apple" + "y", 2).error,
              "a delta-byte-array Parquet value shares a prefix longer than the value before it");
    // A 9-byte suffix is declared with only 5 bytes left.
    EXPECT_EQ(decode(s, kEncodingDeltaByteArray, delta_encode({0}) + delta_encode({9}) + "apple", 1).error,
              "a delta-byte-array Parquet page ends mid-value");
    // Fixed decimals of width 1 and scale 1: 0x0B is 11, shown as 1.1, and the second value keeps
    // no prefix and adds 0xFF, which is -1, shown as -0.1.
    ParquetColumnInfo dec = column(PhysicalType::FixedLenByteArray, ValueRendering::decimal(1), 1);
    EXPECT_EQ(decode(dec, kEncodingDeltaByteArray, delta_encode({0, 0}) + delta_encode({1, 1}) + "\x0B\xFF", 2).texts,
              (Texts{"1.1", "-0.1"}));

    // Encoding ids 9 and 4 are both refused with the same rewrite advice.
    EXPECT_EQ(decode(s, 9, "", 0).error,
              "this Parquet file uses encoding 9, which this reader does not decode; rewrite it with PLAIN or "
              "dictionary encoding");
    EXPECT_EQ(decode(s, 4, "", 0).error,
              "this Parquet file uses encoding 4, which this reader does not decode; rewrite it with PLAIN or "
              "dictionary encoding");
}

}  // namespace
