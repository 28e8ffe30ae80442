#include "engine/native/native_engine.h"

namespace quorvex {

// Not built yet.
Result<EngineResult> run_native_engine(const std::string&, const std::string&, const EngineSettings&) {
    return std::unexpected(RunError("the native engine is not available in this build"));
}

}  // namespace quorvex
