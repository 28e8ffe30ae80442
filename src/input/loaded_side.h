// A side laid out for a join: a text side with its column layouts, or a Parquet
// side decoded into rows of cells.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/error.h"
#include "input/laid_out_rows.h"
#include "input/open_input.h"
#include "input/read_notes.h"
#include "input/row_scan.h"
#include "input/slab.h"

namespace quorvex {

// A text side: its mapped bytes and two layouts, full (all n wanted columns) and
// key-only (the first min(n, k)).
struct TextSide {
    ColumnLayout full;
    ColumnLayout key_only;
    uint64_t data_offset = 0;
    InputSlab slab;  // its mode says Csv or Json
    uint64_t width = 0;
    uint64_t key_width = 0;  // min(n, k)
    RowFitRules fit;         // what its rows are checked against as they are swept
    // The columns the report shows but does not compare (extra_width of them),
    // read only for the rows the report and the export show.
    ColumnLayout extra;
    uint64_t extra_width = 0;
};

// A decoded Parquet side: its rows encoded one after another in an owned slab
// (mode None), each row its `width` cells (input/laid_out_rows.h). A row is named
// by the offset of its first byte, like a text row; `checkpoints` find row r.
struct LaidOutSide {
    InputSlab slab;
    std::vector<RowCheckpoint> checkpoints;
    uint64_t width = 0;
    uint64_t rows = 0;
    // The columns the report shows but does not compare, decoded apart (rows of
    // extra->width cells, row r of this side being row r there); none when there are none.
    std::shared_ptr<const LaidOutSide> extra;
};

// The first `count` cells (at most `width`) of the laid-out row whose first byte
// is at `offset` into out[0..count); returns the offset after them.
inline uint64_t read_side_cells(const LaidOutSide& side, uint64_t offset, uint64_t count, FieldHandle* out) {
    check_invariant(count <= side.width, "more cells than a laid-out row holds");
    check_invariant(offset < side.slab.size() || count == 0, "a laid-out row outside its text");
    return read_laid_out_row(side.slab.data(), offset, count, out);
}

// All the cells of the laid-out row whose first byte is at `offset` into
// out[0..width); returns the offset after the row.
inline uint64_t read_side_row(const LaidOutSide& side, uint64_t offset, FieldHandle* out) {
    return read_side_cells(side, offset, side.width, out);
}

using LoadedSide = std::variant<TextSide, LaidOutSide>;

inline const InputSlab& side_slab(const LoadedSide& side) {
    return std::visit([](const auto& s) -> const InputSlab& { return s.slab; }, side);
}
inline uint64_t side_width(const LoadedSide& side) {
    return std::visit([](const auto& s) { return s.width; }, side);
}

// Lays an opened input out for the wanted names (n of them, the first k being the
// key). Fails for more than kMaxWantedColumns names, and with the Parquet
// decoder's error.
Result<LoadedSide> load_side_columns(OpenedInput input, std::span<const std::string> wanted, uint64_t k,
                                     uint64_t threads);

}  // namespace quorvex
