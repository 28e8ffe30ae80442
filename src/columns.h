// What the columns and head commands print.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex {

// At most 32 characters: a longer text becomes its first 31 and "…".
std::string shorten_head_cell(std::string_view text);
// Cells padded to their column's width (in characters), two spaces apart, trailing white space removed.
std::string format_head_table_row(const std::vector<size_t>& widths, const std::vector<std::string>& cells);
// Fields joined with ','; a field holding a comma, a quote, CR or LF is quoted.
std::string format_csv_line(const std::vector<std::string>& fields);
// The whole aligned table: header, rule line, rows; every line ends with a line feed.
std::string format_head_table(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows);

}  // namespace quorvex
