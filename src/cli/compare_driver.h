// The compare driver: checks, engine choice, timing and the finished outcome.
#pragma once

#include <string>

#include "base/error.h"
#include "cli/compare_settings.h"
#include "diff/engine_settings.h"
#include "output/compare_outcome.h"

namespace quorvex {

FileInfo describe_input_file(const std::string& path);
std::string format_local_rfc3339_now();

// What the engines are told (threads resolved, the memory budget planned) and
// what the report and the summary echo, from the run's settings.
EngineSettings make_engine_settings(const CompareSettings& settings);
ReportOptions make_report_options(const CompareSettings& settings);

Result<CompareOutcome> run_compare(const std::string& path_a, const std::string& path_b, CompareSettings& settings);

}  // namespace quorvex
