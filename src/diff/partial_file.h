// The partial file: what one shard of a comparison (compare --shard I/N --partial)
// hands to the merge command: the program's version, the shard, the inputs, the
// settings that shape the result, and the shard's EngineResult (counts, column
// statistics, report sections, read notes, not-compared columns and, unless the
// shard ran for a summary only, every changed, added and removed row).
//
// Layout: the 8 bytes "QVXPART\x01", a little-endian CRC-32 (zlib's) of every byte
// after it, the writing program's version (a varint length and its bytes), then
// one zstd frame holding the rest: varints, length-prefixed texts and IEEE doubles
// in little-endian byte order, in the order encode_partial_file writes them.
//
// The reader checks every length, count and index against what is left of the
// bytes before it uses it: a damaged or truncated file is an error that names the
// file, never a crash.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "diff/engine_result.h"
#include "diff/engine_settings.h"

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

struct PartialFile {
    std::string version;  // the program that wrote it
    KeyShard shard;
    PartialInput a;
    PartialInput b;
    std::vector<PartialSetting> settings;
    bool summary_only = false;  // no report rows and no export rows
    std::string engine;         // what compared the shard
    double seconds = 0;
    EngineResult result;
};

// The file's bytes.
Result<std::string> encode_partial_file(const PartialFile& partial);

// Reads the bytes of the partial file at `path` (named in errors). A file written
// by another version than `version` is refused before its body is read.
Result<PartialFile> decode_partial_file(std::string_view bytes, std::string_view path, std::string_view version);

}  // namespace quorvex
