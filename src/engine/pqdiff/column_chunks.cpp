/*
 * Plans, cuts, reads and hands back a column's chunks for the reading by row groups.
 * plan_column_chunks checks one column's footer entries and marks the plan usable only when every
 * row group's chunk agrees, recording each group's first row and, for a column it expands, each
 * chunk's window in one shared buffer. slice_row_groups cuts the planned groups into the tasks of
 * a pass, read_chunk_slice reads one task and checks what came back against the plan, and
 * release_chunk_pages drops a chunk's compressed pages once they are read.
 */
#include "engine/pqdiff/column_chunks.h"

#include <algorithm>
#include <optional>

#include "base/alloc.h"
#include "base/page_release.h"
#include "base/parallel.h"

namespace quorvex {

ColumnChunkPlan plan_column_chunks(const ParquetFooter& footer, uint64_t column, uint64_t file_size) {
    ColumnChunkPlan plan;
    const auto& groups = footer.row_groups;
    // Every early return leaves `usable` false, so a caller reads the column whole.
    if (column >= footer.names.size()) return plan;
    plan.groups = groups.size();
    plan.row_base.reserve(groups.size() + 1);
    plan.row_base.push_back(0);
    plan.window_base.push_back(0);
    // The first group's codec stands for the whole column; a file with no row groups counts as
    // uncompressed and ends with a usable plan of zero groups.
    const std::optional<PageCodec> codec =
        groups.empty() || column >= groups[0].size() ? PageCodec::None : groups[0][column].codec;
    if (!codec) return plan;
    // A compressed text column is read raw, each chunk expanded into its window;
    // other columns of codecs other than Snappy are rendered and need none.
    plan.expands = codec == PageCodec::Snappy || (codec != PageCodec::None && footer.text[column]);
    // Each value takes at least a bit of the file, and a Snappy byte expands at most
    // 22 times (a chunk of another codec that expands further is read whole).
    const uint64_t max_rows = saturating_bytes(file_size, 64);
    const uint64_t max_expanded = std::min(saturating_bytes(file_size, kSnappyMostExpansion), kMaxValueOffset);
    for (const auto& group : groups) {
        if (column >= group.size()) return plan;
        const FooterChunkMeta& chunk = group[column];
        // Every chunk must carry the first chunk's codec, and the casts below need non-negative
        // counts and sizes.
        if (chunk.codec != codec || chunk.num_values < 0 || chunk.total_uncompressed_size < 0) return plan;
        const uint64_t rows = plan.row_base.back() + static_cast<uint64_t>(chunk.num_values);
        if (rows > max_rows) return plan;
        plan.row_base.push_back(rows);
        if (plan.expands) {
            const uint64_t end = plan.window_base.back() + static_cast<uint64_t>(chunk.total_uncompressed_size);
            if (end > max_expanded) return plan;
            plan.window_base.push_back(end);
        }
    }
    plan.usable = true;
    return plan;
}

std::vector<RowSlice> slice_row_groups(const ColumnChunkPlan& plan, uint64_t threads, uint64_t min_rows) {
    // About four tasks per thread, spread over the groups: with 8 threads and 4 groups, wanted is
    // 32 and per_group 8, so a million-row group with min_rows 65536 gives 15 pieces, clamped to
    // 8, while a 10,000-row group stays one piece.
    const uint64_t wanted = 4 * std::max<uint64_t>(threads, 1);
    const uint64_t per_group = plan.groups == 0 ? 1 : (wanted + plan.groups - 1) / plan.groups;
    std::vector<RowSlice> slices;
    for (uint64_t group = 0; group < plan.groups; ++group) {
        const uint64_t rows = plan.rows_in(group);
        const uint64_t pieces = std::clamp<uint64_t>(rows / std::max<uint64_t>(min_rows, 1), 1, per_group);
        for (uint64_t p = 0; p < pieces; ++p)
            slices.push_back(RowSlice{group, split_point(p, rows, pieces), split_point(p + 1, rows, pieces)});
    }
    return slices;
}

bool read_chunk_slice(std::string_view file, const ParquetFooter& footer, uint64_t column, std::string_view path,
                      const ColumnChunkPlan& plan, const RowSlice& slice, ChunkReadBuffers& buffers) {
    buffers.row_from = slice.from;
    buffers.row_to = slice.to;
    if (!read_parquet_column_chunk(file, footer, column, slice.group, path, buffers)) return false;
    const uint64_t first = buffers.first_row, rows = buffers.values.rows(), group_rows = plan.rows_in(slice.group);
    // The decoded values start at first_row within the group and must cover [from, to) without
    // passing the group's end; the min keeps the last subtraction from wrapping when first exceeds
    // the group's rows.
    return first <= slice.from && rows >= slice.to - first && rows <= group_rows - std::min(first, group_rows);
}

void release_chunk_pages(std::string_view file, const FooterChunkMeta& chunk) {
    // A chunk's bytes begin at its dictionary page when it has one, else at its first data page;
    // bad offsets or sizes release nothing, and substr clamps the length at the file's end.
    const int64_t start = chunk.dictionary_page_offset > 0 ? chunk.dictionary_page_offset : chunk.data_page_offset;
    if (start < 0 || chunk.total_compressed_size <= 0 || static_cast<uint64_t>(start) >= file.size()) return;
    release_mapped_pages(file.substr(static_cast<uint64_t>(start), static_cast<uint64_t>(chunk.total_compressed_size)));
}

}  // namespace quorvex
