// The compare, columns and head commands: arguments in, exit status or RunError out.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "cli/compare_driver.h"
#include "cli/option_parser.h"

namespace quorvex {

Result<int> run_compare_command(std::span<const std::string> arguments);
Result<int> run_columns_command(std::span<const std::string> arguments);
Result<int> run_head_command(std::span<const std::string> arguments);

// The report's path: --out, else "{}__vs__{}.html" from the two inputs' stems.
std::string report_path(const ParsedArgs& args);
// The file name of a path without its last extension.
std::string make_report_stem(std::string_view path);
// 0 identical, 1 differences, 3 duplicate keys under --fail-on-dups.
int compare_exit_status(const DiffCounts& counts, bool fail_on_dups);

}  // namespace quorvex
