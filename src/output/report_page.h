// The HTML report: our page template, compiled into the program, with four slots
// (title, payload mode, payload, the changed rows' whole rows). Everything the reader sees is drawn by the
// page's script from the payload; the program writes no row markup.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "output/compare_outcome.h"

namespace quorvex {

enum class PayloadEncoding { Gzip, Json };

std::string_view payload_encoding_name(PayloadEncoding encoding);  // "gzip" or "json"

// The page for a finished comparison; compress = not --no-compress.
Result<std::string> render_report_html(const CompareOutcome& outcome, bool compress);

// The template as compiled in (generated from src/output/report_template.html).
std::string_view report_template();

// The pieces of rendering, for tests.
// "a&b" -> "a&amp;b"; also < > " and the apostrophe.
std::string escape_html_text(std::string_view text);
// The payload made safe to sit inside a script element: "</" -> "<\/", and "<!--"
// -> "\u003c!--" so that no cell can put the element into a state in which its
// closing tag no longer ends it. Fails unless the payload is UTF-8.
Result<std::string> encode_json_payload_for_html(std::string_view payload);
// Fills the template's slots by their positions in the template itself, so that
// text put into one slot is never searched for another.
Result<std::string> fill_report_template(std::string_view page_template, std::string_view title, std::string_view mode,
                                         std::string_view payload, std::string_view whole_rows = {});

}  // namespace quorvex
