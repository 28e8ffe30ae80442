#include "cli/profiles.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "base/files.h"
#include "base/numbers.h"
#include "base/unicode.h"

namespace quorvex {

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

std::string_view strip_quotes(std::string_view value) {
    value = strip_white_space(value);
    while (!value.empty() && (value.front() == '"' || value.front() == '\'')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '"' || value.back() == '\'')) value.remove_suffix(1);
    return value;
}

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

// A tolerance's value in the options' form ("0.5", "price=0.01,qty=0"), quoted or
// not, or as an inline table ({ price = 0.01, "unit cost" = 0 }).
std::expected<void, std::string> parse_profile_tolerance(std::string_view key, std::string_view value,
                                                         std::optional<double>& every_column,
                                                         std::optional<std::vector<ColumnTolerance>>& by_column) {
    std::string text;
    if (value.starts_with('{') && value.ends_with('}')) {
        for (std::string_view entry : split_comma_list(value.substr(1, value.size() - 2))) {
            const size_t equals = entry.find('=');
            if (!text.empty()) text += ',';
            if (equals == std::string_view::npos) {
                text += entry;
            } else {
                text += strip_quotes(entry.substr(0, equals));
                text += '=';
                text += strip_white_space(entry.substr(equals + 1));
            }
        }
    } else {
        text = strip_quotes(value);
    }
    double every = -1;  // stays below 0 (never a tolerance) when no plain number is given
    std::vector<ColumnTolerance> named;
    auto parsed = parse_tolerance_value(key, text, every, named);
    if (!parsed) return std::unexpected(parsed.error().message);
    if (every >= 0) every_column = every;
    by_column = std::move(named);
    return {};
}

// The value after '=', cut at the first '#' outside double quotes.
std::string_view cut_comment(std::string_view value) {
    bool quoted = false;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '"')
            quoted = !quoted;
        else if (value[i] == '#' && !quoted)
            return value.substr(0, i);
    }
    return value;
}

}  // namespace

std::expected<ProfileMap, std::string> parse_profiles_text(std::string_view text) {
    ProfileMap profiles;
    Profile* current = nullptr;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = strip_white_space(line);
        if (line.empty() || line.front() == '#') continue;

        if (line.front() == '[') {
            // A section line may carry a "# comment" after its closing bracket.
            std::string_view section = strip_white_space(cut_comment(line));
            if (section.size() >= 2 && section.back() == ']') {
                std::string_view inside = strip_white_space(section.substr(1, section.size() - 2));
                if (inside.starts_with("profiles.")) {
                    std::string_view name = inside.substr(9);
                    while (!name.empty() && name.front() == '"') name.remove_prefix(1);
                    while (!name.empty() && name.back() == '"') name.remove_suffix(1);
                    current = &profiles[std::string(name)];
                } else {
                    current = nullptr;
                }
                continue;
            }
        }
        if (current == nullptr) continue;
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view key = strip_white_space(line.substr(0, eq));
        std::string_view value = strip_white_space(cut_comment(line.substr(eq + 1)));

        auto list_value = [&]() -> std::expected<std::vector<std::string>, std::string> {
            // A list whose '[' is not closed on its line would silently lose names.
            if (value.starts_with('[') && !value.ends_with(']'))
                return std::unexpected(std::string(key) +
                                       " must be a list closed on its line, got: " + std::string(value));
            return parse_list_value(value);
        };
        auto bool_value = [&]() -> std::expected<bool, std::string> {
            if (value == "true") return true;
            if (value == "false") return false;
            return std::unexpected(std::string(key) + " must be true or false, got: " + std::string(value));
        };

        if (key == "key" || key == "compare" || key == "ignore") {
            auto list = TRY(list_value());
            (key == "key" ? current->key : key == "compare" ? current->compare : current->ignore) = std::move(list);
        } else if (key == "tolerance") {
            TRY(parse_profile_tolerance(key, value, current->tolerance, current->column_tolerances));
        } else if (key == "rel_tolerance") {
            TRY(parse_profile_tolerance(key, value, current->rel_tolerance, current->column_rel_tolerances));
        } else if (key == "max_rows") {
            auto n = parse_u64_decimal(value);
            if (!n) return std::unexpected("max_rows must be a number, got: " + std::string(value));
            current->max_rows = *n;
        } else if (key == "delimiter") {
            auto d = first_scalar_value(strip_quotes(value));
            if (d) current->delimiter = d;
        } else if (key == "encoding") {
            current->encoding = std::string(strip_quotes(value));
        } else if (key == "engine") {
            current->engine = std::string(strip_quotes(value));
        } else if (key == "numeric") {
            current->numeric = TRY(bool_value());
        } else if (key == "trim" || key == "ignore_case" || key == "empty_is_null") {
            auto b = TRY(bool_value());
            (key == "trim" ? current->trim : key == "ignore_case" ? current->ignore_case : current->empty_is_null) = b;
        }
    }
    return profiles;
}

Result<ProfileMap> load_profiles(const std::optional<std::string>& config_path) {
    std::vector<std::string> candidates =
        config_path ? std::vector<std::string>{*config_path} : list_default_config_paths();
    const std::string* chosen = nullptr;
    for (const auto& c : candidates) {
        if (is_regular_file(c)) {
            chosen = &c;
            break;
        }
    }
    if (chosen == nullptr) {
        if (config_path) return fail("config file not found: " + *config_path);
        return ProfileMap{};
    }
    errno = 0;
    auto text = read_text_file(*chosen);
    if (!text) return fail("cannot read " + *chosen + ": " + describe_errno(errno ? errno : EIO));
    if (!is_valid_utf8(*text)) return fail("cannot read " + *chosen + ": stream did not contain valid UTF-8");
    auto parsed = parse_profiles_text(*text);
    if (!parsed) return fail("cannot parse " + *chosen + ": " + parsed.error());
    return std::move(*parsed);
}

void apply_profile(const Profile& p, CompareSettings& s) {
    if (p.key) s.key = *p.key;
    if (p.compare) s.compare = *p.compare;
    if (p.ignore) s.ignore = *p.ignore;
    if (p.trim) s.trim = *p.trim;
    if (p.ignore_case) s.ignore_case = *p.ignore_case;
    if (p.empty_is_null) s.empty_is_null = *p.empty_is_null;
    if (p.tolerance) s.tolerance = *p.tolerance;
    if (p.column_tolerances) s.column_tolerances = *p.column_tolerances;
    if (p.rel_tolerance) s.rel_tolerance = *p.rel_tolerance;
    if (p.column_rel_tolerances) s.column_rel_tolerances = *p.column_rel_tolerances;
    if (p.numeric) s.numeric = *p.numeric;
    if (p.max_rows) s.max_rows = *p.max_rows;
    if (p.delimiter) s.delimiter = p.delimiter;
    if (p.encoding) s.encoding = *p.encoding;
    if (p.engine) s.engine = *p.engine;
}

}  // namespace quorvex
