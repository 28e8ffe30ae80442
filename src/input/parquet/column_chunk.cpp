/*
 * Decodes one Parquet column chunk into rendered text and field handles. decode_column_chunk
 * builds a renderer and dictionary, then hands two callbacks to read_chunk_pages, which walks the
 * pages. A dictionary page fills the dictionary and records its span in `into`. A data page's
 * values are decoded through that dictionary into `out.handles`, then spread across the definition
 * flags so each row gets a handle.
 */
#include "input/parquet/column_chunk.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "base/alloc.h"
#include "input/parquet/chunk_pages.h"
#include "input/parquet/encodings.h"
#include "input/parquet/pages.h"
#include "input/parquet/thrift_compact.h"
#include "input/parquet/value_text.h"

namespace quorvex {

namespace {

// Room for `more` further handles, growing geometrically so that a column of
// many pages is not copied once per page.
Status reserve_rows(std::vector<FieldHandle>& handles, uint64_t more) {
    // Growth is at least the current capacity, so capacity roughly doubles. For example, with
    // capacity 1000, size 990 and `more` 50, spare is 10 and 1000 more are asked for; if that
    // fails, exactly 50 are tried.
    uint64_t spare = handles.capacity() - handles.size();
    if (more <= spare) return {};
    uint64_t grow = std::max<uint64_t>(more, handles.capacity());
    if (auto ok = try_reserve_more(handles, grow, kLabelRowHandles); ok) return ok;
    return try_reserve_more(handles, more, kLabelRowHandles);
}

}  // namespace

RunError make_row_group_yield_error(std::string_view column, uint64_t yielded, uint64_t group_rows) {
    return RunError("column " + std::string(column) + " yielded " + std::to_string(yielded) +
                    " values for a row group of " + std::to_string(group_rows) + " rows");
}

ChunkSpan column_chunk_span(uint64_t file_size, const ColumnChunkInfo& chunk) {
    if (chunk.total_compressed_size <= 0 || chunk.num_values <= 0) return {};
    // A negative data offset counts as 0. A dictionary page, when declared, may start the span
    // earlier.
    uint64_t start = static_cast<uint64_t>(std::max<int64_t>(chunk.data_page_offset, 0));
    if (chunk.has_dictionary_page) start = std::min(start, static_cast<uint64_t>(chunk.dictionary_page_offset));
    uint64_t end;
    // The end saturates on overflow and is then cut to the file. For example, start 100, size 50
    // and a file of 120 bytes give [100, 120).
    if (__builtin_add_overflow(start, static_cast<uint64_t>(chunk.total_compressed_size), &end)) end = UINT64_MAX;
    return {start, std::min(end, file_size)};
}

Result<uint64_t> decode_column_chunk(std::string_view file, const ParquetColumnInfo& column,
                                     const ColumnChunkInfo& chunk, uint64_t group_rows, uint64_t row_budget,
                                     DecodedColumn& out) {
    ValueRenderer renderer(column, out.text, out.into, out.value_bytes);
    ParquetDictionary dictionary;
    auto on_dictionary = [&](const PageHeaderInfo& header, const PageParts& parts) -> Status {
        // Only the bytes this dictionary adds to `into` after `before` are listed as its span.
        const uint64_t before = out.into != nullptr ? out.into->size() : 0;
        TRY(load_dictionary(parts.values, header.num_values, renderer, dictionary));
        if (out.into != nullptr && out.into->size() > before)
            out.dictionary_spans.emplace_back(before, out.into->size());
        return {};
    };
    const size_t handles_before = out.handles.size();
    out.first_row = out.skip_rows;
    auto on_data = [&](const LoadedDataPage& page) -> Status {
        const uint64_t rows = page.rows, present = page.present;
        // The first page to append in this call sets `first_row`; if no page appends, `skip_rows`
        // stays.
        if (out.handles.size() == handles_before) out.first_row = page.first_row;
        TRY(reserve_rows(out.handles, rows));
        const size_t base = out.handles.size();
        TRY(decode_page_values(page.header.encoding, page.parts.values, present, dictionary, renderer, out.handles));
        if (out.handles.size() - base < present)
            return std::unexpected(RunError("a Parquet page holds fewer values than its levels promise"));
        if (column.optional && present < rows) {
            // Lay the values out against the levels, from the back, in place.
            out.handles.resize(base + static_cast<size_t>(rows));
            size_t next = base + static_cast<size_t>(present);
            // Filling runs from the back, so each write lands at or past the value it reads, and
            // no unread value is lost. For example, flags 1,0,1,0 with values v0,v1 give
            // v0,null,v1,null.
            for (size_t r = static_cast<size_t>(rows); r-- > 0;)
                out.handles[base + r] = page.flags[r] ? out.handles[--next] : kNullHandle;
        }
        return {};
    };
    auto rows = read_chunk_pages(file, column, chunk, group_rows, out.skip_rows, row_budget, on_dictionary, on_data);
    // The flag is OR-ed across chunks, and it is updated even when reading failed.
    out.text_among_value_bytes = out.text_among_value_bytes || renderer.text_among_value_bytes();
    return rows;
}

}  // namespace quorvex
