#include "engine/sortmerge/sortmerge_engine.h"

namespace quorvex {

// Not built yet.
Result<EngineResult> run_sortmerge_engine(const std::string&, const std::string&, const EngineSettings&) {
    return std::unexpected(RunError("the sortmerge engine is not available in this build"));
}

}  // namespace quorvex
