// The compare, columns and head commands, and the output step merge shares: arguments in, exit status or RunError out.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cli/compare_driver.h"
#include "cli/compare_settings.h"
#include "cli/option_parser.h"

namespace quorvex {

struct ExportRowSources;

Result<int> run_compare_command(std::span<const std::string> arguments);
Result<int> run_columns_command(std::span<const std::string> arguments);
Result<int> run_head_command(std::span<const std::string> arguments);

// Parses a command's arguments; a help option ends the command with its help (none).
Result<std::optional<ParsedArgs>> parse_or_help(std::span<const std::string> arguments,
                                                std::span<const std::string_view> accepted, std::string_view help);
// What reading the inputs met, told on standard error before the counts line.
void write_read_notes(const CompareOutcome& outcome);

// The output checks made before any work, shared by compare and merge.
// Standard output carries one output.
Status refuse_two_outputs_on_standard_output(const ParsedArgs& args);
// Every file the run may write: the report, the summary, the Markdown summary, the export CSVs.
std::vector<std::string> planned_outputs(const ParsedArgs& args, const CompareSettings& settings);
// Each output can be written now (its folder, its name).
Status refuse_unwritable_outputs(const ParsedArgs& args, const CompareSettings& settings);
// No two outputs name one file.
Status refuse_outputs_over_each_other(const std::vector<std::string>& outputs);
// No output is one of the inputs.
Status refuse_outputs_over_inputs(const std::vector<std::string>& outputs, const std::string& a, const std::string& b);

// The compare command's output step: the export CSVs, the report and the summaries
// written together, the read notes, the counts line and the notes after it; returns
// the exit status. `args` names the outputs (its first two positionals name the
// inputs, for the report's default name). The export files' rows come from
// `export_rows` when given (living until this returns), else from the outcome's exports.
Result<int> finish_compare(const ParsedArgs& args, const CompareSettings& settings, CompareOutcome& outcome,
                           const ExportRowSources* export_rows = nullptr);

// The report's path: --out, else "{}__vs__{}.html" from the two inputs' stems.
std::string report_path(const ParsedArgs& args);
// The file name of a path without its last extension.
std::string make_report_stem(std::string_view path);
// 0 identical, 1 differences, 3 duplicate keys under --fail-on-dups.
int compare_exit_status(const DiffCounts& counts, bool fail_on_dups);

}  // namespace quorvex
