// Fuzzes reading a compressed input: recognition by the first bytes, then gzip or
// zstd decompression through reads of varying size, and transcoding of the result.
//
// Input: one control byte (read size, encoding), then the file's bytes. Checked on
// every input: the reader either ends or fails with a worded error, never reads
// out of bounds, and hands out no more than it was asked for; the whole text read
// in one go and in small reads is the same.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "input/byte_reader.h"
#include "input/decompressing_reader.h"
#include "input/transcoding.h"

using namespace quorvex;

namespace {

void require(bool ok) {
    if (!ok) std::abort();
}

constexpr uint64_t kMaxText = 1u << 22;

// The text the bytes decode to, read `step` bytes at a time; none on an error.
std::optional<std::string> decode(std::string_view bytes, uint64_t step, int encoding) {
    std::unique_ptr<ByteReader> reader = std::make_unique<MemoryByteReader>(bytes);
    auto kind = identify_compression(bytes.substr(0, kCompressionMagicBytes), "fuzz");
    if (!kind) {
        require(!kind.error().message.empty());
        return std::nullopt;
    }
    if (*kind != Compression::None) {
        auto opened = DecompressingReader::open(std::move(reader), *kind, "fuzz");
        require(opened.has_value());
        reader = std::move(*opened);
    }
    static const char* const kEncodings[] = {"UTF-16LE", "Shift_JIS", "GB18030", "windows-1252"};
    if (encoding < 4) {
        auto opened = TranscodingReader::open(std::move(reader), kEncodings[encoding], "fuzz");
        require(opened.has_value());
        reader = std::move(*opened);
    }
    std::string text;
    std::string buffer(step, '\0');
    for (;;) {
        auto got = reader->read(buffer.data(), step);
        if (!got) {
            require(!got.error().message.empty());
            return std::nullopt;
        }
        require(*got <= step);
        if (*got == 0) break;
        text.append(buffer.data(), *got);
        if (text.size() > kMaxText) break;
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint64_t step = 1 + (data[0] & 0x0F) * 7;
    const int encoding = (data[0] >> 4) & 0x07;
    std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    auto small = decode(bytes, step, encoding);
    auto whole = decode(bytes, 1u << 16, encoding);
    // A text cut at the cap may have been cut at different places.
    const bool capped = (small && small->size() > kMaxText) || (whole && whole->size() > kMaxText);
    if (capped) return 0;
    require(small.has_value() == whole.has_value());
    if (small) require(*small == *whole);
    return 0;
}
