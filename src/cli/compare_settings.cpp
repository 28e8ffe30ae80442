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

namespace {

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

    if (auto name = find_option_value(options, "profile", 'p')) {
        apply_profile(TRY(find_profile(*name, find_option_value(options, "config"))), s);
        s.profile = *name;
    }

    if (auto v = join_option_values(options, "key", 'k')) s.key = split_comma_list(*v);
    if (auto v = join_option_values(options, "compare", 'c')) s.compare = split_comma_list(*v);
    if (auto v = join_option_values(options, "ignore", 'i')) s.ignore = split_comma_list(*v);

    if (has_option(options, "trim")) s.trim = true;
    if (has_option(options, "ignore-case")) s.ignore_case = true;
    if (has_option(options, "empty-is-null")) s.empty_is_null = true;

    if (auto v = find_option_value(options, "tolerance")) {
        // nan and infinities are refused like any text that is not a number.
        auto t = parse_f64_decimal(*v);
        if (!t || !std::isfinite(*t)) return fail("--tolerance must be a number, got: " + *v);
        s.tolerance = *t;
    }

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

    if (s.key.empty()) return fail("--key (or a profile with key) is required");

    if (has_option(options, "summary")) {
        if (find_option_value(options, "out", 'o')) return fail("--summary writes nothing; --out asks it to");
        if (find_option_value(options, "json")) return fail("--summary writes nothing; --json asks it to");
        if (find_option_value(options, "export-dir")) return fail("--summary writes nothing; --export-dir asks it to");
        s.keep_rows = false;
    }
    return s;
}

Result<EngineChoice> validate_compare_settings(CompareSettings& s) {
    if (s.key.empty()) return fail("at least one key column is required");
    if (s.tolerance < 0) return fail("--tolerance must not be negative, got " + format_shortest_fixed(s.tolerance));
    if (s.max_rows == 0) return fail("--max-rows must be positive, got 0");
    if (s.threads && *s.threads == 0) return fail("--threads must be positive, got 0");
    if (s.memory && *s.memory == 0) return fail("--memory must be positive, got 0");
    if (s.encoding.empty()) s.encoding = "utf-8";
    if (s.engine.empty()) s.engine = "auto";
    return parse_engine_name(s.engine);
}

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
    return "auto";
}

uint64_t resolve_thread_count(const CompareSettings& settings) {
    if (settings.threads) return cap_worker_count(*settings.threads);
    uint64_t n = std::min(available_parallelism(), kMaxWorkers);
    return n == 0 ? 1 : n;
}

}  // namespace quorvex
