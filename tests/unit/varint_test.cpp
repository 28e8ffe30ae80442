/*
 * Tests the unsigned LEB128 varint code. append_varint followed by read_uleb128 must round-trip
 * values at the one-, two- and three-byte boundaries and at the 64-bit extremes. VarintBuilder,
 * fed one byte at a time, must report the value, the bytes taken, whether the form was shortest
 * and whether it fit in 64 bits.
 */
#include "base/varint.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvex {
namespace {

// Builds a byte string from numeric values, so cases can hold zero and high bytes without escapes.
std::string bytes(std::initializer_list<unsigned> list) {
    std::string s;
    for (unsigned b : list) s.push_back(static_cast<char>(b));
    return s;
}

TEST(Varint, WritesTheShortestFormAndReadsItBack) {
    for (uint64_t value : {0ull, 1ull, 127ull, 128ull, 16383ull, 16384ull, 1ull << 35, 1ull << 63, ~0ull}) {
        std::string out;
        append_varint(out, value);
        size_t position = 0;
        uint64_t back = 0;
        ASSERT_EQ(read_uleb128(reinterpret_cast<const uint8_t*>(out.data()), out.size(), position, back),
                  VarintStatus::Ok);
        EXPECT_EQ(back, value);
        EXPECT_EQ(position, out.size());
        EXPECT_LE(out.size(), kMaxVarintBytes);
    }
}

TEST(Varint, BuilderTellsWhatItTook) {
    struct Case {
        std::string in;
        VarintStatus status;
        uint64_t value;
        bool shortest;
        bool fits;
    };
    // The pair 0x81 0x00 gives 1, but its trailing zero group makes it not shortest. Nine 0xff
    // bytes set 63 bits, and a tenth byte of 0x02 adds only bit 64, which is dropped, giving ~0 >>
    // 1 with fits false. Ten continuation bytes give TooLong, and a lone 0x80 ends still
    // Truncated.
    const std::vector<Case> cases = {
        {bytes({0x00}), VarintStatus::Ok, 0, true, true},
        {bytes({0x80, 0x01}), VarintStatus::Ok, 128, true, true},
        {bytes({0x81, 0x00}), VarintStatus::Ok, 1, false, true},
        {bytes({0x80}), VarintStatus::Truncated, 0, true, true},
        {std::string(9, '\xff') + bytes({0x01}), VarintStatus::Ok, ~0ull, true, true},
        {std::string(9, '\x80') + bytes({0x00}), VarintStatus::Ok, 0, false, true},
        {std::string(9, '\xff') + bytes({0x02}), VarintStatus::Ok, ~0ull >> 1, true, false},
        {std::string(10, '\x80'), VarintStatus::TooLong, 0, true, true},
    };
    for (const Case& c : cases) {
        VarintBuilder number;
        VarintStatus status = VarintStatus::Truncated;
        // Feeding stops at the first status other than Truncated, which means more bytes are
        // needed. The value checks run only for Ok.
        for (char b : c.in) {
            status = number.add(static_cast<uint8_t>(b));
            if (status != VarintStatus::Truncated) break;
        }
        SCOPED_TRACE(testing::PrintToString(c.in));
        EXPECT_EQ(status, c.status);
        if (status != VarintStatus::Ok) continue;
        EXPECT_EQ(number.value(), c.value);
        EXPECT_EQ(number.bytes(), c.in.size());
        EXPECT_EQ(number.is_shortest(), c.shortest);
        EXPECT_EQ(number.fits_64_bits(), c.fits);
    }
}

}  // namespace
}  // namespace quorvex
