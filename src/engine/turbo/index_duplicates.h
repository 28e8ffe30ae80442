// Duplicate-key sections, text report rows and the key order.
//
// A duplicate-key section lists, for one side, every key seen on two or more rows:
// its key cells, then a count cell. Rows are ordered by count, largest first, then
// by the key order, and cut to max_rows (truncated exactly when more keys were
// duplicated than max_rows). Its columns are the key names followed by "count".
//
// Key order: cell by cell over the key cells; two texts compare as unsigned bytes,
// the shorter first on a common prefix; a text comes before a null; two nulls are
// equal. Every sort on it is stable.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/error.h"
#include "diff/engine_settings.h"
#include "diff/report_rows.h"
#include "engine/turbo/key_index.h"
#include "input/row_scan.h"

namespace quorvex {

// The duplicate-key section of one side from its key index.
Result<RowTable> build_duplicate_section(const LoadedSide& side, const KeyIndex& index, const EngineSettings& settings);
// Columns only: stands in for both sections when no report rows are kept.
RowTable build_empty_duplicate_section(const EngineSettings& settings);

// A report row of text cells (null texts stay null cells); labels "a report row's
// cells" and "a report cell".
Result<ReportRow> build_text_report_row(std::span<const std::optional<std::string>> texts);

// The key order over the first k cells: negative, zero or positive.
int compare_key_texts(std::span<const std::optional<std::string>> a, std::span<const std::optional<std::string>> b,
                      uint64_t k);
// Does row i come before row j in the key order? An index outside `rows`, or a row
// shorter than key_width, is an internal failure.
bool compare_row_indices_by_key(std::span<const TextRow> rows, uint64_t key_width, uint64_t i, uint64_t j);

}  // namespace quorvex
