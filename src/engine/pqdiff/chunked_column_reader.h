// Whole columns read one row group at a time on several threads: the key columns
// of both files, which the engine keeps whole while it indexes and matches keys.
//
// Each column's chunks are read alone (read_parquet_column_chunk), a compressed
// chunk expanding into its own stretch of one buffer for the whole column, its rows
// written at their place in the column's lists; then the chunks' dictionaries are
// put end to end, as the whole-column reader puts them; chunks that the full
// reader rendered, each into a text of its own, have their texts put end to end
// (a column only part of whose chunks were rendered is read whole, which renders
// them all). The result holds the same
// values row for row, and the same dictionary-encoded flag, as
// read_parquet_column_values gives. A column whose chunks do not read alone as the
// footer says is read whole instead, which also words any error exactly. A column
// asked for value bytes comes with `value_bytes` set when it holds them.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "input/parquet/byte_array_column.h"
#include "input/parquet/narrow_footer.h"

namespace quorvex {

struct ColumnToRead {
    std::string_view file;
    const ParquetFooter* footer = nullptr;
    uint64_t column = 0;  // schema index
    std::string_view path;
    bool release_pages = false;   // `file` is a file mapping: hand back each chunk's compressed pages once expanded
    bool read_at_random = false;  // its rows will be read in no order: huge pages spare the TLB
    // Its values' value bytes (value_text.h) instead of their texts, where every
    // chunk gives them; a column that does not is read whole, as texts.
    bool want_value_bytes = false;
};

// Per column, in order: its values, or the whole-column reader's error.
Result<std::vector<Result<ParquetColumnValues>>> read_columns_by_chunks(const std::vector<ColumnToRead>& columns,
                                                                        uint64_t threads);

}  // namespace quorvex
