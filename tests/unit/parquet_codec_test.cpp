/*
 * Tests decompress_parquet_page for each page codec. Snappy and LZ4 raw are checked on hand-built
 * blocks, gzip and zstd on bodies from the test writer's compressors, and the no-codec case on
 * plain bytes. Each case gives the body, the size the page header declares, and either the
 * expected text or the exact error message; run checks them in turn and labels failures with the
 * case's name. A randomized test encodes the same text as both a Snappy and an LZ4 block. It also
 * decodes Snappy into a fixed area with guard bytes after it. Another test shows that highly
 * compressible gzip and zstd bodies stop decoding near the declared size.
 */
#include <gtest/gtest.h>

#include <random>

#include "input/parquet/decompress.h"
#include "parquet_test_writer.h"

using namespace quorvex;
using namespace quorvex::testing;

namespace {

// Each int is narrowed to char, so values from 128 to 255 become the matching raw bytes.
std::string bytes(std::initializer_list<int> b) {
    std::string s;
    for (int x : b) s += static_cast<char>(x);
    return s;
}

// The got value is how far decoding reached. For an overlong page that can be past the declared
// size without being the full expansion.
std::string size_error(uint64_t got, uint64_t want) {
    return "a Parquet page decompressed to " + std::to_string(got) + " bytes where its header says " +
           std::to_string(want);
}

// Either output is set and error is unused, or output is nullopt and error holds the exact message
// expected.
struct Case {
    const char* what;
    PageCodec codec;
    std::string input;
    uint64_t expected;
    std::optional<std::string> output;  // nullopt: an error
    std::string error;
};

void run(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        auto out = decompress_parquet_page(c.codec, c.input, c.expected);
        if (c.output) {
            ASSERT_TRUE(out) << c.what << ": " << out.error().message;
            // The view is copied into a string so that a mismatch prints both texts.
            EXPECT_EQ(std::string(out->view()), *c.output) << c.what;
        } else {
            ASSERT_FALSE(out) << c.what;
            EXPECT_EQ(out.error().message, c.error) << c.what;
        }
    }
}

// Both messages are shared by the Snappy and LZ4 cases.
const char* kTruncated = "a compressed Parquet page ends mid-stream";
const char* kBefore = "a compressed Parquet page refers to bytes before the start of the page";

