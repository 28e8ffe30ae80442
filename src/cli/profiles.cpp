/*
 * Finds the configuration file that holds named comparison profiles, reads it, and applies a
 * chosen profile onto CompareSettings. A line-by-line parser reads a small TOML subset: only
 * [profiles.NAME] tables count, each holding known settings as lists, numbers, strings, booleans
 * or inline tables, and lines outside those tables are ignored. choose_config_file picks the
 * --config path, or else the first default path that is a regular file. read_config_file checks
 * the file is UTF-8 and parses it, and both load_profiles and find_profile are built on these two.
 * apply_profile copies only the settings a profile sets.
 */
#include "cli/profiles.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "base/files.h"
#include "base/nearest_name.h"
#include "base/numbers.h"
#include "base/unicode.h"
#include "cli/option_parser.h"

namespace quorvex {

// The working-directory file comes first, then one under HOME when HOME is set and is valid UTF-8.
// A '/' is added only when missing, so "/home/u" and "/home/u/" both give
// "/home/u/.config/quorvex/quorvex.toml".
std::vector<std::string> list_default_config_paths() {
    std::vector<std::string> paths = {"quorvex.toml"};
    const char* home = std::getenv("HOME");
    if (home != nullptr && is_valid_utf8(home)) {
        std::string base = home;
        if (!base.empty() && base.back() != '/') base += '/';
        paths.push_back(base + ".config/quorvex/quorvex.toml");
    }
    return paths;
}

namespace {

// Strips every leading and trailing quote of either kind, not a matched pair, so `"x"` and `'x'`
// both become x.
std::string_view strip_quotes(std::string_view value) {
    value = strip_white_space(value);
    while (!value.empty() && (value.front() == '"' || value.front() == '\'')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '"' || value.back() == '\'')) value.remove_suffix(1);
    return value;
}

// Drops the surrounding brackets, splits on every comma and removes empty pieces, so `[ "id", ,
// 'sku' ]` gives {"id", "sku"}. Because `pos <= value.size()` is the loop test, the last piece is
// still read; an empty value yields an empty list.
std::vector<std::string> parse_list_value(std::string_view value) {
    value = strip_white_space(value);
    while (!value.empty() && value.front() == '[') value.remove_prefix(1);
    while (!value.empty() && value.back() == ']') value.remove_suffix(1);
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos <= value.size()) {
        size_t comma = value.find(',', pos);
        if (comma == std::string_view::npos) comma = value.size();
        std::string_view piece = strip_quotes(value.substr(pos, comma - pos));
        if (!piece.empty()) out.emplace_back(piece);
        pos = comma + 1;
    }
    return out;
}

// An inline table ({ price = 0.01, "unit cost" = 0 }) in the options' form of
// name=value entries ("price=0.01,unit cost=0"): its names unquoted, and its
// values too when `unquote_values`.
std::string inline_table_entries(std::string_view value, bool unquote_values) {
    std::string text;
    // substr(1, size - 2) drops the braces, so callers must first check is_inline_table. An entry
    // without '=' is copied unchanged, leaving the later option parser to report it.
    for (std::string_view entry : split_comma_list(value.substr(1, value.size() - 2))) {
        const size_t equals = entry.find('=');
        if (!text.empty()) text += ',';
        if (equals == std::string_view::npos) {
            text += entry;
        } else {
            text += strip_quotes(entry.substr(0, equals));
            text += '=';
            const std::string_view after = entry.substr(equals + 1);
            // Names are always unquoted, but values only when asked. Map values need their quotes
            // removed, while tolerance values stay numbers: { price = 0.01, "unit cost" = 0 }
            // becomes "price=0.01,unit cost=0".
            text += unquote_values ? strip_quotes(after) : strip_white_space(after);
        }
    }
    return text;
}

bool is_inline_table(std::string_view value) { return value.starts_with('{') && value.ends_with('}'); }

