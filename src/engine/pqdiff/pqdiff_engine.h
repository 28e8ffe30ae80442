// The Parquet column engine: two Parquet inputs compared one column at a time.
#pragma once

#include <string>

#include "base/error.h"
#include "diff/engine_result.h"
#include "diff/engine_settings.h"

namespace quorvex {

// False until the engine is built: two Parquet inputs then go to the turbo engine.
inline constexpr bool kParquetEngineBuilt = false;

Result<EngineResult> run_parquet_engine(const std::string& path_a, const std::string& path_b,
                                        const EngineSettings& settings);

}  // namespace quorvex
