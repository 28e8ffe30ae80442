// Whole Parquet columns as a table of text cells.
//
// The turbo engine and the head command see a Parquet input exactly like a CSV
// input: rows of field handles into one buffer of text. decode_parquet_columns
// decodes each wanted column (on its own thread, a batch of columns at a time)
// through all its row groups and merges the columns into one row-major handle
// array over one shared text buffer:
//
//     cell (row r, wanted column c) = handles[r * width + c]
//
// A cell is the null handle where the value is null or the file has no such
// column, the oversized handle where the value's text is 8,388,608 bytes or
// longer. No handle carries the escape flag: the text goes into an owned slab
// with escape mode None.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/alloc.h"
#include "base/error.h"
#include "input/open_input.h"
#include "input/parquet/column_chunk.h"
#include "input/slab.h"

namespace quorvex {

// The result: rows × width handles, row-major, into `text`.
struct DecodedColumns {
    std::vector<FieldHandle> handles;
    std::string text;
    uint64_t rows = 0;   // min(row limit, the file's total rows)
    uint64_t width = 0;  // the number of wanted columns
};

// What every column decoder of one call shares (read-only).
struct ParquetColumnWork {
    std::string_view file;  // the mapped file
    const ParquetFileMeta* meta = nullptr;
    // The columns to decode: (wanted position, schema column index), in order.
    std::vector<std::pair<uint64_t, uint64_t>> columns;
    uint64_t row_limit = UINT64_MAX;
};

// Decodes the column at `position` of the work list through its row groups, in
// file order, until the row limit is reached. Pages are decoded whole, so the
// result may hold more rows than the limit. A row group read whole must yield
// exactly its num_rows rows ("column {} yielded {} values for a row group of {} rows").
Result<DecodedColumn> decode_parquet_column(const ParquetColumnWork& work, size_t position);

// The wanted columns (each the first schema column with exactly that name; a
// name the file lacks reads null in every row) for the first min(row_limit,
// total_rows) rows, decoded with up to `threads` threads (0 counts as 1).
Result<DecodedColumns> decode_parquet_columns(const ParquetInput& input, std::span<const std::string> wanted,
                                              uint64_t threads, uint64_t row_limit);

// The same with the columns given by schema index (none: a column of nulls).
Result<DecodedColumns> decode_parquet_column_indices(const ParquetInput& input,
                                                     std::span<const std::optional<uint64_t>> columns, uint64_t threads,
                                                     uint64_t row_limit);

// Refuses a wanted column that is nested (file_metadata.h), naming it and the
// file; such a column has no one value per row.
Status refuse_nested_columns(const ParquetInput& input, std::span<const std::optional<uint64_t>> columns);

// Labels and messages.
inline constexpr std::string_view kLabelFieldPerCell = "one field per cell";
inline constexpr std::string_view kLabelDecodedText = "the decoded Parquet text";
inline constexpr std::string_view kParquetDecoderFailed = "a Parquet column decoder failed";
// When the merged text would pass what a 40-bit handle offset can address.
RunError make_parquet_text_too_large_error(uint64_t bytes);
// The length of the merged text once `bytes` more are appended to `merged`, or
// the error above when that passes kMaxSlabBytes.
Result<uint64_t> add_merged_text(uint64_t merged, uint64_t bytes);

}  // namespace quorvex
