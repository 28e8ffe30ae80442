// The readers behind the columns and head commands: what a file holds, read no
// further than needed. Both open the file with open_input, so kind detection,
// delimiter detection and header rules are exactly those of a comparison.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "input/open_input.h"

namespace quorvex {

struct InputColumns {
    std::string kind_name;                  // "csv", "ndjson" or "parquet"
    std::vector<std::string> column_names;  // in file order
    std::optional<uint64_t> row_count;      // known without a full read (Parquet only)
    std::vector<bool> nested;               // per column: a Parquet list, map or struct column (empty: none)
};

struct HeadRows {
    std::vector<std::string> column_names;
    // One text per column in column order; a null, oversized or absent field is "".
    std::vector<std::vector<std::string>> rows;
};

// The kind and column names of a file. CSV and Parquet are read no further than
// their header or footer; NDJSON is read whole, its columns being the member names
// of all its rows (json_column_union.h). `delimiter` is --delimiter (absent: detect).
Result<InputColumns> describe_input_columns(const std::string& path, std::optional<char32_t> delimiter);

// The column names and the first `rows` rows of a file (a Parquet file's nested
// columns left out); text scanning stops at
// the last row wanted. The columns of NDJSON are the member names of those rows
// (the first row's with none). `delimiter` is --delimiter (absent: detect); a Parquet
// page is decoded on up to `threads` threads.
Result<HeadRows> read_head_rows(const std::string& path, uint64_t rows, std::optional<char32_t> delimiter,
                                uint64_t threads);

// The first `rows` rows of an opened text input, from its data offset. A CSV
// blank line is a row of empty texts; in NDJSON blank lines are no rows.
Result<std::vector<std::vector<std::string>>> read_text_head_rows(const TextInput& input, uint64_t rows);

// The name of an opened input's kind: "csv", "ndjson" or "parquet".
std::string_view input_kind_name(const OpenedInput& input);

}  // namespace quorvex