// A tolerance's value in the options' form ("0.5", "price=0.01,qty=0"), quoted or
// not, or as an inline table ({ price = 0.01, "unit cost" = 0 }).
std::expected<void, std::string> parse_profile_tolerance(std::string_view key, std::string_view value,
                                                         std::optional<double>& every_column,
                                                         std::optional<std::vector<ColumnTolerance>>& by_column) {
    const std::string text =
        is_inline_table(value) ? inline_table_entries(value, false) : std::string(strip_quotes(value));
    double every = -1;  // stays below 0 (never a tolerance) when no plain number is given
    std::vector<ColumnTolerance> named;
    auto parsed = parse_tolerance_value(key, text, every, named);
    if (!parsed) return std::unexpected(parsed.error().message);
    // every_column is set only when a plain number was given. by_column is always replaced, even
    // by an empty list, so "tolerance = 0.5" clears any columns named before.
    if (every >= 0) every_column = every;
    by_column = std::move(named);
    return {};
}

// The column mapping as the option takes it ("email=email_address,zip=postcode"),
// quoted or not, as a list of such strings, or as an inline table
// ({ email = "email_address", zip = "postcode" }).
std::expected<void, std::string> parse_profile_map(std::string_view key, std::string_view value,
                                                   std::optional<std::vector<ColumnMapping>>& column_map) {
    std::string text;
    if (is_inline_table(value)) {
        text = inline_table_entries(value, true);
    } else {
        // The list form is joined with commas, so both forms reach parse_column_map as a single
        // option-style string.
        for (const std::string& entry : parse_list_value(value)) {
            if (!text.empty()) text += ',';
            text += entry;
        }
    }
    std::vector<ColumnMapping> parsed;
    if (auto status = parse_column_map(key, text, parsed); !status) return std::unexpected(status.error().message);
    column_map = std::move(parsed);
    return {};
}

// The value after '=' up to a '#' outside quotes; `unclosed` when a quoted string
// runs to the end of the line.
struct ValueText {
    std::string_view text;
    bool unclosed = false;
};

// A backslash skips the next character only inside double quotes, because single-quoted strings
// are literal. For example, `"a#b" # note` is cut to `"a#b" ` with unclosed false.
ValueText cut_comment(std::string_view value) {
    char quote = 0;
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (quote != 0) {
            if (quote == '"' && c == '\\')
                ++i;  // an escaped character inside a basic string
            else if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '#') {
            return {value.substr(0, i)};
        }
    }
    return {value, quote != 0};
}

// A leading UTF-8 byte order mark is skipped so that the first line parses like the others.
constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

// Built once as a function-local static. The names use underscores, unlike the hyphenated names of
// the partial-file description.
const std::vector<std::string>& known_settings() {
    static const std::vector<std::string> names = {
        "key",      "compare",   "ignore",   "map",    "numeric", "tolerance",   "rel_tolerance",
        "max_rows", "delimiter", "encoding", "engine", "trim",    "ignore_case", "empty_is_null"};
    return names;
}

// With " or " as the separator, {"a", "b", "c"} becomes "a, b or c".
std::string join_names(const std::vector<std::string>& names, std::string_view last_separator) {
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += i + 1 == names.size() ? last_separator : std::string_view(", ");
        out += names[i];
    }
    return out;
}

// A parse error: `located` when its message already says the file and line.
struct ProfileTextError {
    std::string message;
    bool located = false;
};

// Holds parse state across lines (the line number, the current profile, the lines where names were
// first seen), so each instance parses a single text.
class ProfileParser {
public:
    explicit ProfileParser(std::string_view source) : source_(source) {}

