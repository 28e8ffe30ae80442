/*
 * Builds the --json summary from the same meta, counts and columns values the report payload
 * carries, then sorts every object's keys and pretty-prints the tree.
 */
#include "output/summary.h"

#include "output/outcome_json.h"

namespace quorvex {

JsonValue build_summary_json(const CompareOutcome& outcome) {
    JsonValue doc = JsonValue::object();
    doc.set("meta", build_meta_json(outcome));
    doc.set("counts", build_counts_json(outcome.counts));
    doc.set("columns", build_columns_json(outcome.columns));
    return sorted_by_name(std::move(doc));
}

std::string render_summary_json(const CompareOutcome& outcome) {
    return format_json_pretty(build_summary_json(outcome));
}

}  // namespace quorvex
