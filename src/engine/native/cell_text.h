// What a stored cell shows in the report and the export files: its bytes as
// text, each invalid UTF-8 sequence replaced by U+FFFD (only here: cells compare
// by their bytes). Null stays null.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "diff/report_rows.h"
#include "engine/native/encoded_row.h"

namespace quorvex {

// Allocations are labelled with `label`.
Result<std::optional<std::string>> stored_cell_text(StoredCell cell, std::string_view label);

// The texts of a packed row's first `count` cells (all of them when count is
// larger than the row).
Result<TextRow> stored_row_texts(std::string_view cells, uint64_t count, std::string_view label);

}  // namespace quorvex
