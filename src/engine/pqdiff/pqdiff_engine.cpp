#include "engine/pqdiff/pqdiff_engine.h"

namespace quorvex {

// Not built yet.
Result<EngineResult> run_parquet_engine(const std::string&, const std::string&, const EngineSettings&) {
    return std::unexpected(RunError("the parquet column engine is not available in this build", true));
}

}  // namespace quorvex
