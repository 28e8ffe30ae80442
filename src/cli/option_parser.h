// The command-line option parser shared by compare, columns and head.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace quorvex {

struct CliOption {
    std::string name;                  // leading dashes removed, cut at the first '='
    std::optional<std::string> value;  // absent for a flag
};

struct ParsedArgs {
    std::vector<CliOption> options;
    std::vector<std::string> positionals;
};

// `accepted` lists the option names (long names and one-letter aliases) that the
// command reads; any other option is refused with "unknown option: --{}". An
// option that takes one value is refused when given twice ("--engine is given
// twice; give it once"); --key, --compare, --ignore and --map may be repeated.
Result<ParsedArgs> parse_command_args(std::span<const std::string> arguments,
                                      std::span<const std::string_view> accepted);

std::optional<std::string> find_option_value(const std::vector<CliOption>& options, std::string_view name,
                                             std::optional<char> alias = std::nullopt);
// Every value of a repeatable option, joined with commas in the order given.
std::optional<std::string> join_option_values(const std::vector<CliOption>& options, std::string_view name,
                                              std::optional<char> alias = std::nullopt);
bool has_option(const std::vector<CliOption>& options, std::string_view name);
Result<std::optional<uint64_t>> parse_count_option(const std::vector<CliOption>& options, std::string_view name);
std::vector<std::string> split_comma_list(std::string_view text);
// A delimiter as written on the command line or in a profile: `tab` (or `\t`),
// `comma`, `semicolon`, `pipe`, `auto`, or any one character; empty and `auto`
// mean detect. Anything else is refused, naming `what` ("--delimiter").
Result<std::optional<char32_t>> parse_delimiter_name(std::string_view text, std::string_view what);

}  // namespace quorvex
