/*
 * Checks that payload compression makes gzip members of separately deflated blocks which zlib
 * inflates back, with a correct CRC and length in the trailer and bytes that do not change with
 * the worker count, and that base64 matches standard vectors and round-trips every byte.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <random>

#include "output/compress.h"
#include "payload_decoding.h"

using namespace quorvex;
using quorvex::testing_util::base64_decode;
using quorvex::testing_util::gunzip;
using quorvex::testing_util::inflate_raw;

namespace {

// Text that compresses somewhat, with a random stretch so blocks differ.
std::string sample_payload(size_t n, uint32_t seed = 7) {
    // The fixed seed makes each payload repeatable. About one step in five adds a random byte, so
    // the blocks differ.
    std::mt19937 rng(seed);
    std::string out;
    out.reserve(n);
    static const char* const words[] = {"{\"id\":", "\"status\":\"paid\"", "],[", "null", "Acme", ",", "é", "\n"};
    while (out.size() < n) {
        if (rng() % 5 == 0)
            out += static_cast<char>(rng() & 0xff);
        else
            out += words[rng() % 8];
    }
    out.resize(n);
    return out;
}

// Reads a little-endian 32-bit value at `at`, the form of the gzip trailer fields.
uint32_t le32(std::string_view s, size_t at) {
    auto b = [&](size_t i) { return uint32_t(static_cast<unsigned char>(s[at + i])); };
    return b(0) | (b(1) << 8) | (b(2) << 16) | (b(3) << 24);
}

}  // namespace

TEST(Gzip, RoundTripsAtTheBlockBoundaries) {
    const size_t B = kPayloadBlockBytes;
    // The sizes sit around the block boundary: empty, one byte, one byte short of a block, one
    // block, one byte over, and several blocks with a remainder.
    for (size_t n : {size_t{0}, size_t{1}, size_t{1000}, B - 1, B, B + 1, 2 * B, 3 * B + 17}) {
        std::string payload = sample_payload(n, static_cast<uint32_t>(n));
        for (uint64_t workers : {1, 2, 8}) {
            auto member = gzip_payload(payload, workers);
            ASSERT_TRUE(member) << member.error().message;
            // 18 bytes is the 10-byte header plus the 8-byte trailer, the least a member can be.
            ASSERT_GE(member->size(), 18u);
            EXPECT_EQ(member->substr(0, 10), std::string(reinterpret_cast<const char*>(kGzipHeader), 10));
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(kGzipHeader), 10),
                      std::string("\x1f\x8b\x08\0\0\0\0\0\0\xff", 10));
            auto back = gunzip(*member);
            ASSERT_TRUE(back) << "n=" << n << " workers=" << workers;
            EXPECT_EQ(*back, payload) << "n=" << n << " workers=" << workers;
            uint32_t crc = static_cast<uint32_t>(
                crc32(0, reinterpret_cast<const Bytef*>(payload.data()), static_cast<uInt>(payload.size())));
            // The trailer is the CRC32 of the payload, then its length, each stored little-endian.
            EXPECT_EQ(le32(*member, member->size() - 8), crc);
            EXPECT_EQ(le32(*member, member->size() - 4), static_cast<uint32_t>(n));
        }
    }
}

TEST(Gzip, OutputDoesNotDependOnTheNumberOfWorkers) {
    // 9 blocks plus 5 bytes make 10 blocks. Every worker count, and the default, must give
    // identical bytes.
    std::string payload = sample_payload(9 * kPayloadBlockBytes + 5);
    auto one = gzip_payload(payload, 1);
    ASSERT_TRUE(one);
    for (uint64_t workers : {2, 3, 16, 64}) EXPECT_EQ(gzip_payload(payload, workers), one) << workers;
    EXPECT_EQ(gzip_payload(payload), one);
}

TEST(Gzip, ABlockEndsOnAFullFlushAndOnlyTheLastOneFinishes) {
    std::string x = sample_payload(5000, 1), y = sample_payload(3000, 2);
    auto first = deflate_payload_block(x, false);
    auto last = deflate_payload_block(y, true);
    ASSERT_TRUE(first && last);
    // A full flush ends on a byte boundary with an empty stored block.
    ASSERT_GE(first->size(), 4u);
    // The bytes 00 00 ff ff close the empty stored block of a full flush.
    EXPECT_EQ(first->substr(first->size() - 4), std::string("\0\0\xff\xff", 4));
    bool finished = true;
    EXPECT_EQ(inflate_raw(*first, finished), x);
    // Only the last block sets the final flag, so inflating a non-last block alone never finishes
    // the stream.
    EXPECT_FALSE(finished);
    EXPECT_EQ(inflate_raw(*last, finished), y);
    EXPECT_TRUE(finished);
    // Blocks share no history, so laid end to end they are one stream.
    EXPECT_EQ(inflate_raw(*first + *last, finished), x + y);
    EXPECT_TRUE(finished);
}

TEST(Gzip, IncompressibleBlocksGrowTheirBuffer) {
    // Random bytes do not compress, so the member comes out larger than the input and must still
    // round-trip.
    std::mt19937 rng(3);
    std::string noise(kPayloadBlockBytes * 2 + 1, '\0');
    for (char& c : noise) c = static_cast<char>(rng());
    auto member = gzip_payload(noise, 4);
    ASSERT_TRUE(member);
    EXPECT_GT(member->size(), noise.size());
    EXPECT_EQ(gunzip(*member), noise);
}

TEST(Base64, Rfc4648Vectors) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xff\xfe\xfd", "//79"},
        {std::string("\0\x10\x83", 3), "ABCD"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(encode_base64(in), want) << want;
}

TEST(Base64, LengthIsFourPerThreeBytesAndEveryByteRoundTrips) {
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    for (size_t n = 0; n < 260; ++n) {
        std::string in = all.substr(0, n % 256) + all.substr(0, n / 256);
        auto text = encode_base64(in);
        ASSERT_TRUE(text);
        // Padding makes the length 4 times the number of started 3-byte groups; 4 bytes, for
        // example, give 8 characters.
        EXPECT_EQ(text->size(), 4 * ((in.size() + 2) / 3));
        EXPECT_EQ(base64_decode(*text), in);
    }
}

TEST(Base64, CompressedPayloadDecodes) {
    std::string payload = sample_payload(kPayloadBlockBytes + 1);
    // The base64 text decodes to a gzip member that inflates back to the payload.
    auto text = compress_payload_base64(payload, 2);
    ASSERT_TRUE(text);
    auto member = base64_decode(*text);
    ASSERT_TRUE(member);
    EXPECT_EQ(gunzip(*member), payload);
}
