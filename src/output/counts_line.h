// The one-line count summary printed after every comparison.
#pragma once

#include <string>

#include "output/compare_outcome.h"

namespace quorvex {

// "A {} rows | B {} rows | matched {} (changed {}) | added {} | removed {} |
// dup keys A {} B {} | {engine} {seconds}s" with its line feed; counts grouped by
// thousands.
std::string format_counts_line(const CompareOutcome& outcome);

}  // namespace quorvex
