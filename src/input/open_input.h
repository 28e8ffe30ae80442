// Opening an input: mapping, format detection, delimiter sniffing, header reading.
//
// An input is recognised by its content, never by its name:
//   Parquet  at least 12 bytes with "PAR1" at both ends;
//   NDJSON   otherwise, when the first byte among the first 64 that is not TAB, LF,
//            CR or space is '{';
//   CSV      everything else (an empty file too, which then has no header row).
// A UTF-8 byte-order mark at the very start of a CSV or NDJSON file is skipped:
// no column name or value holds it.
// A text input is read no further than its header; the row scanners of text.h
// start from what open_input returns.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "input/slab.h"

namespace quorvex {

// A CSV or newline-delimited JSON input, opened.
struct TextInput {
    std::vector<std::string> header;  // column names in file order
    InputSlab slab;                   // the mapped file; mode Csv or Json
    uint64_t data_offset = 0;         // where the first data row begins (0 for NDJSON)
    char delimiter = ',';             // ',' for NDJSON
};

// The decoded footer of a Parquet file, defined by the Parquet reader.
struct ParquetFileMeta;

// A Parquet input, opened: its mapping, column names and decoded footer.
struct ParquetInput {
    InputSlab slab;
    std::string path;                       // names the file in messages
    std::vector<std::string> column_names;  // nested columns by their dotted paths
    std::shared_ptr<const ParquetFileMeta> meta;
};

using OpenedInput = std::variant<TextInput, ParquetInput>;

inline bool is_text_input(const OpenedInput& in) { return std::holds_alternative<TextInput>(in); }
// The header of a text input or the column names of a Parquet input.
const std::vector<std::string>& input_column_names(const OpenedInput& in);
// The columns a comparison may read: input_column_names without a Parquet file's
// nested columns (a list, map or struct: file_metadata.h).
std::vector<std::string> comparable_column_names(const OpenedInput& in);

// Maps the whole file read-only (max(length, 1) bytes) with sequential-access
// advice. The slab is a kind-0 slab in Csv mode holding the open file.
// Errors: "cannot read {}: {}", "cannot map {}: {}".
Result<InputSlab> map_input_file(const std::string& path);

// Opens an input: its text (input_text.h: the file itself, or what a compressed
// file, a stream or another encoding decodes to). `delimiter` (the --delimiter
// setting; absent means detect) is consulted only for CSV. Errors are worded for
// the user; see open_input.cpp.
Result<OpenedInput> open_input(const std::string& path, std::optional<char32_t> delimiter);

// The same on bytes already in a slab (`path` only names the file in messages).
// A Parquet input is opened from `path` anew.
Result<OpenedInput> open_input_from_slab(InputSlab slab, const std::string& path, std::optional<char32_t> delimiter);

// True when the file's first four bytes are "PAR1"; false when it cannot be read
// or is shorter, or when the current InputTexts holds its decoded text. Reads
// exactly four bytes.
bool is_parquet_file(const std::string& path);
// True when open_input would read the file as newline-delimited JSON (judged
// from the first 64 bytes of its text); false when it cannot be read. Never fails.
bool is_ndjson_file(const std::string& path);
// True when the file looks like Parquet or newline-delimited JSON; never fails.
// Reads at most 64 + 4 bytes.
bool probe_parquet_or_ndjson(const std::string& path);

// ---------------------------------------------------------------------------
// The pieces of open_input, for the readers and the tests.

enum class InputKind { Parquet, TruncatedParquet, Ndjson, Csv };
// The kind of a file from its bytes; a text file's UTF-8 byte-order mark is
// skipped before the first 64 bytes are looked at.
InputKind detect_input_kind(std::string_view bytes);

// The length of the UTF-8 byte-order mark (EF BB BF) that the bytes begin with: 3
// or 0. Spreadsheets write one at the start of the CSVs they save; it is no part
// of the data, so every reader of CSV and NDJSON starts after it.
inline uint64_t utf8_bom_length(std::string_view bytes) { return bytes.starts_with("\xEF\xBB\xBF") ? 3 : 0; }

// The --delimiter setting as the byte it stands for. Errors: "--delimiter must be
// an ASCII character, got {}", "--delimiter cannot be a double quote, a carriage
// return or a line feed".
Result<char> check_delimiter_option(char32_t delimiter);

// The delimiter of a CSV whose bytes are given: the most frequent of ',', ';',
// TAB and '|' before the first LF, ties to the earlier one, ',' when none.
char detect_delimiter(std::string_view bytes);

struct CsvHeader {
    std::vector<std::string> names;
    uint64_t data_offset = 0;
};
// The header record from the start of the file, after a byte-order mark (the slab
// must hold more than the mark).
Result<CsvHeader> read_csv_header(const InputSlab& slab, char delimiter);
// The keys of the first JSON object, after a byte-order mark ("the first JSON
// object has no keys: {}").
Result<std::vector<std::string>> read_json_header(const InputSlab& slab, const std::string& path);

// The largest text input whose offsets fit a field handle.
inline constexpr uint64_t kMaxTextInputBytes = kMaxSlabBytes;

}  // namespace quorvex
