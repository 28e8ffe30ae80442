// The sort-merge engine: CSV inputs sorted into spilled runs, then merge-joined.
#pragma once

#include <string>

#include "base/error.h"
#include "diff/engine_result.h"
#include "diff/engine_settings.h"

namespace quorvex {

Result<EngineResult> run_sortmerge_engine(const std::string& path_a, const std::string& path_b,
                                          const EngineSettings& settings);

}  // namespace quorvex
