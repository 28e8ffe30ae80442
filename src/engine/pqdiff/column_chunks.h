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

#include <atomic>
#include <cstdint>
#include <memory>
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

// Rows [from, to) of one row group, counted from its first row: what one task
// reads, from the data pages that hold them (ChunkReadBuffers::row_from, row_to).
struct RowSlice {
    uint64_t group = 0;
    uint64_t from = 0;
    uint64_t to = 0;

    uint64_t rows() const { return to - from; }
};

// The fewest rows a row group is cut to by default.
inline constexpr uint64_t kDefaultSliceRows = 65536;

// The row groups of a plan as the tasks of one pass, in row order. A file of few,
// large row groups (a million rows each, say) would leave threads idle one task a
// group: its groups are cut into stretches of at least `min_rows` rows, about four
// for each thread.
std::vector<RowSlice> slice_row_groups(const ColumnChunkPlan& plan, uint64_t threads, uint64_t min_rows);

// Per row group cut into stretches, how many are not read yet, so that the last
// one read hands back the group's compressed pages (release_chunk_pages below).
class StretchesLeft {
public:
    StretchesLeft() = default;
    explicit StretchesLeft(uint64_t groups) : left_(std::make_unique<std::atomic<uint32_t>[]>(groups)) {}
    void add(uint64_t group) { left_[group].fetch_add(1, std::memory_order_relaxed); }
    // Counts one stretch of `group` read: true for the last (for every stretch
    // when none were counted).
    bool read_one(uint64_t group) const { return !left_ || left_[group].fetch_sub(1, std::memory_order_acq_rel) == 1; }

private:
    std::unique_ptr<std::atomic<uint32_t>[]> left_;
};

// Reads the stretch `slice` of column `column` (a schema index) into `buffers`, from
// the data pages that hold its rows: true when the chunk reads alone and its values
// hold the stretch's rows and no more than the row group has.
bool read_chunk_slice(std::string_view file, const ParquetFooter& footer, uint64_t column, std::string_view path,
                      const ColumnChunkPlan& plan, const RowSlice& slice, ChunkReadBuffers& buffers);

// Hands back to the page cache the whole pages of the file that hold the chunk's
// compressed bytes (a compressed chunk, once expanded, no longer needs them), so that
// a run does not keep both files resident. `file` must be a read-only file mapping.
void release_chunk_pages(std::string_view file, const FooterChunkMeta& chunk);

}  // namespace quorvex
