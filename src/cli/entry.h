// The program's entry: dispatch on the command word, errors, exit status.
#pragma once

#include <string_view>

namespace quorvex {

extern const std::string_view kVersionLine;
// The version alone, "0.5.0" (what partial files record).
std::string_view program_version();

// The whole program; returns the exit status.
int run_program(int argc, char** argv);

}  // namespace quorvex
