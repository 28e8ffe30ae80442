// The duplicate-key section every engine builds for each side: every key seen on
// two or more rows, its key cells then a count cell, ordered by count (largest
// first), then by the key order (diff/key_order.h), and cut to max_rows rows
// (truncated exactly when more keys were duplicated than max_rows). Its columns
// are the key names followed by "count", even when a key column has that name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "diff/report_rows.h"

namespace quorvex {

// One duplicated key: its report texts (k cells), its number of rows and, when
// its texts were repaired, its cells' bytes (for the key order).
struct DuplicateKey {
    TextRow key;
    uint64_t count = 0;
    std::optional<TextRow> bytes;
};

// Sorts and cuts the duplicated keys into the section (label "a duplicate-section row").
Result<RowTable> build_duplicate_section(std::vector<DuplicateKey> keys, const std::vector<std::string>& key_names,
                                         uint64_t max_rows);
// Columns only: stands in for both sections when no report rows are kept.
RowTable build_empty_duplicate_section(const std::vector<std::string>& key_names);

}  // namespace quorvex
