// The report payload: one compact JSON document holding everything the report page
// shows first (meta, counts, column statistics and the five row sections), streamed
// straight from a CompareOutcome into a byte sink; and the whole rows of the changed
// rows, JSON lines the page reads after it has drawn its first rows.
#pragma once

#include <string>
#include <string_view>

#include "base/alloc.h"
#include "base/error.h"
#include "output/compare_outcome.h"
#include "output/json_writer.h"

namespace quorvex {

inline constexpr std::string_view kLabelReportPayload = "the report payload";
inline constexpr std::string_view kLabelReportWholeRows = "the report's whole rows";

// Writes the payload into `out`; a failed write returns the writer's labelled error.
Status write_report_payload(LabelledBufferWriter& out, const CompareOutcome& outcome);

// The payload in a fresh buffer labelled "the report payload".
Result<std::string> build_report_payload(const CompareOutcome& outcome);

// The changed rows' whole-row cells, one JSON line per changed row in the
// payload's order (null for a row without one), lines parted by '\n' (JSON text
// holds none of its own): each an array over the changed table's "row_cols", a
// column's text where A and B agree, else [A, B]. The payload's changed rows
// leave this cell out; the page splits the lines at once and parses a row's line
// when the row is first needed.
Status write_report_whole_rows(LabelledBufferWriter& out, const CompareOutcome& outcome);
Result<std::string> build_report_whole_rows(const CompareOutcome& outcome);

}  // namespace quorvex
