// The parts of a comparison that both the report payload and the JSON summary
// carry, as JSON values built once: the payload writes them compactly in the order
// built here, the summary pretty-prints them with sorted keys.
#pragma once

#include <string>
#include <vector>

#include "output/compare_outcome.h"
#include "output/json_writer.h"

namespace quorvex {

// key, compared, only_in_a, only_in_b, a_cols, b_cols, a, b, engine, seconds,
// generated, options.
JsonValue build_meta_json(const CompareOutcome& outcome);
// The thirteen counters in DiffCounts order.
JsonValue build_counts_json(const DiffCounts& counts);
// One object per compared column: name, changed, blanked, filled.
JsonValue build_columns_json(const std::vector<ColumnStats>& columns);

}  // namespace quorvex
