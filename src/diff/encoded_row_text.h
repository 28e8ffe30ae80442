// What an encoded cell shows in the report and the export files: its bytes as
// text, each invalid UTF-8 sequence replaced by U+FFFD (only here: cells compare
// by their bytes). Null stays null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "diff/encoded_row.h"
#include "diff/report_rows.h"

namespace quorvex {

// Allocations are labelled with `label`; `*repaired` (when given) is set when
// the cell's bytes were not valid UTF-8.
Result<std::optional<std::string>> encoded_cell_text(StoredCell cell, std::string_view label, bool* repaired = nullptr);

// The texts of an encoded row's first `count` cells (all of them when count is
// larger than the row); `*repaired` (when given) is set when one was repaired.
Result<TextRow> encoded_row_texts(std::string_view cells, uint64_t count, std::string_view label,
                                  bool* repaired = nullptr);

}  // namespace quorvex
