// The pages of one column chunk, read in file order: the page walk both Parquet
// readers share, and the full reader's pages on it (each body bounds-checked and
// decompressed, and a data page's definition levels decoded, before the page's
// values are handed on).
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"
#include "input/parquet/column_chunk.h"
#include "input/parquet/encodings.h"
#include "input/parquet/file_metadata.h"
#include "input/parquet/pages.h"

namespace quorvex {

// One data page, loaded: `rows` rows from row `first_row` of the chunk, `present`
// of them with a value (all of them in a required column); for an optional column
// `flags` holds one flag per row.
struct LoadedDataPage {
    const PageHeaderInfo& header;
    const PageParts& parts;
    uint64_t rows = 0;
    uint64_t present = 0;
    const std::vector<uint8_t>& flags;
    uint64_t first_row = 0;
};

// The page walk of one column chunk, shared by the full and the narrow reader.
// From `offset`, while pages.more(offset): the header at `offset`
// (pages.header(offset), a PageHeaderInfo with its data_start), its body checked
// to lie inside the file (pages.body(header), the stored bytes), then the page
// handed on by its type to pages.dictionary(header, body), pages.data(header,
// body) for a v1 or v2 data page, or pages.other(header, body); the walk then
// moves past the body. `Pages` is the reader's own class, so that each call is
// resolved when the walk is compiled; each returns a Status (header and body a
// Result).
template <class Pages>
Status walk_chunk_pages(uint64_t offset, Pages& pages) {
    while (pages.more(offset)) {
        auto header = TRY(pages.header(offset));
        auto body = TRY(pages.body(header));
        switch (header.page_type) {
            case kDictionaryPage:
                TRY(pages.dictionary(header, body));
                break;
            case kDataPage:
            case kDataPageV2:
                TRY(pages.data(header, body));
                break;
            default:
                TRY(pages.other(header, body));
                break;
        }
        offset = header.data_start + header.compressed_page_size;
    }
    return {};
}

// The full reader's pages of a chunk, for walk_chunk_pages: see read_chunk_pages.
template <class OnDictionary, class OnData>
class FullChunkPages {
public:
    FullChunkPages(std::string_view file, const ParquetColumnInfo& column, const ColumnChunkInfo& chunk,
                   uint64_t group_rows, uint64_t skip_rows, uint64_t row_budget, ChunkSpan span,
                   OnDictionary& on_dictionary, OnData& on_data)
        : file_(file),
          column_(column),
          chunk_(chunk),
          group_rows_(group_rows),
          skip_rows_(skip_rows),
          row_budget_(row_budget),
          span_(span),
          on_dictionary_(on_dictionary),
          on_data_(on_data) {}

    uint64_t rows_read() const { return rows_read_; }

    // The first page is read whenever the chunk has bytes; a later one only while
    // rows are still wanted.
    bool more(uint64_t offset) {
        if (std::exchange(first_, false)) return span_.begin < span_.end;
        return rows_read_ < row_budget_ && offset < span_.end && rows_read_ < static_cast<uint64_t>(chunk_.num_values);
    }
    Result<PageHeaderInfo> header(uint64_t offset) { return read_page_header(file_, offset); }
    Result<std::string_view> body(const PageHeaderInfo& header) { return page_body(file_, header); }
    Status dictionary(const PageHeaderInfo& header, std::string_view) {
        auto parts = TRY(load_dictionary_page(file_, header, chunk_.codec));
        return on_dictionary_(header, parts);
    }
    Status data(const PageHeaderInfo& header, std::string_view) {
        const uint64_t rows = header.num_values;
        // A page never holds more rows than its row group has left: refusing
        // it here keeps a few lying bytes from producing billions of values.
        if (rows > group_rows_ - std::min(group_rows_, rows_read_))
            return std::unexpected(make_row_group_yield_error(column_.name, rows_read_ + rows, group_rows_));
        // A page whose rows all come before the wanted ones is passed over unread.
        if (rows_read_ + rows <= skip_rows_) {
            rows_read_ += rows;
            return {};
        }
        auto parts = TRY(load_data_page(file_, header, chunk_.codec, column_.optional));
        uint64_t present = rows;
        if (column_.optional) present = TRY(decode_definition_levels(parts.definition_levels, rows, flags_));
        TRY(on_data_(LoadedDataPage{header, parts, rows, present, flags_, rows_read_}));
        rows_read_ += rows;
        return {};
    }
    Status other(const PageHeaderInfo&, std::string_view) { return {}; }  // an index page, or one of a later kind

private:
    std::string_view file_;
    const ParquetColumnInfo& column_;
    const ColumnChunkInfo& chunk_;
    uint64_t group_rows_;
    uint64_t skip_rows_;
    uint64_t row_budget_;
    ChunkSpan span_;
    OnDictionary& on_dictionary_;
    OnData& on_data_;
    std::vector<uint8_t> flags_;
    uint64_t rows_read_ = 0;
    bool first_ = true;
};

// Reads the pages of `chunk` (the column's chunk in a row group of `group_rows`
// rows): a dictionary page goes to on_dictionary(header, parts), a data page (v1
// or v2) to on_data(const LoadedDataPage&); other pages are passed over. A data
// page whose rows would take the chunk past its row group is refused before it
// is loaded. Data pages whose rows all come before row `skip_rows` of the chunk
// are passed over without being loaded. Reading stops at the end of the chunk's
// bytes, once its values are read, or after the data page at which the rows
// reach `row_budget`. Returns the rows read or passed over.
template <class OnDictionary, class OnData>
Result<uint64_t> read_chunk_pages(std::string_view file, const ParquetColumnInfo& column, const ColumnChunkInfo& chunk,
                                  uint64_t group_rows, uint64_t skip_rows, uint64_t row_budget,
                                  OnDictionary&& on_dictionary, OnData&& on_data) {
    const ChunkSpan span = column_chunk_span(file.size(), chunk);
    FullChunkPages<std::remove_reference_t<OnDictionary>, std::remove_reference_t<OnData>> pages(
        file, column, chunk, group_rows, skip_rows, row_budget, span, on_dictionary, on_data);
    TRY(walk_chunk_pages(span.begin, pages));
    return pages.rows_read();
}

}  // namespace quorvex
