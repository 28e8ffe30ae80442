// Compressed inputs: what a file's first bytes say it is, and a reader that
// gives the text a gzip or zstd file holds.
//
// A file is recognised by its first bytes, never by its name:
//   gzip   1F 8B 08, any number of members one after another (as `cat a.gz b.gz`);
//   zstd   28 B5 2F FD (or a skippable frame, 5? 2A 4D 18), any number of frames.
// Containers a user may hand over by mistake are refused with what they look
// like: a zip archive (an .xlsx or .ods workbook is one), bzip2, xz, 7z, and the
// OLE2 compound file of Excel's old binary format.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "input/byte_reader.h"

namespace quorvex {

enum class Compression { None, Gzip, Zstd };

// How many first bytes identify_compression looks at.
inline constexpr uint64_t kCompressionMagicBytes = 10;

// The compression of a file from its first bytes (up to kCompressionMagicBytes).
// Errors: a worded refusal naming `path` for a zip, bzip2, xz, 7z or OLE2 file.
Result<Compression> identify_compression(std::string_view first_bytes, const std::string& path);

// The decompressed bytes of a gzip or zstd stream read from `source`. A damaged
// or truncated stream is an error naming `path` and how far it got:
// "{path} is not a valid gzip file: ... after {n} compressed bytes ({m} bytes
// decompressed)", "{path} ends in the middle of a zstd frame: ...".
class DecompressingReader final : public ByteReader {
public:
    static Result<std::unique_ptr<DecompressingReader>> open(std::unique_ptr<ByteReader> source, Compression kind,
                                                             std::string path);
    ~DecompressingReader() override;
    Result<uint64_t> read(char* out, uint64_t n) override;

    struct State;

private:
    explicit DecompressingReader(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace quorvex