TEST(ParquetCodec, Snappy) {
    // At 200 bytes, the literal needs the tag-60 form with one length byte, which covers lengths
    // 61 to 256.
    std::string long_text(200, 'q');
    // In the first case, 6 is the size preamble and tag 0x00 is a one-byte literal 'a'. Tag 0x05
    // is a one-byte-offset copy of length (0x05 >> 2) + 4 = 5 at offset 1, which repeats the last
    // byte to give "aaaaaa". In the overlong case, tag 0xFE is a two-byte-offset copy of (0xFE >>
    // 2) + 1 = 64 bytes, so 1 + 64 = 65 is reported. Five 0x80 bytes and then 0x40 give 0x40 << 35
    // = 2^41.
    run({
        {"literal then an overlapping copy", PageCodec::Snappy, bytes({6, 0x00, 'a', 0x05, 0x01}), 6, "aaaaaa", ""},
        {"copy with a two-byte offset", PageCodec::Snappy, bytes({5, 0x04, 'a', 'b', 0x0A, 0x02, 0x00}), 5, "ababa",
         ""},
        {"copy with a four-byte offset", PageCodec::Snappy, bytes({4, 0x04, 'x', 'y', 0x07, 0x02, 0, 0, 0}), 4, "xyxy",
         ""},
        {"long literal with a length byte", PageCodec::Snappy, snappy_literal(long_text), 200, long_text, ""},
        {"literal of 61 bytes (tag 60)", PageCodec::Snappy,
         varint_bytes(61) + bytes({60 << 2, 60}) + std::string(61, 'z'), 61, std::string(61, 'z'), ""},
        {"empty body", PageCodec::Snappy, "", 0, std::nullopt, kTruncated},
        {"preamble cut short", PageCodec::Snappy, bytes({0x80}), 0, std::nullopt, kTruncated},
        {"preamble differs from the header", PageCodec::Snappy, bytes({10}), 12, std::nullopt,
         "a snappy Parquet page declares 10 bytes where its header says 12"},
        {"preamble of seven bytes", PageCodec::Snappy, bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}), 0,
         std::nullopt, "a snappy Parquet page declares an absurd length"},
        {"a 2^41 preamble is refused before anything is reserved", PageCodec::Snappy,
         bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0x40}), 100, std::nullopt,
         "a snappy Parquet page declares 2199023255552 bytes where its header says 100"},
        {"literal runs past the input", PageCodec::Snappy, bytes({5, 0x10, 'a'}), 5, std::nullopt, kTruncated},
        {"copy offset bytes missing", PageCodec::Snappy, bytes({5, 0x00, 'a', 0x06}), 5, std::nullopt, kTruncated},
        {"copy offset 0", PageCodec::Snappy, bytes({5, 0x00, 'a', 0x01, 0x00}), 5, std::nullopt, kBefore},
        {"copy before the start", PageCodec::Snappy, bytes({5, 0x00, 'a', 0x01, 0x02}), 5, std::nullopt, kBefore},
        {"short output", PageCodec::Snappy, bytes({3, 0x00, 'a'}), 3, std::nullopt, size_error(1, 3)},
        // Output past the declared size stops at once.
        {"copy past the declared size", PageCodec::Snappy, bytes({3, 0x00, 'a', 0xFE, 0x01, 0x00}), 3, std::nullopt,
         size_error(65, 3)},
    });
}

TEST(ParquetCodec, Lz4Raw) {
    std::string text = "the quick brown fox";
    // Token 0x1F means one literal and a match nibble of 15, so a length byte follows the offset.
    // In "match with length bytes" that gives 15 + 1 + 4 = 20 copies of x, 21 bytes in all, and
    // the last 0x00 token ends the block. The same counting gives 1 + 15 + 255 + 255 + 0 + 4 = 530
    // for the overlong match. An empty LZ4 body decodes to nothing, while an empty Snappy body
    // lacks its preamble.
    run({
        {"literals only", PageCodec::Lz4Raw, lz4_literal(text), text.size(), text, ""},
        {"long literal with length bytes", PageCodec::Lz4Raw, lz4_literal(std::string(300, 'k')), 300,
         std::string(300, 'k'), ""},
        {"empty body", PageCodec::Lz4Raw, "", 0, "", ""},
        // "ab" then a match of 7 at offset 2, then the closing literal "c".
        {"overlapping match", PageCodec::Lz4Raw, bytes({0x23, 'a', 'b', 0x02, 0x00, 0x10, 'c'}), 10, "ababababac", ""},
        {"match with length bytes", PageCodec::Lz4Raw, bytes({0x1F, 'x', 0x01, 0x00, 0x01, 0x00}), 21,
         std::string(21, 'x'), ""},
        {"match offset 0", PageCodec::Lz4Raw, bytes({0x10, 'a', 0x00, 0x00}), 5, std::nullopt, kBefore},
        {"match before the start", PageCodec::Lz4Raw, bytes({0x10, 'a', 0x05, 0x00}), 5, std::nullopt, kBefore},
        {"literals cut short", PageCodec::Lz4Raw, bytes({0x50, 'a', 'b'}), 5, std::nullopt, kTruncated},
        {"offset cut short", PageCodec::Lz4Raw, bytes({0x10, 'a', 0x01}), 5, std::nullopt, kTruncated},
        {"length bytes cut short", PageCodec::Lz4Raw, bytes({0xF0, 0xFF}), 5, std::nullopt, kTruncated},
        {"match past the declared size", PageCodec::Lz4Raw, bytes({0x1F, 'x', 0x01, 0x00, 0xFF, 0xFF, 0x00}), 10,
         std::nullopt, size_error(530, 10)},
    });
}

