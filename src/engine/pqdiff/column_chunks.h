// Where a column's chunks lie, so that they can be read one row group at a time on
// several threads: the rows each row group holds by the footer, and for a
// compressed column where each chunk's expanded bytes go in one buffer for the
// whole column.
//
// A column whose footer entries do not add up (a row group without the column,
// negative counts or sizes, codecs that differ or that this program does not
// decode, more rows or expanded bytes than the file could hold) gets no plan; its caller reads it whole, which words
// the error when there is one.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "input/parquet/byte_array_column.h"
#include "input/parquet/narrow_footer.h"

namespace quorvex {

struct ColumnChunkPlan {
    bool usable = false;
    bool expands = false;  // compressed: each chunk expands into its window
    uint64_t groups = 0;
    std::vector<uint64_t> row_base;     // per row group its first row, then the column's row count
    std::vector<uint64_t> window_base;  // compressed: per row group where its expanded bytes start, then the total

    uint64_t rows() const { return row_base.empty() ? 0 : row_base.back(); }
    uint64_t rows_in(uint64_t group) const { return row_base[group + 1] - row_base[group]; }
    ExpandedWindow window(char* expanded, uint64_t group) const {
        return ExpandedWindow{expanded + window_base[group], window_base[group + 1] - window_base[group],
                              window_base[group]};
    }
};

ColumnChunkPlan plan_column_chunks(const ParquetFooter& footer, uint64_t column, uint64_t file_size);

// Hands back to the page cache the whole pages of the file that hold the chunk's
// compressed bytes (a compressed chunk, once expanded, no longer needs them), so that
// a run does not keep both files resident. `file` must be a read-only file mapping.
void release_chunk_pages(std::string_view file, const FooterChunkMeta& chunk);

}  // namespace quorvex
