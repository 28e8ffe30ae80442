// The note on stderr about columns that only one file has.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "diff/not_compared.h"

namespace quorvex {

// "note: not compared: email (only in A), note (only in B)" and a newline when a
// column only one file has is left out of the comparison; nothing otherwise.
// Columns --ignore or --compare left out are the user's own choice and go unsaid.
std::optional<std::string> format_not_compared_note(const std::vector<NotComparedColumn>& columns);

}  // namespace quorvex