TEST(ParquetCodec, Lz4RawLengthsAddUp) {
    // A literal length of 15 + 255 + 3.
    std::string body = bytes({0xF0, 0xFF, 0x03}) + std::string(273, 'm');
    // Each 255 byte adds to the count and the first smaller byte ends it, so 0xFF then 0x03 adds
    // 258 to the token's 15.
    auto out = decompress_parquet_page(PageCodec::Lz4Raw, body, 273);
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(out->size(), 273u);
}

// Random Snappy and LZ4 blocks of every element kind: literals of every length
// class, and copies at offsets below 8, from 8 to 15 and of 16 and more, short
// and overlapping, up to the last bytes of the page. The blocks decode to what a
// byte-at-a-time reading of the same elements gives.
struct RandomBlock {
    std::string snappy_elements;  // without the preamble
    std::string lz4;
    std::string text;
};

// Grows both encodings in step with the plain text they stand for. The text is extended by the
// copy lambda one byte at a time, so overlapping copies repeat bytes as they are produced.
RandomBlock random_block(std::mt19937_64& rng, size_t elements) {
    RandomBlock b;
    auto pick = [&](uint64_t lo, uint64_t hi) { return std::uniform_int_distribution<uint64_t>(lo, hi)(rng); };
    auto copy = [&](uint64_t offset, uint64_t length) {
        for (uint64_t i = 0; i < length; ++i) b.text += b.text[b.text.size() - offset];
    };
    std::string pending;  // LZ4 literals waiting for their match
    for (size_t e = 0; e < elements; ++e) {
        // The first element is always a literal, since a copy needs at least one earlier byte.
        if (b.text.empty() || pick(0, 2) == 0) {
            // Seven times in ten a literal is 1 to 20 bytes, otherwise 21 to 300, which reaches
            // all three literal length forms below.
            const uint64_t length = pick(0, 9) < 7 ? pick(1, 20) : pick(21, 300);
            std::string literal;
            for (uint64_t i = 0; i < length; ++i) literal += static_cast<char>('a' + pick(0, 25));
            // Up to 60, the length goes in the tag as length-1. Up to 256, tag 60 is followed by
            // one length byte. Longer lengths use tag 61 and two little-endian bytes; for 300
            // those bytes are 299 & 0xFF = 43 and 299 >> 8 = 1.
            if (length <= 60) {
                b.snappy_elements += static_cast<char>((length - 1) << 2);
            } else if (length <= 256) {
                b.snappy_elements += static_cast<char>(60 << 2);
                b.snappy_elements += static_cast<char>(length - 1);
            } else {
                b.snappy_elements += static_cast<char>(61 << 2);
                b.snappy_elements += static_cast<char>((length - 1) & 0xFF);
                b.snappy_elements += static_cast<char>((length - 1) >> 8);
            }
            b.snappy_elements += literal;
            b.text += literal;
            pending += literal;
            continue;
        }
        const uint64_t produced = b.text.size();
        // The three offset classes are below 8, 8 to 15, and up to 2000. Each is capped by the
        // bytes produced so far, so no copy reaches before the start.
        const uint64_t offset = pick(0, 2) == 0 ? pick(1, std::min<uint64_t>(produced, 7))
                                : pick(0, 1) == 0 ? pick(std::min<uint64_t>(produced, 8), std::min<uint64_t>(produced, 15))
                                                  : pick(1, std::min<uint64_t>(produced, 2000));
        // Lengths from 4 to 64 fit every Snappy copy form and give LZ4 a match of at least 4.
        const uint64_t length = pick(4, 64);
        // This form holds length 4 to 11 in three bits and the offset's high bits above them. For
        // example, length 5 at offset 300 gives tag 1 | 4 | (1 << 5) = 0x25, then byte 44.
        if (offset < 2048 && length <= 11 && pick(0, 1) == 0) {
            b.snappy_elements += static_cast<char>(1 | ((length - 4) << 2) | ((offset >> 8) << 5));
            b.snappy_elements += static_cast<char>(offset & 0xFF);
        } else if (pick(0, 1) == 0) {
            b.snappy_elements += static_cast<char>(2 | ((length - 1) << 2));
            b.snappy_elements += static_cast<char>(offset & 0xFF);
            b.snappy_elements += static_cast<char>(offset >> 8);
        } else {
            b.snappy_elements += static_cast<char>(3 | ((length - 1) << 2));
            for (int i = 0; i < 4; ++i) b.snappy_elements += static_cast<char>((offset >> (8 * i)) & 0xFF);
        }
        // LZ4: the literals since the last match, then this match.
        const uint64_t match = length - 4;
        // The high nibble counts pending literals and the low nibble counts match-4, each capped
        // at 15. A nibble of 15 is continued by 255-valued bytes and then a smaller one; 20
        // literals give nibble 15 and one extra byte 5.
        std::string sequence(1, static_cast<char>((std::min<uint64_t>(pending.size(), 15) << 4) | std::min<uint64_t>(match, 15)));
        if (pending.size() >= 15) {
            uint64_t rest = pending.size() - 15;
            for (; rest >= 255; rest -= 255) sequence += static_cast<char>(255);
            sequence += static_cast<char>(rest);
        }
        sequence += pending;
        sequence += static_cast<char>(offset & 0xFF);
        sequence += static_cast<char>(offset >> 8);
        // Here match is at most 60, so one extra byte after the offset is always enough.
        if (match >= 15) sequence += static_cast<char>(match - 15);
        b.lz4 += sequence;
        pending.clear();
        copy(offset, length);
    }
    // The block ends with a literal-only sequence, even an empty one, holding the literals after
    // the last match.
    b.lz4 += lz4_literal(pending);
    return b;
}

