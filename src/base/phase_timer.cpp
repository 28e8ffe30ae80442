/*
 * Prints each phase's elapsed time as a padded line on standard error, timed from the previous lap
 * or from construction.
 */
#include "base/phase_timer.h"

#include <cstdio>
#include "base/process_switches.h"
#include "base/stderr_lock.h"

namespace quorvex {

PhaseTimer::PhaseTimer(std::string prefix)
    : last_(std::chrono::steady_clock::now()), prefix_(std::move(prefix)), enabled_(process_switches().phase_lines) {}

std::string format_phase_line(std::string_view name, double seconds) {
    std::string line = "  ";
    line += name;
    // Padding counts characters, not bytes.
    size_t chars = 0;
    // Counts UTF-8 characters by skipping continuation bytes, so a name of 26 or more characters
    // gets no padding.
    for (unsigned char c : name)
        if ((c & 0xC0) != 0x80) ++chars;
    if (chars < 26) line.append(26 - chars, ' ');
    char number[64];
    std::snprintf(number, sizeof number, " %7.3fs\n", seconds);
    line += number;
    return line;
}

void PhaseTimer::record_phase_lap(std::string_view label) {
    auto now = std::chrono::steady_clock::now();
    if (enabled_) {
        // A clock reading no later than the last lap prints 0.000s instead of a negative time.
        double seconds = now > last_ ? std::chrono::duration<double>(now - last_).count() : 0.0;
        std::string name = prefix_;
        name += label;
        write_stderr(format_phase_line(name, seconds));
    }
    last_ = now;
}

}  // namespace quorvex
