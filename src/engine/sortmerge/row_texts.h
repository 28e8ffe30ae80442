// What a cell of the sort-merge engine shows in the report and the export files:
// its bytes as text, each invalid UTF-8 sequence replaced by U+FFFD. Cells
// compare by their bytes; only what is shown is repaired. Null stays null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "diff/report_rows.h"
#include "engine/sortmerge/run_row.h"

namespace quorvex {

// `repaired` is set when the cell's bytes were not valid UTF-8. Allocations are
// labelled with `label`.
Result<std::optional<std::string>> shown_cell_text(RowCell cell, std::string_view label, bool& repaired);

// The texts of an encoded row's first `count` cells; `repaired` is set when one
// of them was repaired.
Result<TextRow> shown_row_texts(std::string_view row, uint64_t count, std::string_view label, bool& repaired);

}  // namespace quorvex