TEST(ParquetCodec, RandomBlocksDecodeElementByElement) {
    // The fixed seed makes every round repeatable. Every fifth round adds 2000 elements to produce
    // long blocks.
    std::mt19937_64 rng(20261217);
    for (int round = 0; round < 300; ++round) {
        const RandomBlock b = random_block(rng, 1 + round % 97 + (round % 5 == 0 ? 2000 : 0));
        const std::string snappy = varint_bytes(b.text.size()) + b.snappy_elements;
        auto page = decompress_parquet_page(PageCodec::Snappy, snappy, b.text.size());
        ASSERT_TRUE(page) << "round " << round << ": " << page.error().message;
        ASSERT_EQ(std::string(page->view()), b.text) << "snappy, round " << round;
        // Into an area of exactly the declared size, with guard bytes after it.
        std::string area(b.text.size() + 32, '#');
        // The preamble is read separately because decode_snappy_block_into takes it as an
        // argument.
        auto preamble = read_snappy_preamble(snappy);
        ASSERT_TRUE(preamble);
        ASSERT_TRUE(decode_snappy_block_into(snappy, *preamble, area.data())) << "round " << round;
        EXPECT_EQ(area.substr(0, b.text.size()), b.text) << "snappy into an area, round " << round;
        EXPECT_EQ(area.substr(b.text.size()), std::string(32, '#')) << "written past the area, round " << round;
        auto lz4 = decompress_parquet_page(PageCodec::Lz4Raw, b.lz4, b.text.size());
        ASSERT_TRUE(lz4) << "round " << round << ": " << lz4.error().message;
        ASSERT_EQ(std::string(lz4->view()), b.text) << "lz4, round " << round;
        // One byte short of its text, the page says so rather than writing past it.
        if (b.text.size() > 1) {
            auto short_page = decompress_parquet_page(PageCodec::Lz4Raw, b.lz4, b.text.size() - 1);
            ASSERT_FALSE(short_page) << "round " << round;
        }
    }
}

