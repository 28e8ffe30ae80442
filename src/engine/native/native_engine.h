// The native engine: two CSV inputs read whole through the CSV record reader into
// keyed in-memory row stores, then walked against each other. It runs on the
// calling thread, prints no phase lines and reads no Parquet or NDJSON input (the
// compare driver never gives it one).
#pragma once

#include <string>

#include "base/error.h"
#include "diff/engine_result.h"
#include "diff/engine_settings.h"

namespace quorvex {

Result<EngineResult> run_native_engine(const std::string& path_a, const std::string& path_b,
                                       const EngineSettings& settings);

}  // namespace quorvex
