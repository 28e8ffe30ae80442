// Phase timing lines, printed when the process's switches ask for them
// (QUORVEX_PHASES).
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace quorvex {

class PhaseTimer {
public:
    explicit PhaseTimer(std::string prefix = {});
    // Ends the current phase: prints its line when enabled, always restarts the clock.
    void record_phase_lap(std::string_view label);
    bool enabled() const { return enabled_; }

private:
    std::chrono::steady_clock::time_point last_;
    std::string prefix_;
    bool enabled_;
};

// "  {name:<26} {seconds:>7.3}s\n"
std::string format_phase_line(std::string_view name, double seconds);

}  // namespace quorvex