TEST(ParquetCodec, Gzip) {
    std::string text = "gzip page body, gzip page body, gzip page body";
    std::string one = gzip_compress(text);
    // Overwriting the first byte breaks the gzip magic, so zlib reports a header error. Flipping a
    // bit six bytes from the end lands in the trailer's CRC-32, which precedes the four size
    // bytes.
    std::string corrupt = one;
    corrupt[0] = 'x';
    std::string bad_crc = one;
    bad_crc[bad_crc.size() - 6] ^= 1;
    run({
        {"one member", PageCodec::Gzip, one, text.size(), text, ""},
        {"every member is decoded", PageCodec::Gzip, one + gzip_compress("tail"), text.size() + 4, text + "tail", ""},
        {"wrong size", PageCodec::Gzip, one, text.size() + 1, std::nullopt, size_error(text.size(), text.size() + 1)},
        {"cut short", PageCodec::Gzip, one.substr(0, one.size() - 5), text.size(), std::nullopt,
         "a gzip Parquet page will not decode: incomplete deflate stream"},
        {"empty", PageCodec::Gzip, "", 0, std::nullopt,
         "a gzip Parquet page will not decode: incomplete deflate stream"},
        {"bad header", PageCodec::Gzip, corrupt, text.size(), std::nullopt,
         "a gzip Parquet page will not decode: incorrect header check"},
        {"bad checksum", PageCodec::Gzip, bad_crc, text.size(), std::nullopt,
         "a gzip Parquet page will not decode: incorrect data check"},
    });
}

TEST(ParquetCodec, Zstd) {
    std::string text = "zstd page body, zstd page body, zstd page body";
    std::string frame = zstd_compress(text);
    // With a declared size of 5 the error reports 6, not the text's full length, so decoding stops
    // one byte past the limit.
    run({
        {"one frame", PageCodec::Zstd, frame, text.size(), text, ""},
        {"frames that follow each other", PageCodec::Zstd, frame + zstd_compress("more"), text.size() + 4,
         text + "more", ""},
        {"cut short", PageCodec::Zstd, frame.substr(0, frame.size() - 3), text.size(), std::nullopt,
         "a zstd Parquet page will not decode: incomplete frame"},
        {"not zstd", PageCodec::Zstd, "not a zstd frame at all", 10, std::nullopt,
         "a zstd Parquet page will not decode: Unknown frame descriptor"},
        {"wrong size", PageCodec::Zstd, frame, 5, std::nullopt, size_error(6, 5)},
    });
}

// A small body that would expand far past its declared size stops there.
TEST(ParquetCodec, BombsStopAtTheDeclaredSize) {
    // The 64 MiB of zeros compress to under 100000 bytes, as asserted below, so a 1000-byte limit
    // cuts decoding far short of the full size.
    std::string zeros(64 << 20, '\0');
    for (PageCodec codec : {PageCodec::Gzip, PageCodec::Zstd}) {
        std::string body = codec == PageCodec::Gzip ? gzip_compress(zeros) : zstd_compress(zeros);
        ASSERT_LT(body.size(), 100000u);
        auto out = decompress_parquet_page(codec, body, 1000);
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().message.rfind("a Parquet page decompressed to ", 0), 0u) << out.error().message;
        // It stopped early: the count it reports is far below the full expansion.
        uint64_t reported = std::stoull(out.error().message.substr(31));
        EXPECT_GT(reported, 1000u);
        EXPECT_LT(reported, 64u << 20);
    }
}

TEST(ParquetCodec, NoneChecksTheSize) {
    // With no codec the body is the page itself, and only its length is compared with the header.
    run({
        {"same size", PageCodec::None, "abc", 3, "abc", ""},
        {"sizes differ", PageCodec::None, "abc", 4, std::nullopt, size_error(3, 4)},
    });
}

}  // namespace
