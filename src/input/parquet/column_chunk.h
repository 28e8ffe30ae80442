// The decoding of one column chunk into rendered text and field handles.
//
// A column is decoded chunk by chunk: for each row group, `decode_column_chunk`
// appends one handle per row to a `DecodedColumn`, whose text buffer holds every
// rendered value. Handles are packed field handles with offsets into that text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "input/parquet/file_metadata.h"
#include "input/parquet/mapped_text.h"
#include "input/slab.h"

namespace quorvex {

// One column's rendered values: a text buffer and one handle per row read, with
// offsets relative to the text. Chunks of later row groups append to it.
struct DecodedColumn {
    std::string text;
    std::vector<FieldHandle> handles;
    // When set, values are rendered into it instead of `text`, and the stretches
    // of it that hold dictionaries (whose values many rows share) are listed.
    MappedText* into = nullptr;
    std::vector<std::pair<uint64_t, uint64_t>> dictionary_spans;  // [begin, end) in `into`
    // When set, a column that has value bytes (value_text.h) gets those instead of its texts;
    // `text_among_value_bytes` tells that some values had none and got their texts.
    bool value_bytes = false;
    bool text_among_value_bytes = false;
    // When set, data pages whose rows all come before this row of the chunk are
    // passed over unread; `first_row` then tells the chunk row of the first handle
    // the last decode_column_chunk appended.
    uint64_t skip_rows = 0;
    uint64_t first_row = 0;
};

// The bytes of a column chunk in a file of `file_size` bytes, [begin, end): from
// its first page to its compressed size, cut at the end of the file; empty when
// the chunk declares no bytes or no values.
struct ChunkSpan {
    uint64_t begin = 0;
    uint64_t end = 0;
};
ChunkSpan column_chunk_span(uint64_t file_size, const ColumnChunkInfo& chunk);

// Decodes one column chunk (the column's chunk in one row group) page by page and
// appends one handle per row to `out`; returns the number of rows added.
//   group_rows: the row group's num_rows. A page whose rows would take the chunk
//     past it is refused before its rows are produced.
//   row_budget: reading stops after the first data page at which the chunk's rows
//     reach this many (UINT64_MAX: read the whole chunk).
// The rows passed over (out.skip_rows) count among those returned. The caller
// compares them with the group's num_rows when it read the chunk whole ("column
// {} yielded {} values for a row group of {} rows").
Result<uint64_t> decode_column_chunk(std::string_view file, const ParquetColumnInfo& column,
                                     const ColumnChunkInfo& chunk, uint64_t group_rows, uint64_t row_budget,
                                     DecodedColumn& out);

// "column {} yielded {} values for a row group of {} rows"
RunError make_row_group_yield_error(std::string_view column, uint64_t yielded, uint64_t group_rows);

}  // namespace quorvex