    // line_ counts every line, blank and comment lines included, so messages give the real line
    // number. The first error stops the parse.
    std::expected<ProfileMap, ProfileTextError> parse(std::string_view text) {
        if (text.starts_with(kUtf8ByteOrderMark)) text.remove_prefix(kUtf8ByteOrderMark.size());
        size_t pos = 0;
        while (pos < text.size()) {
            size_t end = text.find('\n', pos);
            if (end == std::string_view::npos) end = text.size();
            std::string_view line = text.substr(pos, end - pos);
            pos = end + 1;
            ++line_;
            if (line.ends_with('\r')) line.remove_suffix(1);
            line = strip_white_space(line);
            if (line.empty() || line.front() == '#') continue;
            if (auto done = read_line(line); !done) return std::unexpected(std::move(done).error());
        }
        return std::move(profiles_);
    }

private:
    std::string where(size_t line) const {
        if (source_.empty()) return "line " + std::to_string(line);
        return "file " + std::string(source_) + ", line " + std::to_string(line);
    }
    std::unexpected<ProfileTextError> located(std::string message) const {
        return std::unexpected(ProfileTextError{std::move(message), true});
    }
    std::unexpected<ProfileTextError> plain(std::string message) const {
        return std::unexpected(ProfileTextError{std::move(message), false});
    }

