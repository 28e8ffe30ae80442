// The compare settings: defaults, the command line, their checks, engine names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/value_rules.h"
#include "cli/option_parser.h"
#include "diff/engine_settings.h"

namespace quorvex {

struct CompareSettings {
    std::optional<uint64_t> threads;
    std::optional<uint64_t> memory;
    std::vector<std::string> key;
    std::vector<std::string> ignore;
    std::vector<ColumnMapping> column_map;  // --map: A's names of columns B names otherwise
    std::string encoding = "utf-8";
    std::string engine = "auto";
    std::optional<std::vector<std::string>> compare;
    std::optional<std::string> export_dir;
    std::optional<std::string> profile;
    double tolerance = 0;  // every column's, unless named in column_tolerances
    double rel_tolerance = 0;
    std::vector<ColumnTolerance> column_tolerances;
    std::vector<ColumnTolerance> column_rel_tolerances;
    bool numeric = false;
    uint64_t max_rows = 50000;
    std::optional<char32_t> delimiter;  // absent: detect
    bool trim = false;
    bool ignore_case = false;
    bool empty_is_null = false;
    bool keep_rows = true;
    std::optional<KeyShard> shard;  // --shard: only this shard's keys are compared
};

enum class EngineChoice { Auto, Turbo, Sortmerge, Native };

CompareSettings make_default_compare_settings();
// A tolerance option's value: a number for every column, or name=number entries
// separated by commas (a plain number among them for the columns not named).
// `option` names the option in the message when the value is refused.
Status parse_tolerance_value(std::string_view option, std::string_view text, double& every_column,
                             std::vector<ColumnTolerance>& by_column);
// A mapping option's value: a_name=b_name entries separated by commas. `option`
// names the option in the message when the value is refused.
Status parse_column_map(std::string_view option, std::string_view text, std::vector<ColumnMapping>& column_map);
// The compare command's settings from its parsed options (profile included).
Result<CompareSettings> build_compare_settings(const std::vector<CliOption>& options);
// --delimiter and --encoding, for the columns and head commands.
Status apply_read_options(const std::vector<CliOption>& options, CompareSettings& settings);
// The driver's checks; fills the default encoding and engine in place.
Result<EngineChoice> validate_compare_settings(CompareSettings& settings);
Result<EngineChoice> parse_engine_name(std::string_view text);
std::string_view format_engine_choice(EngineChoice choice);

// Workers for a run: --threads, else the processors available to the process; never
// more than max_useful_workers() (base/parallel.h).
uint64_t resolve_thread_count(const CompareSettings& settings);

}  // namespace quorvex
