// The compare driver: checks, engine choice, timing and the finished outcome.
#pragma once

#include <string>

#include "base/error.h"
#include "cli/compare_settings.h"
#include "cli/key_repeats_check.h"
#include "cli/nested_columns_check.h"
#include "diff/engine_settings.h"
#include "output/compare_outcome.h"

namespace quorvex {

FileInfo describe_input_file(const std::string& path);
std::string format_local_rfc3339_now();

// What the engines are told (threads resolved, the memory budget planned) and
// what the report and the summary echo, from the run's settings.
EngineSettings make_engine_settings(const CompareSettings& settings);
ReportOptions make_report_options(const CompareSettings& settings);

// What a shard's partial file carries of the inputs themselves, for the merge,
// which never reads them: how the key repeats and the nested columns left out.
struct ShardInputFacts {
    SidesKeyRepeatsEvidence key_repeats;
    NestedColumns nested;
};

// Runs the comparison; under --shard, `shard_facts` (when given) receives what
// the shard's partial file carries of the inputs.
Result<CompareOutcome> run_compare(const std::string& path_a, const std::string& path_b, CompareSettings& settings,
                                   ShardInputFacts* shard_facts = nullptr);

}  // namespace quorvex
