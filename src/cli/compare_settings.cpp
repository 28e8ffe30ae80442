/*
 * Turns the compare command's parsed options into a CompareSettings and checks it.
 * build_compare_settings starts from the defaults and lays a named profile over them. Each option
 * given on the command line then overrides the profile's value, with list, tolerance, mapping,
 * count and size values parsed by the helpers here. validate_compare_settings rejects values that
 * are still out of range, fills an empty encoding and engine in place, and turns the engine name
 * into an EngineChoice. resolve_thread_count later turns the thread request into a worker count.
 */
#include "cli/compare_settings.h"

#include <algorithm>
#include <cmath>

#include "base/numbers.h"
#include "base/parallel.h"
#include "base/unicode.h"
#include "cli/memory_planner.h"
#include "cli/profiles.h"

namespace quorvex {

CompareSettings make_default_compare_settings() { return CompareSettings{}; }

// Both outputs are written only after every entry has passed, so a refused value leaves them as
// they were. by_column is replaced, not appended to, and every_column keeps its old value when no
// plain number is given. Example: "price=0.01,qty=0,0.5" gives every_column 0.5 and the entries
// price 0.01 and qty 0.
Status parse_tolerance_value(std::string_view option, std::string_view text, double& every_column,
                             std::vector<ColumnTolerance>& by_column) {
    std::vector<ColumnTolerance> named;
    std::optional<double> plain;
    for (const std::string& entry : split_comma_list(text)) {
        // The last '=' splits the name from the number, so a column name may itself hold '=':
        // "a=b=2" names the column "a=b" with 2.
        const size_t equals = entry.rfind('=');
        std::string column =
            equals == std::string::npos ? std::string() : std::string(strip_white_space(entry.substr(0, equals)));
        std::string number = equals == std::string::npos ? entry : entry.substr(equals + 1);
        // nan and infinities are refused like any text that is not a number.
        auto value = parse_f64_decimal(strip_white_space(number));
        // A named entry with an empty name, such as "=3", is refused just like text that is not a
        // number.
        if (!value || !std::isfinite(*value) || (equals != std::string::npos && column.empty())) {
            // The message is picked from the whole value, not from the failing entry: any '='
            // anywhere in it makes the message ask for column=number entries.
            const bool named_entries = text.find('=') != std::string_view::npos;
            return fail(std::string(option) +
                        (named_entries ? " must be column=number entries, got: " : " must be a number, got: ") +
                        std::string(text));
        }
        if (*value < 0)
            return fail(std::string(option) + " must not be negative, got " + format_shortest_fixed(*value));
        // When several plain numbers are given, the last one wins.
        if (equals == std::string::npos) {
            plain = *value;
        } else {
            named.push_back(ColumnTolerance{std::move(column), *value});
        }
    }
    // Reached when no entry came out of the split, so there is neither a plain number nor a named
    // one.
    if (!plain && named.empty()) return fail(std::string(option) + " must be a number, got: " + std::string(text));
    if (plain) every_column = *plain;
    by_column = std::move(named);
    return {};
}

// column_map is assigned only on success, so a refused value leaves the earlier mapping in place.
Status parse_column_map(std::string_view option, std::string_view text, std::vector<ColumnMapping>& column_map) {
    const std::vector<std::string> given = split_comma_list(text);
    std::vector<ColumnMapping> entries;
    for (const std::string& entry : given) {
        // The first '=' splits the entry, so B's name, unlike A's, may hold '='.
        const size_t equals = entry.find('=');
        // Stops at the first malformed entry; the size check after the loop then refuses the whole
        // value instead of keeping the good prefix.
        if (equals == std::string::npos) break;
        const std::string_view a = strip_white_space(std::string_view(entry).substr(0, equals));
        const std::string_view b = strip_white_space(std::string_view(entry).substr(equals + 1));
        if (a.empty() || b.empty()) break;
        entries.push_back(ColumnMapping{std::string(a), std::string(b)});
    }
    // Every entry a name, '=' and a name, and at least one entry.
    if (entries.empty() || entries.size() != given.size())
        return fail(std::string(option) +
                    " must be a_column=b_column entries (A's name, then B's), got: " + std::string(text));
    column_map = std::move(entries);
    return {};
}

namespace {

// Shared by build_compare_settings and apply_read_options, so the columns and head commands read
// --delimiter and --encoding exactly as compare does.
Status apply_delimiter_and_encoding(const std::vector<CliOption>& options, CompareSettings& s) {
    if (auto d = find_option_value(options, "delimiter")) s.delimiter = TRY(parse_delimiter_name(*d, "--delimiter"));
    if (auto e = find_option_value(options, "encoding")) s.encoding = *e;
    return {};
}

}  // namespace

Status apply_read_options(const std::vector<CliOption>& options, CompareSettings& settings) {
    return apply_delimiter_and_encoding(options, settings);
}

Result<CompareSettings> build_compare_settings(const std::vector<CliOption>& options) {
    CompareSettings s = make_default_compare_settings();

    // The profile is applied first so that every option read below overrides what it set; moving
    // it later would let the profile win.
    if (auto name = find_option_value(options, "profile", 'p')) {
        apply_profile(TRY(find_profile(*name, find_option_value(options, "config"))), s);
        s.profile = *name;
    }

    // join_option_values gathers repeated occurrences, so that -k id -k region reads as id,region,
    // as the help text describes.
    if (auto v = join_option_values(options, "key", 'k')) s.key = split_comma_list(*v);
    if (auto v = join_option_values(options, "compare", 'c')) s.compare = split_comma_list(*v);
    if (auto v = join_option_values(options, "ignore", 'i')) s.ignore = split_comma_list(*v);
    if (auto v = join_option_values(options, "map")) TRY(parse_column_map("--map", *v, s.column_map));

    // These flags can only turn a profile's setting on; nothing here turns one off.
    if (has_option(options, "trim")) s.trim = true;
    if (has_option(options, "ignore-case")) s.ignore_case = true;
    if (has_option(options, "empty-is-null")) s.empty_is_null = true;

    if (has_option(options, "numeric")) s.numeric = true;
    if (auto v = find_option_value(options, "tolerance"))
        TRY(parse_tolerance_value("--tolerance", *v, s.tolerance, s.column_tolerances));
    if (auto v = find_option_value(options, "rel-tolerance"))
        TRY(parse_tolerance_value("--rel-tolerance", *v, s.rel_tolerance, s.column_rel_tolerances));

    // An absent count leaves the default or the profile's value; a malformed one fails through
    // TRY.
    if (auto max_rows = TRY(parse_count_option(options, "max-rows"))) s.max_rows = *max_rows;
    if (auto threads = TRY(parse_count_option(options, "threads"))) s.threads = *threads;

    if (auto v = find_option_value(options, "memory")) {
        auto bytes = parse_memory_size(*v);
        if (!bytes) return fail("--memory must be a size such as 512M or 8G, got: " + *v);
        s.memory = *bytes;
    }

    TRY(apply_delimiter_and_encoding(options, s));
    if (auto v = find_option_value(options, "engine")) s.engine = *v;
    if (auto v = find_option_value(options, "export-dir")) s.export_dir = *v;

    // Checked after the profile has been applied, so a profile's key alone is enough.
    if (s.key.empty()) return fail("--key (or a profile with key) is required");

    // --summary together with --out or --export-dir is refused outright.
    if (has_option(options, "summary")) {
        if (find_option_value(options, "out", 'o')) return fail("--summary writes no report; --out asks for one");
        if (find_option_value(options, "export-dir"))
            return fail("--summary writes no export; --export-dir asks for one");
        // The Markdown summary lists the first changed keys: those rows are kept for it.
        s.keep_rows = find_option_value(options, "markdown").has_value();
    }
    return s;
}

// The checks are repeated here because the settings may come from a profile or a caller, not only
// from build_compare_settings. A zero thread or memory count is refused only when one was given.
// Empty encoding and engine are filled in place, so later readers see "utf-8" and "auto".
Result<EngineChoice> validate_compare_settings(CompareSettings& s) {
    if (s.key.empty()) return fail("at least one key column is required");
    if (s.tolerance < 0) return fail("--tolerance must not be negative, got " + format_shortest_fixed(s.tolerance));
    if (s.rel_tolerance < 0)
        return fail("--rel-tolerance must not be negative, got " + format_shortest_fixed(s.rel_tolerance));
    if (s.max_rows == 0) return fail("--max-rows must be positive, got 0");
    if (s.threads && *s.threads == 0) return fail("--threads must be positive, got 0");
    if (s.memory && *s.memory == 0) return fail("--memory must be positive, got 0");
    if (s.encoding.empty()) s.encoding = "utf-8";
    if (s.engine.empty()) s.engine = "auto";
    return parse_engine_name(s.engine);
}

// Case and surrounding white space are ignored, so " Turbo " gives Turbo; the error echoes the
// lowered, trimmed name.
Result<EngineChoice> parse_engine_name(std::string_view text) {
    std::string name = ascii_lower(strip_white_space(text));
    if (name == "auto") return EngineChoice::Auto;
    if (name == "turbo") return EngineChoice::Turbo;
    if (name == "sortmerge") return EngineChoice::Sortmerge;
    if (name == "native") return EngineChoice::Native;
    return fail("unknown engine: " + name + ". Choose one of auto, turbo, sortmerge, native");
}

std::string_view format_engine_choice(EngineChoice choice) {
    switch (choice) {
        case EngineChoice::Auto:
            return "auto";
        case EngineChoice::Turbo:
            return "turbo";
        case EngineChoice::Sortmerge:
            return "sortmerge";
        case EngineChoice::Native:
            return "native";
    }
    // Reached only for a value outside the four enumerators, such as one produced by a cast.
    return "auto";
}

// An explicit --threads passes through cap_worker_count. Otherwise the processors available are
// bounded by kMaxWorkers, and a report of 0 processors still yields one worker.
uint64_t resolve_thread_count(const CompareSettings& settings) {
    if (settings.threads) return cap_worker_count(*settings.threads);
    uint64_t n = std::min(available_parallelism(), kMaxWorkers);
    return n == 0 ? 1 : n;
}

}  // namespace quorvex
