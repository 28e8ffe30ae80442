// One column of a run of row groups decoded to values that are not yet text.
//
// A side's rows are written row by row (input/laid_out_rows.h), each cell's text
// rendered straight into its row. Before that each column is decoded on its own:
// plain integers, floats and booleans stay typed (their text is written when the
// row is), a dictionary page's values are rendered once and the rows name their
// entry, plain byte arrays are copied once, and every other encoding is rendered
// by the value renderer as it is decoded.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/alloc.h"
#include "base/error.h"
#include "input/parquet/file_metadata.h"
#include "input/slab.h"

namespace quorvex {

struct ColumnValues {
    enum class Kind : uint8_t {
        Handle,      // the word is a field handle into `text` (null and oversized as such)
        Dictionary,  // the word is an entry of `dictionary`
        Integer,     // the word is the value (INT32 values sign-extended)
        Float32,     // the word's low 32 bits are the value's bits
        Float64,     // the word is the value's bits
        Boolean,     // the word is 0 or 1
    };
    // Rows [end of the segment before, end) are of one kind.
    struct Segment {
        uint64_t end = 0;
        Kind kind = Kind::Handle;
    };
    std::vector<Segment> segments;
    UninitializedVector<uint64_t> words;  // one per row
    std::vector<uint8_t> nulls;           // optional columns: 1 per null row
    std::string text;
    std::vector<FieldHandle> dictionary;  // the entries of every dictionary met, in order
};

// Decodes one column chunk (the column's chunk in a row group of `group_rows`
// rows) and appends one word per row to `out`; returns the rows added. Reading
// and checks are those of decode_column_chunk read whole, with the same messages.
Result<uint64_t> decode_column_values(std::string_view file, const ParquetColumnInfo& column,
                                      const ColumnChunkInfo& chunk, uint64_t group_rows, ColumnValues& out);

}  // namespace quorvex
