// The check of keys that do not identify the rows of an input, after a comparison.
#pragma once

#include <optional>
#include <string>

#include "diff/engine_result.h"
#include "diff/engine_settings.h"
#include "diff/key_repeats.h"

namespace quorvex {

struct SidesKeyRepeats {
    std::optional<KeyRepeats> a;  // present when A's key repeats on enough rows
    std::optional<KeyRepeats> b;
};

// How the key repeats on each side that calls for the note (diff/key_repeats.h).
// The inputs are read again only for such a side; a failed search leaves it
// without the further column.
SidesKeyRepeats check_sides_key_repeats(const std::string& path_a, const std::string& path_b,
                                        const EngineSettings& settings, const EngineResult& result);

// What a shard finds of how the key repeats on each side (diff/key_repeats.h:
// KeyRepeatsEvidence), for every side with a repeated key in the shard: the
// merge cannot tell whether the whole comparison calls for the note. A failed
// search leaves the evidence not searched.
struct SidesKeyRepeatsEvidence {
    std::optional<KeyRepeatsEvidence> a;
    std::optional<KeyRepeatsEvidence> b;
};
SidesKeyRepeatsEvidence gather_sides_key_repeats(const std::string& path_a, const std::string& path_b,
                                                 const EngineSettings& settings, const EngineResult& result);

// Their notes for standard error, A then B ("" for none), the key named as every
// output names it (a mapped column as "a (b)").
std::string describe_sides_key_repeats(const EngineSettings& settings, const SidesKeyRepeats& repeats);

}  // namespace quorvex
