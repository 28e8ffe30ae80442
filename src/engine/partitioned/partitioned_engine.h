// The partitioned comparison: for two inputs whose comparison does not fit in
// memory. Both inputs are split by the part hash of their keys
// (part_hash.h) into part files in a private scratch folder (the sort-merge
// engine's rules: engine/sortmerge/scratch_folder.h), so that equal keys meet in
// the same part, the two at the same time, each with half the workers and in
// rounds of half the size one side alone would take; each pair of parts is compared in memory by the turbo engine,
// one pair after another with every worker (a pair that would not fit even so,
// one key filling it, goes to the sort-merge engine, which reads CSV parts and
// NDJSON parts alike),
// and the parts' results are merged (diff/partial_merge.h). A part's turbo run
// cuts its sections to the rows of its smallest keys
// (EngineSettings::cut_keeps_smallest_keys), as the sort-merge engine does, so
// that the merge's cut sections hold the smallest keys of all. A Parquet input is
// split into NDJSON parts of its rendered cells (parquet_parts.h). What reading
// met is told on the inputs' own lines, from the split; the parts' own notes go.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "diff/engine_result.h"
#include "diff/engine_settings.h"

namespace quorvex {

struct PartitionedRun {
    EngineResult result;
    uint64_t parts = 0;            // the parts compared
    uint64_t sortmerge_parts = 0;  // of them, compared by the sort-merge engine
};

// Compares the two inputs in `parts` parts (at least 1). Every part pair
// whose estimated turbo need (turbo_memory_need.h) exceeds settings.memory_budget
// is compared by the sort-merge engine, whatever the inputs' formats.
Result<PartitionedRun> run_partitioned_engine(const std::string& path_a, const std::string& path_b,
                                              const EngineSettings& settings, uint64_t parts);

}  // namespace quorvex
