// The key cells of the rows a report shows, as the keys compare by them
// (normalised, bytes that are not UTF-8 kept; the report shows them repaired):
// read from the key columns while the engine still holds them, else read again
// from the file, every column's stretches of rows that hold wanted rows read at
// once, each from the data pages that hold them. The engine lets the key columns
// go once keys are matched, since only the rows it reports (at most a few per
// section) need their cells.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/value_rules.h"
#include "diff/engine_result.h"
#include "engine/pqdiff/column_chunks.h"
#include "engine/pqdiff/parquet_key_side.h"
#include "input/parquet/narrow_footer.h"

namespace quorvex {

// Where one side's key columns lie in its file.
struct KeyColumnsInFile {
    std::string_view file;
    const ParquetFooter* footer = nullptr;
    std::vector<uint64_t> columns;  // schema index of each key column, in key order
    std::string_view path;
    bool release_pages = false;  // `file` is a file mapping
    uint64_t min_slice_rows = kDefaultSliceRows;  // the fewest rows a row group is cut to
};

// The key cells of `rows` (sorted, each once), in that order.
Result<std::vector<TextRow>> fetch_key_cells(const ParquetKeySide& side, const KeyColumnsInFile& source,
                                             const std::vector<uint32_t>& rows, const ValueRules& rules,
                                             uint64_t threads);

// The cells of one fetched row.
const TextRow& key_cells_of(const std::vector<uint32_t>& rows, const std::vector<TextRow>& cells, uint32_t row);

}  // namespace quorvex
