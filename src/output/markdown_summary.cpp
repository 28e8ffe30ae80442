/*
 * Renders the Markdown summary as one string: a heading with both file names, a table of counts,
 * the most changed columns and the first changed keys, appended in that order. Each name and value
 * goes through markdown_code, so backticks, line breaks and pipes cannot break a table or the
 * heading. Both lists stop at ten entries and then say how many there are in all.
 */
#include "output/markdown_summary.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/numbers.h"

namespace quorvex {

namespace {

constexpr size_t kListedColumns = 10;
constexpr size_t kListedKeys = 10;

std::string grouped(uint64_t v) { return format_grouped_unsigned(v); }

void add_count_row(std::string& out, std::string_view label, uint64_t count) {
    out += "| ";
    out += label;
    out += " | ";
    out += grouped(count);
    out += " |\n";
}

void add_counts(std::string& out, const DiffCounts& c) {
    out += "| | count |\n|---|---:|\n";
    add_count_row(out, "rows in A", c.a_rows);
    add_count_row(out, "rows in B", c.b_rows);
    add_count_row(out, "matched", c.matched);
    add_count_row(out, "unchanged", c.unchanged);
    add_count_row(out, "changed", c.changed);
    add_count_row(out, "added", c.added);
    add_count_row(out, "removed", c.removed);
    add_count_row(out, "duplicate keys in A", c.a_dup_keys);
    add_count_row(out, "duplicate keys in B", c.b_dup_keys);
}

// The columns with changes, most changed first; equal counts keep the compared order.
void add_most_changed_columns(std::string& out, const std::vector<ColumnStats>& columns) {
    std::vector<const ColumnStats*> changed;
    for (const ColumnStats& column : columns)
        if (column.changed > 0) changed.push_back(&column);
    // The sort is by changed count, most first. stable_sort leaves ties in the compared order.
    std::stable_sort(changed.begin(), changed.end(),
                     [](const ColumnStats* x, const ColumnStats* y) { return x->changed > y->changed; });
    out += "\n## Columns with the most changes\n\n";
    if (changed.empty()) {
        out += "No column has a changed value.\n";
        return;
    }
    out += "| column | changed |\n|---|---:|\n";
    for (size_t i = 0; i < changed.size() && i < kListedColumns; ++i)
        out += "| " + markdown_code(changed[i]->name, true) + " | " + grouped(changed[i]->changed) + " |\n";
    // With 13 changed columns, ten rows are shown and the line "3 more columns have changes."
    // follows.
    if (changed.size() > kListedColumns)
        out += "\n" + grouped(changed.size() - kListedColumns) + " more columns have changes.\n";
}

void add_first_changed_keys(std::string& out, const RowTable& section, uint64_t changed) {
    out += "\n## First changed keys\n\n";
    if (changed == 0) {
        out += "No row changed.\n";
        return;
    }
    // Rows shown are capped by the section's size and by ten. The closing line compares against
    // the changed count, for example "10 of 1,234 changed keys."
    const size_t shown = std::min(section.rows.size(), kListedKeys);
    out += "|";
    for (const std::string& name : section.columns) out += " " + markdown_code(name, true) + " |";
    out += "\n|";
    for (size_t i = 0; i < section.columns.size(); ++i) out += "---|";
    out += "\n";
    for (size_t r = 0; r < shown; ++r) {
        out += "|";
        const ReportRow& row = section.rows[r];
        // Cells past the column count are ignored, and a short row gives fewer cells.
        for (size_t i = 0; i < section.columns.size() && i < row.size(); ++i) {
            const ReportCell& cell = row[i];
            // A cell that is not text, or whose text is absent, is shown as *null*.
            const bool null = !cell.is_text() || !cell.as_text();
            out += " " + (null ? std::string("*null*") : markdown_code(*cell.as_text(), true)) + " |";
        }
        out += "\n";
    }
    if (changed > shown) out += "\n" + grouped(shown) + " of " + grouped(changed) + " changed keys.\n";
}

}  // namespace

std::string markdown_code(std::string_view text, bool in_table) {
    // The text is non-empty past here, so `body` is too, and front() and back() are valid.
    if (text.empty()) return "*empty*";
    std::string body;
    size_t run = 0, longest = 0;
    for (char c : text) {
        // `run` counts consecutive backticks, and the fence is one longer than the longest run.
        // The text a``b gets a fence of three backticks.
        run = c == '`' ? run + 1 : 0;
        longest = std::max(longest, run);
        if (c == '\n')
            body += "\\n";
        else if (c == '\r')
            body += "\\r";
        else if (c == '|' && in_table)
            body += "\\|";
        else
            body += c;
    }
    const std::string fence(longest + 1, '`');
    // A space each side keeps a backtick at either end apart from the fence, and
    // is taken off again by the reader (so is one of a text's own end spaces).
    const bool all_spaces = body.find_first_not_of(' ') == std::string::npos;
    // A body of only spaces is never padded. The body "`x" becomes "`` `x ``".
    const bool pad =
        !all_spaces && (body.front() == '`' || body.back() == '`' || body.front() == ' ' || body.back() == ' ');
    return pad ? fence + " " + body + " " + fence : fence + body + fence;
}

std::string render_markdown_summary(const CompareOutcome& outcome) {
    // The file names sit in a heading, not a table, so their pipes are left as they are.
    std::string out = "# quorvex: " + markdown_code(outcome.file_a.name, false) + " vs " +
                      markdown_code(outcome.file_b.name, false) + "\n\n";
    add_counts(out, outcome.counts);
    add_most_changed_columns(out, outcome.columns);
    add_first_changed_keys(out, outcome.changed, outcome.counts.changed);
    return out;
}

}  // namespace quorvex
