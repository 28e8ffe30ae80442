// The environment variables that steer a run, read by the command line alone and
// handed down: the process's switches (base/process_switches.h) once at start, the
// engines' switches in EngineSettings when a comparison's settings are made. Each
// kind of value has one reading:
//  - a flag is on when it is set at all, whatever its value: QUORVEX_PHASES,
//    QUORVEX_BACKTRACE, QUORVEX_PRINT_PEAK_RSS;
//  - an on/off switch is on when it is set to valid UTF-8 other than "" and "0":
//    QUORVEX_FUSED_JOIN, QUORVEX_PARALLEL_INSERT;
//  - a count is an optional '+' and decimal digits within 64 bits
//    (parse_u64_decimal): QUORVEX_NARROW_HASH (a bit count below 64; the white
//    space around it is not ignored), QUORVEX_SORTMERGE_BATCH_BYTES (white space
//    around it ignored; 0 gives the default), QUORVEX_PARTS (the part count of a
//    partitioned comparison, 1 to kMaxForcedParts, forcing one; white space around
//    it ignored; 0 counts as unset). Any other value, or one that is not
//    valid UTF-8, counts as unset;
//  - TMPDIR is a folder, taken as it is; an empty value counts as unset.
// QUORVEX_MEMORY is read by the memory planner, QUORVEX_HASH_SECRET by the entry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/process_switches.h"
#include "diff/engine_settings.h"

namespace quorvex {

// Whether the flag `name` is set.
bool environment_flag(const char* name);
// Whether an on/off switch's value (nullptr: unset) says on.
bool is_switch_on(const char* value);
// The mask a value of QUORVEX_NARROW_HASH asks for, 2^n - 1 for n of 0 to 63.
std::optional<uint64_t> parse_narrow_hash_mask(const char* value);
// The batch a value of QUORVEX_SORTMERGE_BATCH_BYTES asks for.
std::optional<uint64_t> parse_batch_bytes(const char* value);

// The most parts QUORVEX_PARTS may ask for.
inline constexpr uint64_t kMaxForcedParts = 4096;
// The part count a value of QUORVEX_PARTS asks for.
std::optional<uint64_t> parse_forced_parts(const char* value);
// The part count the environment forces a comparison to be split into (QUORVEX_PARTS).
std::optional<uint64_t> read_forced_parts();

// The process's switches as the environment sets them.
ProcessSwitches read_process_switches();
// The folder TMPDIR names for scratch files; absent when it is unset or empty.
std::optional<std::string> read_scratch_parent();
// Sets the engines' switches of `settings` from the environment.
void read_engine_switches(EngineSettings& settings);

}  // namespace quorvex
