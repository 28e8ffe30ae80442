/*
 * Builds the text the columns and head commands print: cells cut to a fixed length, an aligned
 * plain-text table of header, dash rule and rows, and comma-joined CSV lines. format_head_table
 * shortens every cell first. It then measures each column's width in characters, not bytes, over
 * the header and all rows. It hands those widths to format_head_table_row for each line, so every
 * line lines up with the rule.
 */
#include "columns.h"

#include <algorithm>

#include "sections.h"
#include "unicode.h"

namespace quorvex {

std::string shorten_head_cell(std::string_view text) {
    if (count_chars(text) <= 32) return std::string(text);
    size_t pos = 0;
    // Advances pos by decoding one code point at a time, so the cut falls on a character boundary;
    // a 40-character text keeps its first 31 characters plus the ellipsis, 32 in all.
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
            // Padding counts characters, so a multi-byte cell gets the same visible width. A cell
            // at or over its width gets no padding, and cells past the widths list are appended
            // unpadded.
            if (chars < widths[i]) line.append(widths[i] - chars, ' ');
        }
    }
    // This drops the padding after the last cell, and any trailing white space of the cell itself.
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

std::string format_head_table(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows) {
    auto shorten_all = [](const std::vector<std::string>& cells) {
        std::vector<std::string> out;
        out.reserve(cells.size());
        for (const auto& c : cells) out.push_back(shorten_head_cell(c));
        return out;
    };
    std::vector<std::string> names = shorten_all(header);
    std::vector<std::vector<std::string>> cells;
    cells.reserve(rows.size());
    for (const auto& row : rows) cells.push_back(shorten_all(row));
    std::vector<size_t> widths;
    for (const auto& n : names) widths.push_back(count_chars(n));
    for (const auto& row : cells)
        for (size_t i = 0; i < row.size() && i < widths.size(); ++i) widths[i] = std::max(widths[i], count_chars(row[i]));

    std::string out = format_head_table_row(widths, names) + "\n";
    for (size_t i = 0; i < widths.size(); ++i) {
        if (i) out += "  ";
        out.append(widths[i], '-');
    }
    out += "\n";
    for (const auto& row : cells) out += format_head_table_row(widths, row) + "\n";
    return out;
}

}  // namespace quorvex
