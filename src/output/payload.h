// The report payload: one compact JSON document holding everything the report page
// shows (meta, counts, column statistics and the five row sections), streamed
// straight from a CompareOutcome into a byte sink.
#pragma once

#include <string>
#include <string_view>

#include "base/alloc.h"
#include "base/error.h"
#include "output/compare_outcome.h"
#include "output/json_writer.h"

namespace quorvex {

inline constexpr std::string_view kLabelReportPayload = "the report payload";

// Writes the payload into `out`; a failed write returns the writer's labelled error.
Status write_report_payload(LabelledBufferWriter& out, const CompareOutcome& outcome);

// The payload in a fresh buffer labelled "the report payload".
Result<std::string> build_report_payload(const CompareOutcome& outcome);

}  // namespace quorvex
