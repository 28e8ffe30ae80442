// The note on stderr about columns that only one file has.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "diff/not_compared.h"

namespace quorvex {

// "note: not compared: email (only in A), note (only in B)" and a newline when a
// column only one file has is left out of the comparison; nothing otherwise.
// Columns --ignore or --compare left out are the user's own choice and go unsaid.
// `left_out` not-compared columns that rows leave out (a file too wide to show
// them) are told in a note of their own:
// "note: 99,990 columns are neither compared nor shown: with them a row would
// show more than 65536 columns".
std::optional<std::string> format_not_compared_note(const std::vector<NotComparedColumn>& columns,
                                                    uint64_t left_out = 0);

}  // namespace quorvex
