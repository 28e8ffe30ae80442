// The sort-merge engine: two CSV inputs compared in memory that does not grow
// with them. Each side is read once into sorted runs spilled to a private scratch
// folder (spill_runs.h), the runs are merged back in key order (run_merger.h),
// and the two sides are merge-joined key group by key group (merge_join.h). It
// runs on the calling thread, prints no phase lines and reads no Parquet or
// NDJSON input (the compare driver never gives it one). Every way out of it,
// success or failure, removes the scratch folder.
#pragma once

#include <string>

#include "base/error.h"
#include "diff/engine_result.h"
#include "diff/engine_settings.h"

namespace quorvex {

Result<EngineResult> run_sortmerge_engine(const std::string& path_a, const std::string& path_b,
                                          const EngineSettings& settings);

}  // namespace quorvex
