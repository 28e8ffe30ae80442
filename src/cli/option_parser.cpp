/*
 * Splits a command's arguments into options and positionals, checks every option against the
 * command's accepted names and against repeats, then offers lookups over the parsed options and
 * parsers for counts, comma lists and delimiters. An option is any argument that starts with '-'
 * and holds something besides dashes. Its name runs to the first '='. Without '=', an option that
 * is not a flag takes the next argument as its value. The lookups scan the options in the order
 * given, so find_option_value returns the first match.
 */
#include "cli/option_parser.h"

#include <algorithm>
#include <array>

#include "base/numbers.h"
#include "base/unicode.h"

namespace quorvex {

namespace {
// Names that take no value when written without '='; every other accepted name written that way
// consumes the next argument.
constexpr std::array<std::string_view, 10> kFlagNames = {
    "h", "csv", "trim", "help", "summary", "ignore-case", "no-compress", "fail-on-dups", "empty-is-null", "numeric"};

// Options that may be given more than once: their values are joined.
constexpr std::array<std::string_view, 4> kRepeatableNames = {"key", "compare", "ignore", "map"};

// The one-letter aliases and the long names they stand for.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kAliases = {
    {{"k", "key"}, {"c", "compare"}, {"i", "ignore"}, {"p", "profile"}, {"o", "out"}, {"n", "rows"}}};

bool is_flag_name(std::string_view name) {
    return std::find(kFlagNames.begin(), kFlagNames.end(), name) != kFlagNames.end();
}

std::string_view long_name(std::string_view name) {
    for (const auto& [alias, full] : kAliases)
        if (alias == name) return full;
    return name;
}

// One-letter names are shown with one dash and longer ones with two, e.g. "o" becomes "-o" and
// "out" becomes "--out".
std::string typed_name(std::string_view name) { return (name.size() == 1 ? "-" : "--") + std::string(name); }

// An option that takes one value, given twice, would silently lose one of them.
Status refuse_repeated_values(const std::vector<CliOption>& options) {
    // Compares every pair of options by long name, so "-o x --out y" counts as a repeat. Flags and
    // repeatable names are skipped. The message uses the typed name when both spellings match, and
    // the long name otherwise.
    for (size_t i = 0; i < options.size(); ++i) {
        if (is_flag_name(options[i].name)) continue;
        const std::string_view name = long_name(options[i].name);
        if (std::find(kRepeatableNames.begin(), kRepeatableNames.end(), name) != kRepeatableNames.end()) continue;
        for (size_t j = i + 1; j < options.size(); ++j) {
            if (long_name(options[j].name) != name) continue;
            const std::string shown =
                options[i].name == options[j].name ? typed_name(options[i].name) : typed_name(name);
            return fail(shown + " is given twice; give it once");
        }
    }
    return {};
}
}  // namespace

Result<ParsedArgs> parse_command_args(std::span<const std::string> arguments,
                                      std::span<const std::string_view> accepted) {
    ParsedArgs parsed;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& arg = arguments[i];
        // "-" and "--" are all dashes, so they count as positionals; any number of leading dashes
        // is accepted, e.g. "---key".
        bool is_option = !arg.empty() && arg[0] == '-' && arg.find_first_not_of('-') != std::string::npos;
        if (!is_option) {
            parsed.positionals.push_back(arg);
            continue;
        }
        std::string_view rest = std::string_view(arg).substr(arg.find_first_not_of('-'));
        CliOption option;
        size_t eq = rest.find('=');
        // "--key=id" gives name "key" and value "id"; "--key=" gives an empty value, which still
        // counts as a value.
        if (eq != std::string_view::npos) {
            option.name = std::string(rest.substr(0, eq));
            option.value = std::string(rest.substr(eq + 1));
        } else {
            option.name = std::string(rest);
        }
        // A mistyped option must not silently swallow the next argument.
        if (std::find(accepted.begin(), accepted.end(), std::string_view(option.name)) == accepted.end())
            return fail("unknown option: --" + option.name);
        // For "-k id", "k" is not a flag, so "id" becomes its value and the loop skips past it. A
        // flag written "--csv=x" keeps the value "x".
        if (eq == std::string_view::npos && !is_flag_name(option.name)) {
            if (i + 1 >= arguments.size()) return fail(arg + " needs a value");
            option.value = arguments[++i];
        }
        parsed.options.push_back(std::move(option));
    }
    // Repeats are checked only after every argument is parsed, so an unknown option anywhere is
    // reported before any repeat.
    TRY(refuse_repeated_values(parsed.options));
    return parsed;
}

std::optional<std::string> find_option_value(const std::vector<CliOption>& options, std::string_view name,
                                             std::optional<char> alias) {
    for (const CliOption& o : options) {
        // The alias matches only a one-letter name; a matching flag returns its absent value.
        if (o.name == name || (alias && o.name.size() == 1 && o.name[0] == *alias)) return o.value;
    }
    return std::nullopt;
}

std::optional<std::string> join_option_values(const std::vector<CliOption>& options, std::string_view name,
                                              std::optional<char> alias) {
    std::optional<std::string> joined;
    for (const CliOption& o : options) {
        // Options without a value are skipped, e.g. "-k a --key b,c" gives "a,b,c".
        if (!o.value || !(o.name == name || (alias && o.name.size() == 1 && o.name[0] == *alias))) continue;
        joined = joined ? *joined + "," + *o.value : *o.value;
    }
    return joined;
}

bool has_option(const std::vector<CliOption>& options, std::string_view name) {
    // Matches the exact name only; aliases are not looked up.
    return std::any_of(options.begin(), options.end(), [&](const CliOption& o) { return o.name == name; });
}

Result<std::optional<uint64_t>> parse_count_option(const std::vector<CliOption>& options, std::string_view name) {
    // Only the first option with this exact name is read; one without a value gives none, the same
    // as an absent option.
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
    // The "<=" visits the piece after the last comma. For example, " a, ,b," yields {"a","b"},
    // because blank pieces are dropped after trimming.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) comma = text.size();
        std::string_view piece = strip_white_space(text.substr(start, comma - start));
        if (!piece.empty()) out.emplace_back(piece);
        start = comma + 1;
    }
    return out;
}

Result<std::optional<char32_t>> parse_delimiter_name(std::string_view text, std::string_view what) {
    constexpr std::array<std::pair<std::string_view, char32_t>, 5> kNamed = {
        {{"tab", U'\t'}, {"\\t", U'\t'}, {"comma", U','}, {"semicolon", U';'}, {"pipe", U'|'}}};
    if (text.empty() || text == "auto") return std::optional<char32_t>();
    for (const auto& [name, delimiter] : kNamed)
        if (text == name) return std::optional<char32_t>(delimiter);
    // Characters are counted after repair_utf8, so a single multi-byte character is accepted and
    // its first scalar value returned; "ab" is refused.
    if (count_chars(repair_utf8(text)) == 1) return first_scalar_value(text);
    return fail(std::string(what) +
                " must be one character, or tab, comma, semicolon or pipe; got: " + repair_utf8(text));
}

}  // namespace quorvex
