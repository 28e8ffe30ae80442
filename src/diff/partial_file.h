// The partial file: what one shard of a comparison (compare --shard I/N --partial)
// hands to the merge command: the program's version, the shard, the inputs, the
// settings that shape the result, and the shard's EngineResult (counts, column
// statistics, report sections, read notes, not-compared columns and, unless the
// shard ran for a summary only, every changed, added and removed row), and what
// the merge needs of the inputs themselves, which it never reads: for each side
// whose key repeats in the shard, what the shard found of the further column
// (diff/key_repeats.h: KeyRepeatsEvidence), and each side's nested Parquet columns.
//
// Layout: the 8 bytes "QVXPART\x03", a little-endian CRC-32 (zlib's) of every byte
// after it, then, as varints, the writing program's version (a length and its
// bytes), the length of the main body's zstd frame and the number of export lists
// (0, or 3 when the shard kept its export rows) with each list's frame length and
// row count; then the main body: one zstd frame holding everything but the export
// rows (varints, length-prefixed texts and IEEE doubles in little-endian byte order,
// in the order encode_partial_file writes them); then the export lists' zstd frames
// back to back up to the file's end: every added row in key order (the section's
// kept rows, then the rows past the cut), every removed row, and every changed key
// (A's row, B's row, the compared columns that changed). Each export row is a
// varint length and its bytes, so that a list is read a row at a time with a
// streaming decoder while the main body is read without the lists.
//
// The reader checks the checksum over every byte first (in blocks), then every
// length, count and index against what is left of the bytes before it uses it: a
// damaged or truncated file is an error that names the file, never a crash.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "diff/engine_result.h"
#include "diff/engine_settings.h"
#include "diff/key_repeats.h"

namespace quorvex {

// An input of the comparison as the shard saw it.
struct PartialInput {
    std::string typed;      // as the command line named it
    std::string name;       // its last path component, shown
    std::string real_path;  // links resolved, shown
    uint64_t size = 0;
    int64_t modified_ns = 0;  // modification time, nanoseconds since the epoch
    bool operator==(const PartialInput&) const = default;
};

// One setting of the comparison: its option name and its values as text.
struct PartialSetting {
    std::string name;
    std::vector<std::string> values;
    bool operator==(const PartialSetting&) const = default;
};

// One export list of a partial file: its zstd frame's place in the file and the
// number of rows it holds.
struct PartialExportFrame {
    uint64_t offset = 0;
    uint64_t length = 0;
    uint64_t rows = 0;
};

enum class PartialExportList : uint8_t { added = 0, removed = 1, changed = 2 };

struct PartialFile {
    std::string version;  // the program that wrote it
    KeyShard shard;
    PartialInput a;
    PartialInput b;
    std::vector<PartialSetting> settings;
    bool summary_only = false;  // no report rows and no export rows
    std::string engine;         // what compared the shard
    double seconds = 0;
    // The shard's result; its export rows only as decode_partial_file reads them
    // (read_partial_file leaves them in their frames).
    EngineResult result;
    // For each side whose key repeats in the shard (its duplicate keys not 0).
    std::optional<KeyRepeatsEvidence> key_repeats_a;
    std::optional<KeyRepeatsEvidence> key_repeats_b;
    // Each side's nested Parquet columns, left out of the comparison.
    std::vector<std::string> nested_a;
    std::vector<std::string> nested_b;
    // The export lists' frames (added, removed, changed), when the shard kept them.
    std::optional<std::array<PartialExportFrame, 3>> export_frames;
};

// Where a partial file's bytes are read from: a file read in blocks, or bytes in memory.
class PartialBytes {
public:
    virtual ~PartialBytes() = default;
    virtual uint64_t size() const = 0;
    // The n bytes at `offset` (offset + n <= size()): in `buffer`, or where they
    // already are. Errors name the file.
    virtual Result<std::string_view> read(uint64_t offset, size_t n, std::string& buffer) const = 0;
};

class PartialBytesInMemory final : public PartialBytes {
public:
    explicit PartialBytesInMemory(std::string_view bytes) : bytes_(bytes) {}
    uint64_t size() const override { return bytes_.size(); }
    Result<std::string_view> read(uint64_t offset, size_t n, std::string&) const override {
        return bytes_.substr(offset, n);
    }

private:
    std::string_view bytes_;
};

// The file's bytes.
Result<std::string> encode_partial_file(const PartialFile& partial);

// Reads the partial file at `path` (named in errors): its checksum over every
// byte, then all but its export rows, whose frames it records. A file written by
// another version than `version` is refused before its body is read.
Result<PartialFile> read_partial_file(const PartialBytes& bytes, std::string_view path, std::string_view version);

// read_partial_file on bytes in memory, then every export row into result.exports.
Result<PartialFile> decode_partial_file(std::string_view bytes, std::string_view path, std::string_view version);

// One export list of a partial file, read a row at a time through a streaming
// zstd decoder: memory for one row and the decoder's buffers. Every row is
// checked as decode_partial_file checks it; the list must end where its frame and
// its row count say.
class PartialExportReader {
public:
    // The list `list` of `partial`, which read_partial_file read from `bytes` (which
    // must outlive the reader); `path` names the file in errors.
    PartialExportReader(const PartialBytes& bytes, std::string path, const PartialFile& partial,
                        PartialExportList list);
    PartialExportReader(PartialExportReader&&) noexcept;
    PartialExportReader& operator=(PartialExportReader&&) noexcept;
    ~PartialExportReader();

    // The next row of the added or removed list into `row`: false after the last.
    Result<bool> next_section_row(ReportRow& row);
    // The next changed key: A's row, B's row and the compared columns that changed.
    Result<bool> next_changed_row(TextRow& a, TextRow& b, std::vector<uint32_t>& columns);

private:
    struct Stream;
    std::unique_ptr<Stream> stream_;
};

}  // namespace quorvex
