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
// The table's column widths: per header column, the characters of its shortened
// name, raised to those of every shortened cell at its position (cells beyond the
// header do not count).
std::vector<size_t> head_table_widths(const std::vector<std::string>& header,
                                      const std::vector<std::vector<std::string>>& rows);
// The rule line under the header: '-' repeated to each width, two spaces apart (not trimmed).
std::string format_head_rule_line(const std::vector<size_t>& widths);
// A row of the table: every cell shortened, then format_head_table_row.
std::string format_head_table_cells(const std::vector<size_t>& widths, const std::vector<std::string>& cells);
// The whole aligned table: header, rule line, rows; every line ends with a line feed.
std::string format_head_table(const std::vector<std::string>& header,
                              const std::vector<std::vector<std::string>>& rows);

}  // namespace quorvex
