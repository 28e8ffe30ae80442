// A whole Parquet side for the turbo engine, rendered row by row into laid-out
// rows (input/laid_out_rows.h).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "input/laid_out_rows.h"
#include "input/open_input.h"
#include "input/slab.h"

namespace quorvex {

// A whole side for the turbo engine: every wanted column of every row, as rows
// of cells one after another in one text (input/laid_out_rows.h).
struct DecodedSide {
    InputSlab text;  // mode None
    std::vector<RowCheckpoint> checkpoints;
    uint64_t rows = 0;
    uint64_t width = 0;
};

// The same cells as decode_parquet_columns (column_decoding.h) without a row limit, decoded by
// `threads` workers. The file is cut into pieces that depend on the file alone:
// runs of whole row groups, or, with few row groups, ranges of one group's rows
// (whose columns are then decoded side by side first). A piece's rows are
// rendered straight into text of its own, whose pages then move side by side
// into the side's one text. The first error in (wanted column, row group) order
// is reported, as by decode_parquet_columns.
Result<DecodedSide> decode_parquet_side(const ParquetInput& input, std::span<const std::string> wanted,
                                        uint64_t threads);

}  // namespace quorvex
