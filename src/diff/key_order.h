// The key order by which every engine sorts rows on their keys: cell by cell over
// the key cells; two texts compare as unsigned bytes, the shorter first on a
// common prefix; a text comes before a null; two nulls are equal. Every sort on it
// is stable.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "diff/report_rows.h"

namespace quorvex {

// The key order over the first k cells: negative, zero or positive.
int compare_key_texts(std::span<const std::optional<std::string>> a, std::span<const std::optional<std::string>> b,
                      uint64_t k);
// Does row i come before row j in the key order? An index outside `rows`, or a row
// shorter than key_width, is an internal failure.
bool compare_row_indices_by_key(std::span<const TextRow> rows, uint64_t key_width, uint64_t i, uint64_t j);

}  // namespace quorvex
