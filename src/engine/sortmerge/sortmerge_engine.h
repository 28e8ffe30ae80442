// The sort-merge engine: two CSV or NDJSON inputs (one of each, too) compared in
// memory that does not grow with them. Each side is read once into sorted runs
// spilled to a private scratch folder (spill_runs.h), the runs are merged back in
// key order (run_merger.h), and the two sides are merge-joined key group by key
// group (merge_join.h). It runs on the calling thread, prints no phase lines and
// reads no Parquet input (the compare driver never gives it one; the partitioned
// engine gives it a Parquet side's NDJSON parts). Every way out of it, success or
// failure, removes the scratch folder.
#pragma once

#include <string>

#include "base/error.h"
#include "diff/engine_result.h"
#include "diff/engine_settings.h"
#include "engine/sortmerge/sortmerge_side.h"

namespace quorvex {

Result<EngineResult> run_sortmerge_engine(const std::string& path_a, const std::string& path_b,
                                          const EngineSettings& settings);

// The same on sides opened already (sortmerge_side.h).
Result<EngineResult> run_sortmerge_engine_on_sides(SortmergeSide side_a, SortmergeSide side_b,
                                                   const EngineSettings& settings);

}  // namespace quorvex
