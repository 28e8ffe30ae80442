// The note on stderr about numbers compared as text.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "diff/engine_result.h"

namespace quorvex {

// When changed cells differ only in how a number is written (12.5 and 12.50, each
// read as the same number): the note naming their columns, their count and
// --numeric, ending in a newline; nothing otherwise.
std::optional<std::string> format_number_writing_note(const std::vector<ColumnStats>& columns);

}  // namespace quorvex
