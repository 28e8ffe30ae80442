// The pages of one column chunk of the full reader, read in file order: each page
// header read, its body bounds-checked and decompressed, and a data page's
// definition levels decoded, before the page's values are handed on.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "input/parquet/column_chunk.h"
#include "input/parquet/encodings.h"
#include "input/parquet/file_metadata.h"
#include "input/parquet/pages.h"

namespace quorvex {

// One data page, loaded: `rows` rows, `present` of them with a value (all of them
// in a required column); for an optional column `flags` holds one flag per row.
struct LoadedDataPage {
    const PageHeaderInfo& header;
    const PageParts& parts;
    uint64_t rows = 0;
    uint64_t present = 0;
    const std::vector<uint8_t>& flags;
};

// Reads the pages of `chunk` (the column's chunk in a row group of `group_rows`
// rows): a dictionary page goes to on_dictionary(header, parts), a data page (v1
// or v2) to on_data(const LoadedDataPage&); other pages are passed over. A data
// page whose rows would take the chunk past its row group is refused before it
// is loaded. Reading stops at the end of the chunk's bytes, once its values are
// read, or after the data page at which at least `row_budget` rows were read.
// Returns the rows read.
template <class OnDictionary, class OnData>
Result<uint64_t> read_chunk_pages(std::string_view file, const ParquetColumnInfo& column, const ColumnChunkInfo& chunk,
                                  uint64_t group_rows, uint64_t row_budget, OnDictionary&& on_dictionary,
                                  OnData&& on_data) {
    const ChunkSpan span = column_chunk_span(file.size(), chunk);
    if (span.begin >= span.end) return 0;
    std::vector<uint8_t> flags;
    uint64_t offset = span.begin, rows_read = 0;
    for (;;) {
        auto header = TRY(read_page_header(file, offset));
        TRY(page_body(file, header));  // the whole page lies inside the file
        if (header.page_type == kDictionaryPage) {
            auto parts = TRY(load_dictionary_page(file, header, chunk.codec));
            TRY(on_dictionary(header, parts));
        } else if (header.page_type == kDataPage || header.page_type == kDataPageV2) {
            const uint64_t rows = header.num_values;
            // A page never holds more rows than its row group has left: refusing
            // it here keeps a few lying bytes from producing billions of values.
            if (rows > group_rows - std::min(group_rows, rows_read))
                return std::unexpected(make_row_group_yield_error(column.name, rows_read + rows, group_rows));
            auto parts = TRY(load_data_page(file, header, chunk.codec, column.optional));
            uint64_t present = rows;
            if (column.optional) present = TRY(decode_definition_levels(parts.definition_levels, rows, flags));
            TRY(on_data(LoadedDataPage{header, parts, rows, present, flags}));
            rows_read += rows;
        }
        offset = header.data_start + header.compressed_page_size;
        if (rows_read >= row_budget || offset >= span.end || rows_read >= static_cast<uint64_t>(chunk.num_values))
            break;
    }
    return rows_read;
}

}  // namespace quorvex
