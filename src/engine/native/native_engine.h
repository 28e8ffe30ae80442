// The native engine: CSV inputs loaded whole into keyed in-memory row stores.
#pragma once

#include <string>

#include "base/error.h"
#include "diff/engine_result.h"
#include "diff/engine_settings.h"

namespace quorvex {

Result<EngineResult> run_native_engine(const std::string& path_a, const std::string& path_b,
                                       const EngineSettings& settings);

}  // namespace quorvex
