/*
 * Formats rows for the columns and head commands, either as CSV lines or as an aligned table.
 * format_head_table first computes every column's width from the shortened lengths of the header
 * and all rows. It then prints the shortened header, a rule line and each shortened row. The width
 * calculation and the shortening must use the same 32-character limit, or the columns misalign.
 */
#include "cli/head_table.h"

#include <algorithm>

#include "base/unicode.h"
#include "output/export_csv.h"

namespace quorvex {

std::string shorten_head_cell(std::string_view text) {
    // Counts characters, that is code points, not bytes.
    if (count_chars(text) <= 32) return std::string(text);
    size_t pos = 0;
    // Stepping 31 characters with decode_utf8_at keeps a multi-byte character whole. A
    // 40-character text becomes 31 characters plus "…", 32 in all, which matches the width
    // head_table_widths assumed.
    for (int i = 0; i < 31 && pos < text.size(); ++i) decode_utf8_at(text, pos);
    return std::string(text.substr(0, pos)) + "\u2026";
}

std::string format_head_table_row(const std::vector<size_t>& widths, const std::vector<std::string>& cells) {
    std::string line;
    for (size_t i = 0; i < cells.size(); ++i) {
        if (i) line += "  ";
        line += cells[i];
        if (i < widths.size()) {
            size_t chars = count_chars(cells[i]);
            // Cells beyond the widths are not padded, and a cell longer than its width is not cut.
            if (chars < widths[i]) line.append(widths[i] - chars, ' ');
        }
    }
    // This strips the last cell's padding, along with any trailing white space of the cell itself.
    return std::string(strip_white_space_end(line));
}

std::string format_csv_line(const std::vector<std::string>& fields) {
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i) line += ',';
        append_csv_field(line, fields[i]);
    }
    return line;
}

std::vector<size_t> head_table_widths(const std::vector<std::string>& header,
                                      const std::vector<std::vector<std::string>>& rows) {
    // A shortened text has min(characters, 32) characters.
    auto shown = [](const std::string& text) { return std::min<size_t>(count_chars(text), 32); };
    std::vector<size_t> widths;
    widths.reserve(header.size());
    for (const auto& name : header) widths.push_back(shown(name));
    for (const auto& row : rows)
        for (size_t i = 0; i < row.size() && i < widths.size(); ++i) widths[i] = std::max(widths[i], shown(row[i]));
    return widths;
}

std::string format_head_rule_line(const std::vector<size_t>& widths) {
    std::string line;
    for (size_t i = 0; i < widths.size(); ++i) {
        if (i) line += "  ";
        // Widths {2, 5} give "--  -----".
        line.append(widths[i], '-');
    }
    return line;
}

std::string format_head_table_cells(const std::vector<size_t>& widths, const std::vector<std::string>& cells) {
    std::vector<std::string> shortened;
    shortened.reserve(cells.size());
    for (const auto& c : cells) shortened.push_back(shorten_head_cell(c));
    return format_head_table_row(widths, shortened);
}

std::string format_head_table(const std::vector<std::string>& header,
                              const std::vector<std::vector<std::string>>& rows) {
    std::vector<size_t> widths = head_table_widths(header, rows);
    std::string out = format_head_table_cells(widths, header) + "\n";
    out += format_head_rule_line(widths) + "\n";
    for (const auto& row : rows) out += format_head_table_cells(widths, row) + "\n";
    return out;
}

}  // namespace quorvex
