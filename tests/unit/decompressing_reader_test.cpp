// The decompressing and transcoding readers, read a few bytes at a time.
#include "input/decompressing_reader.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "compressed_text.h"
#include "input/byte_reader.h"
#include "input/transcoding.h"

using namespace quorvex;

namespace {

// Everything the reader gives, `step` bytes at a time, or the error's message.
std::string read_all(ByteReader& reader, uint64_t step) {
    std::string out, buffer(step, '\0');
    for (;;) {
        auto got = reader.read(buffer.data(), step);
        if (!got) return "error: " + got.error().message;
        if (*got == 0) return out;
        EXPECT_LE(*got, step);
        out.append(buffer.data(), *got);
    }
}

std::string decompress(const std::string& bytes, uint64_t step) {
    auto kind = identify_compression(bytes.substr(0, kCompressionMagicBytes), "f");
    if (!kind) return "error: " + kind.error().message;
    auto reader = DecompressingReader::open(std::make_unique<MemoryByteReader>(bytes), *kind, "f");
    EXPECT_TRUE(reader.has_value());
    return read_all(**reader, step);
}

// Concatenated gzip members must read back as one text, including an empty member between them;
// the zstd split at 9 falls after "id,v\n1,a\n". Steps of 1 and 3 force reads that stop partway
// through a member or frame.
TEST(DecompressingReader, MembersAndFramesReadAsOneTextInAnyStep) {
    const std::string text = "id,v\n1,a\n2,b\n3,\xC3\xA9\n";
    for (uint64_t step : {1, 3, 4096}) {
        EXPECT_EQ(decompress(gzip_member(text.substr(0, 5)) + gzip_member("") + gzip_member(text.substr(5)), step),
                  text);
        EXPECT_EQ(decompress(zstd_frame(text.substr(0, 9)) + zstd_frame(text.substr(9)), step), text);
    }
}

TEST(DecompressingReader, DamageAfterAMemberIsAnError) {
    const std::string member = gzip_member("a\n");
    // The message counts compressed bytes up to the end of the valid member, and the 2
    // decompressed bytes are "a\n".
    EXPECT_EQ(decompress(member + "junk", 2),
              "error: f is not a valid gzip file: unexpected bytes after a gzip member after " +
                  std::to_string(member.size()) + " compressed bytes (2 bytes decompressed)");
    const std::string frame = zstd_frame("abc\n");
    // The frame loses its last byte, and only the first 52 characters of the message are compared.
    EXPECT_EQ(decompress(frame.substr(0, frame.size() - 1), 2).substr(0, 52),
              "error: f ends in the middle of a zstd frame: it is t");
}

TEST(TranscodingReader, Utf16ReadsAsUtf8InAnyStep) {
    // The explicit length of 14 is needed because the text holds NUL bytes, which would end a C
    // string early.
    const std::string utf16 = std::string(
        "\xFF\xFE"
        "a\0\xE9\0,\0\x3D\xD8\x00\xDE\n\0",
        14);
    ASSERT_EQ(encoding_of_byte_order_mark(utf16), "utf-16le");
    for (uint64_t step : {1, 2, 4096}) {
        auto reader = TranscodingReader::open(std::make_unique<MemoryByteReader>(utf16), "utf-16le", "f");
        ASSERT_TRUE(reader.has_value());
        // The byte order mark is not dropped: it comes back as the UTF-8 mark at the front of the
        // output.
        EXPECT_EQ(read_all(**reader, step),
                  "\xEF\xBB\xBF"
                  "a\xC3\xA9,\xF0\x9F\x98\x80\n");
    }
    // An unknown name fails with its own text in the message, while "UTF8" is accepted without a
    // hyphen.
    EXPECT_EQ(resolve_text_encoding("nonsense-9").error().message, "unknown encoding: nonsense-9");
    EXPECT_TRUE(resolve_text_encoding("UTF8")->utf8);
    EXPECT_FALSE(resolve_text_encoding("latin1")->utf8);
}

}  // namespace
