// The help the program prints: the whole of it (`quorvex help`, and on a wrong
// command word), and each command's own (`quorvex compare --help`).
#pragma once

#include <string_view>

namespace quorvex {

std::string_view program_help();
std::string_view compare_help();
std::string_view columns_help();
std::string_view head_help();
std::string_view merge_help();

}  // namespace quorvex
