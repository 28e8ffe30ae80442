#include "cli/option_parser.h"

#include <algorithm>
#include <array>

#include "base/numbers.h"
#include "base/unicode.h"

namespace quorvex {

namespace {
constexpr std::array<std::string_view, 10> kFlagNames = {
    "h", "csv", "trim", "help", "summary", "ignore-case", "no-compress", "fail-on-dups", "empty-is-null", "numeric"};

bool is_flag_name(std::string_view name) {
    return std::find(kFlagNames.begin(), kFlagNames.end(), name) != kFlagNames.end();
}
}  // namespace

Result<ParsedArgs> parse_command_args(std::span<const std::string> arguments,
                                      std::span<const std::string_view> accepted) {
    ParsedArgs parsed;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& arg = arguments[i];
        bool is_option = !arg.empty() && arg[0] == '-' && arg.find_first_not_of('-') != std::string::npos;
        if (!is_option) {
            parsed.positionals.push_back(arg);
            continue;
        }
        std::string_view rest = std::string_view(arg).substr(arg.find_first_not_of('-'));
        CliOption option;
        size_t eq = rest.find('=');
        if (eq != std::string_view::npos) {
            option.name = std::string(rest.substr(0, eq));
            option.value = std::string(rest.substr(eq + 1));
        } else {
            option.name = std::string(rest);
        }
        // A mistyped option must not silently swallow the next argument.
        if (std::find(accepted.begin(), accepted.end(), std::string_view(option.name)) == accepted.end())
            return fail("unknown option: --" + option.name);
        if (eq == std::string_view::npos && !is_flag_name(option.name)) {
            if (i + 1 >= arguments.size()) return fail(arg + " needs a value");
            option.value = arguments[++i];
        }
        parsed.options.push_back(std::move(option));
    }
    return parsed;
}

std::optional<std::string> find_option_value(const std::vector<CliOption>& options, std::string_view name,
                                             std::optional<char> alias) {
    for (const CliOption& o : options) {
        if (o.name == name || (alias && o.name.size() == 1 && o.name[0] == *alias)) return o.value;
    }
    return std::nullopt;
}

bool has_option(const std::vector<CliOption>& options, std::string_view name) {
    return std::any_of(options.begin(), options.end(), [&](const CliOption& o) { return o.name == name; });
}

Result<std::optional<uint64_t>> parse_count_option(const std::vector<CliOption>& options, std::string_view name) {
    for (const CliOption& o : options) {
        if (o.name != name) continue;
        if (!o.value) return std::optional<uint64_t>();
        auto value = parse_u64_decimal(*o.value);
        if (!value) return fail("--" + std::string(name) + " must be a number, got: " + *o.value);
        return std::optional<uint64_t>(*value);
    }
    return std::optional<uint64_t>();
}

std::vector<std::string> split_comma_list(std::string_view text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) comma = text.size();
        std::string_view piece = strip_white_space(text.substr(start, comma - start));
        if (!piece.empty()) out.emplace_back(piece);
        start = comma + 1;
    }
    return out;
}

}  // namespace quorvex
