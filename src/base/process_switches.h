// The switches that hold for the whole process and that code deep below the
// engines reads (the phase timer, the internal-failure hook, the turbo engine's
// key hash): set once by the command line at start, before any work, from the
// environment it reads; unset they are all off.
#pragma once

#include <cstdint>
#include <optional>

namespace quorvex {

struct ProcessSwitches {
    bool phase_lines = false;  // print each phase's time on standard error
    bool backtrace = false;    // print a backtrace after an internal failure's line
    // Fold every key hash of the turbo engine into this mask (2^n - 1 for a bit
    // count n of 0 to 63), forcing collisions for testing; absent: the full hash.
    std::optional<uint64_t> narrow_hash_mask;

    bool operator==(const ProcessSwitches&) const = default;
};

// Sets the process's switches; called before any thread starts (tests call it
// between their runs).
void choose_process_switches(const ProcessSwitches& switches);
// The switches chosen, else all off.
const ProcessSwitches& process_switches();

}  // namespace quorvex
