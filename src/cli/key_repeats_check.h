// The notes on keys that do not identify the rows of an input, after a comparison.
#pragma once

#include <string>

#include "diff/engine_result.h"
#include "diff/engine_settings.h"

namespace quorvex {

// For each side whose key repeats on enough rows (diff/key_repeats.h), A then B,
// the note the comparison tells on standard error; "" when neither calls for one.
// The inputs are read again only for a side that calls for its note. A failed
// search leaves its note without the further column.
std::string describe_key_repeats(const std::string& path_a, const std::string& path_b,
                                 const EngineSettings& settings, const EngineResult& result);

}  // namespace quorvex
