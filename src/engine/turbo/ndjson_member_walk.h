// The NDJSON member walk of the whole-row hint: two rows' bytes compared member
// by member, members that are not wanted stepped over on both.
#pragma once

#include <string_view>

#include "input/row_scan.h"

namespace quorvex {

// The whole-row hint alone: do `probe` (the hint bytes) and the row `row` (from its
// first byte to its end) agree on every wanted column of the NDJSON layout `table`?
bool whole_row_hint_matches(const JsonKeyTable& table, std::string_view probe, std::string_view row);

}  // namespace quorvex
