// The JSON summary written by --json: the report payload's meta (with the
// options), counts and per-column statistics, without any row section, as a value
// tree whose objects keep their keys sorted, printed with two-space indentation.
#pragma once

#include <string>

#include "output/compare_outcome.h"
#include "output/json_writer.h"

namespace quorvex {

// The summary's value tree, every object's members sorted by name.
JsonValue build_summary_json(const CompareOutcome& outcome);

// The pretty text of build_summary_json, no line feed after the last brace.
std::string render_summary_json(const CompareOutcome& outcome);

}  // namespace quorvex
