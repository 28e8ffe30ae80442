/*
 * Copies optional texts into a report row of text cells, reserving each buffer first so that a
 * failed reservation returns its labelled error.
 */
#include "diff/report_rows.h"

#include "base/alloc.h"

namespace quorvex {

Result<ReportRow> build_text_report_row(std::span<const std::optional<std::string>> texts) {
    ReportRow row;
    TRY(try_reserve_more(row, texts.size(), "a report row's cells"));
    for (const auto& text : texts) {
        // A null text becomes a null text cell, not an empty string.
        if (!text) {
            row.push_back(ReportCell::text(std::nullopt));
            continue;
        }
        std::string copy;
        TRY(try_reserve_more(copy, text->size(), "a report cell"));
        copy.assign(*text);
        row.push_back(ReportCell::text(std::move(copy)));
    }
    return row;
}

}  // namespace quorvex
