// The Markdown summary written by --markdown, for CI pages that show Markdown as
// it is: the two files, the counts, the columns with the most changes and the
// first changed keys.
#pragma once

#include <string>
#include <string_view>

#include "output/compare_outcome.h"

namespace quorvex {

// A text as an inline code span: a fence longer than any run of backticks in it,
// line feeds and carriage returns shown as \n and \r, and in a table cell
// (`in_table`) pipes escaped. An empty text is shown as *empty*.
std::string markdown_code(std::string_view text, bool in_table);

// The whole summary, ending in a line feed.
std::string render_markdown_summary(const CompareOutcome& outcome);

}  // namespace quorvex