    // A '[' line whose bracket closes after its comment is cut opens a table. Any other line is
    // treated as a possible setting, and it is ignored outside a profile table or when it has no
    // '='.
    std::expected<void, ProfileTextError> read_line(std::string_view line) {
        if (line.front() == '[') {
            // A section line may carry a "# comment" after its closing bracket.
            const ValueText cut = cut_comment(line);
            if (cut.unclosed) return located("unclosed string in a table name (" + where(line_) + ")");
            std::string_view section = strip_white_space(cut.text);
            if (section.size() >= 2 && section.back() == ']') return open_table(section);
        }
        if (current_ == nullptr) return {};
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) return {};
        return read_setting(strip_white_space(line.substr(0, eq)), line.substr(eq + 1));
    }

    std::expected<void, ProfileTextError> open_table(std::string_view section) {
        // Tables other than "profiles.*" set current_ to null, so their settings are skipped.
        // Double quotes around the name are dropped, so [profiles."nightly run"] names the profile
        // nightly run.
        std::string_view inside = strip_white_space(section.substr(1, section.size() - 2));
        if (!inside.starts_with("profiles.")) {
            current_ = nullptr;
            return {};
        }
        std::string_view name = inside.substr(9);
        while (!name.empty() && name.front() == '"') name.remove_prefix(1);
        while (!name.empty() && name.back() == '"') name.remove_suffix(1);
        current_name_ = std::string(name);
        // table_lines_ keeps the first line of each profile, which is used to report a duplicate
        // table.
        auto [first, added] = table_lines_.emplace(current_name_, line_);
        if (!added)
            return located("profile " + current_name_ + " is defined twice (" + where(line_) + "; first at line " +
                           std::to_string(first->second) + ")");
        // The pointer stays valid while more profiles are added, because std::map insertions do
        // not move existing nodes. Clearing setting_lines_ makes the duplicate check apply per
        // profile.
        current_ = &profiles_[current_name_];
        setting_lines_.clear();
        return {};
    }

    // The steps run in this order: cut the comment, reject unknown names, reject a repeat, then
    // parse the value by its kind. As a result, a repeated setting is reported even when its value
    // is bad.
    std::expected<void, ProfileTextError> read_setting(std::string_view key, std::string_view rest) {
        const ValueText cut = cut_comment(rest);
        const std::string in_profile = " in profile " + current_name_ + " (" + where(line_);
        if (cut.unclosed) return located("unclosed string in setting " + std::string(key) + in_profile + ")");
        const std::vector<std::string>& known = known_settings();
        if (std::find(known.begin(), known.end(), key) == known.end()) {
            // Close misspellings get suggestions; when none are close, the message lists every
            // known setting instead.
            std::vector<std::string> near = nearest_names(key, known);
            std::string message = "unknown setting " + std::string(key) + in_profile + ")";
            if (!near.empty())
                message += "; did you mean " + join_names(near, " or ") + "?";
            else
                message += "; the settings are " + join_names(known, " and ");
            return located(std::move(message));
        }
        auto [first, added] = setting_lines_.emplace(std::string(key), line_);
        if (!added)
            return located("setting " + std::string(key) + " is given twice" + in_profile + "; first at line " +
                           std::to_string(first->second) + ")");
        const std::string_view value = strip_white_space(cut.text);
        Profile& p = *current_;

        // The parser works line by line, so a list continued onto the next line would drop the
        // names given there.
        if (key == "key" || key == "compare" || key == "ignore") {
            // A list whose '[' is not closed on its line would silently lose names.
            if (value.starts_with('[') && !value.ends_with(']'))
                return plain(std::string(key) + " must be a list closed on its line, got: " + std::string(value));
            (key == "key" ? p.key : key == "compare" ? p.compare : p.ignore) = parse_list_value(value);
        } else if (key == "tolerance" || key == "rel_tolerance") {
            // The two tolerances share one parser and differ only in which pair of Profile fields
            // receives the result.
            auto parsed = key == "tolerance"
                              ? parse_profile_tolerance(key, value, p.tolerance, p.column_tolerances)
                              : parse_profile_tolerance(key, value, p.rel_tolerance, p.column_rel_tolerances);
            if (!parsed) return plain(std::move(parsed).error());
        } else if (key == "map") {
            if (value.starts_with('[') && !value.ends_with(']'))
                return plain("map must be a list closed on its line, got: " + std::string(value));
            auto parsed = parse_profile_map(key, value, p.column_map);
            if (!parsed) return plain(std::move(parsed).error());
        } else if (key == "max_rows") {
            auto n = parse_u64_decimal(value);
            if (!n) return plain("max_rows must be a number, got: " + std::string(value));
            p.max_rows = *n;
        } else if (key == "delimiter") {
            auto d = parse_delimiter_name(strip_quotes(value), "delimiter");
            // The delimiter parser's message does not say where the fault is, so the profile and
            // line are appended and the error is marked as located.
            if (!d) return located(d.error().message + in_profile + ")");
            p.delimiter = *d;
        } else if (key == "encoding") {
            p.encoding = std::string(strip_quotes(value));
        } else if (key == "engine") {
            p.engine = std::string(strip_quotes(value));
        } else {
            // Only the remaining keys reach this branch: numeric, trim, ignore_case and
            // empty_is_null. Booleans must be bare true or false, so a quoted "true" is rejected.
            bool b;
            if (value == "true")
                b = true;
            else if (value == "false")
                b = false;
            else
                return plain(std::string(key) + " must be true or false, got: " + std::string(value));
            if (key == "numeric")
                p.numeric = b;
            else
                (key == "trim" ? p.trim : key == "ignore_case" ? p.ignore_case : p.empty_is_null) = b;
        }
        return {};
    }

    // A view into the constructor's argument, so the source string must outlive the parser.
    std::string_view source_;
    size_t line_ = 0;
    ProfileMap profiles_;
    Profile* current_ = nullptr;
    std::string current_name_;
    std::map<std::string, size_t> table_lines_;    // profile name -> line of its table
    std::map<std::string, size_t> setting_lines_;  // setting of the current profile -> its line
};

// The file load_profiles reads: the one --config names, else the first default
// path that exists; absent when none exists.
struct ConfigChoice {
    std::vector<std::string> candidates;
    std::optional<std::string> chosen;
};

ConfigChoice choose_config_file(const std::optional<std::string>& config_path) {
    ConfigChoice choice;
    // When --config is given it is the only candidate, so the default paths are not tried.
    choice.candidates = config_path ? std::vector<std::string>{*config_path} : list_default_config_paths();
    for (const auto& c : choice.candidates) {
        if (is_regular_file(c)) {
            choice.chosen = c;
            break;
        }
    }
    return choice;
}

Result<ProfileMap> read_config_file(const std::string& path) {
    // errno is cleared first so that a leftover value is not reported; EIO is used when the read
    // fails without setting errno.
    errno = 0;
    auto text = read_text_file(path);
    if (!text) return fail("cannot read " + path + ": " + describe_errno(errno ? errno : EIO));
    if (!is_valid_utf8(*text)) return fail("cannot read " + path + ": stream did not contain valid UTF-8");
    auto parsed = ProfileParser(path).parse(*text);
    if (!parsed) {
        // Located messages already name the file and line; other messages get a "cannot parse
        // PATH:" prefix.
        if (parsed.error().located) return fail(parsed.error().message);
        return fail("cannot parse " + path + ": " + parsed.error().message);
    }
    return std::move(*parsed);
}

}  // namespace

// Only the message is returned; whether it was located is dropped.
std::expected<ProfileMap, std::string> parse_profiles_text(std::string_view text, std::string_view source) {
    auto parsed = ProfileParser(source).parse(text);
    if (!parsed) return std::unexpected(std::move(parsed).error().message);
    return std::move(*parsed);
}

// A missing --config file is an error, but no default file at all yields an empty map.
Result<ProfileMap> load_profiles(const std::optional<std::string>& config_path) {
    const ConfigChoice choice = choose_config_file(config_path);
    if (!choice.chosen) {
        if (config_path) return fail("config file not found: " + *config_path);
        return ProfileMap{};
    }
    return read_config_file(*choice.chosen);
}

// A missing default file is not an error here: profiles stays empty and the lookup ends in
// "profile not found".
Result<Profile> find_profile(const std::string& name, const std::optional<std::string>& config_path) {
    const ConfigChoice choice = choose_config_file(config_path);
    if (!choice.chosen && config_path) return fail("config file not found: " + *config_path);
    ProfileMap profiles;
    if (choice.chosen) profiles = TRY(read_config_file(*choice.chosen));
    if (auto it = profiles.find(name); it != profiles.end()) return it->second;
    // Say where the profile was looked for: every file tried, up to the one read.
    std::vector<std::string> looked;
    // Every candidate before the chosen file is marked as missing. For example, with the home file
    // chosen, the list reads "quorvex.toml (no such file) and
    // /home/u/.config/quorvex/quorvex.toml"; with no file chosen, every candidate is marked.
    for (const auto& c : choice.candidates) {
        if (choice.chosen && c == *choice.chosen) {
            looked.push_back(c);
            break;
        }
        looked.push_back(c + " (no such file)");
    }
    std::string message = "profile not found: " + name + "; looked in " + join_names(looked, " and ");
    std::vector<std::string> names;
    // Suggestions come only from the profiles in the file that was read.
    for (const auto& [profile_name, profile] : profiles) names.push_back(profile_name);
    if (auto near = nearest_names(name, names); !near.empty())
        message += "; did you mean " + join_names(near, " or ") + "?";
    return fail(std::move(message));
}

void apply_profile(const Profile& p, CompareSettings& s) {
    if (p.key) s.key = *p.key;
    if (p.compare) s.compare = *p.compare;
    if (p.ignore) s.ignore = *p.ignore;
    if (p.column_map) s.column_map = *p.column_map;
    if (p.trim) s.trim = *p.trim;
    if (p.ignore_case) s.ignore_case = *p.ignore_case;
    if (p.empty_is_null) s.empty_is_null = *p.empty_is_null;
    if (p.tolerance) s.tolerance = *p.tolerance;
    if (p.column_tolerances) s.column_tolerances = *p.column_tolerances;
    if (p.rel_tolerance) s.rel_tolerance = *p.rel_tolerance;
    if (p.column_rel_tolerances) s.column_rel_tolerances = *p.column_rel_tolerances;
    if (p.numeric) s.numeric = *p.numeric;
    if (p.max_rows) s.max_rows = *p.max_rows;
    // The whole optional is assigned, because the settings' delimiter is itself optional.
    if (p.delimiter) s.delimiter = p.delimiter;
    if (p.encoding) s.encoding = *p.encoding;
    if (p.engine) s.engine = *p.engine;
}

}  // namespace quorvex
