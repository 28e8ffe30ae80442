#include "cli/compare_driver.h"

#include <sys/stat.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <ctime>

#include "base/files.h"
#include "base/unicode.h"
#include "cli/memory_planner.h"
#include "engine/turbo/turbo_engine.h"
#include "input/open_input.h"

namespace quorvex {

FileInfo describe_input_file(const std::string& path) {
    FileInfo info;
    info.name = repair_utf8(last_path_component(path));
    char resolved[PATH_MAX];
    info.path = ::realpath(path.c_str(), resolved) != nullptr ? repair_utf8(resolved) : repair_utf8(path);
    info.size = file_size(path).value_or(0);
    return info;
}

std::string format_local_rfc3339_now() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char date[64];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    long offset_minutes = (local.tm_gmtoff + (local.tm_gmtoff >= 0 ? 30 : -30)) / 60;
    char sign = offset_minutes < 0 ? '-' : '+';
    long magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
    char zone[48];
    std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", sign, magnitude / 60, magnitude % 60);
    return std::string(date) + zone;
}

EngineSettings make_engine_settings(const CompareSettings& s) {
    EngineSettings e;
    e.key = s.key;
    e.compare = s.compare;
    e.ignore = s.ignore;
    e.rules = ValueRules{s.trim, s.ignore_case, s.empty_is_null, s.tolerance};
    e.max_rows = s.max_rows;
    e.delimiter = s.delimiter;
    e.keep_rows = s.keep_rows;
    e.exporting = s.export_dir.has_value();
    e.threads = resolve_thread_count(s);
    e.memory_budget = plan_memory_budget(s.memory);
    return e;
}

ReportOptions make_report_options(const CompareSettings& s) {
    return ReportOptions{s.trim,      s.ignore_case, s.empty_is_null, s.tolerance, s.max_rows,
                         s.delimiter, s.encoding,    s.engine,        s.threads,   s.export_dir};
}

Result<CompareOutcome> run_compare(const std::string& path_a, const std::string& path_b, CompareSettings& settings) {
    auto checked = TRY(validate_compare_settings(settings));
    if (!is_regular_file(path_a)) return fail("file not found: " + path_a);
    if (!is_regular_file(path_b)) return fail("file not found: " + path_b);
    const EngineChoice choice = checked == EngineChoice::Auto ? EngineChoice::Turbo : checked;
    const std::string engine_name(format_engine_choice(choice));

    const auto started = std::chrono::steady_clock::now();
    const bool parquet_a = is_parquet_file(path_a);
    const bool parquet_b = is_parquet_file(path_b);

    if (parquet_a != parquet_b && (choice == EngineChoice::Sortmerge || choice == EngineChoice::Native))
        return fail("the " + engine_name +
                    " engine cannot read parquet; use --engine turbo, or convert the other side to parquet too");
    // Two Parquet files belong to the Parquet column engine (with its fall-back to
    // the turbo engine); that engine is not part of this build, so the turbo
    // engine reads them. The sort-merge and native engines join the dispatch here.
    if (choice != EngineChoice::Turbo && !(parquet_a && parquet_b))
        return fail("the " + engine_name + " engine failed: the " + engine_name +
                    " engine is not available in this build");
    const EngineSettings engine_settings = make_engine_settings(settings);
    Result<EngineResult> result = run_turbo_engine(path_a, path_b, engine_settings);
    if (!result) return fail("the turbo engine failed: " + result.error().message);
    const std::string name = "turbo";

    const auto elapsed = std::chrono::steady_clock::now() - started;
    const int64_t millis = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    CompareOutcome outcome;
    static_cast<EngineResult&>(outcome) = std::move(*result);
    outcome.options = make_report_options(settings);
    outcome.file_a = describe_input_file(path_a);
    outcome.file_b = describe_input_file(path_b);
    outcome.engine = name;
    outcome.generated = format_local_rfc3339_now();
    outcome.seconds = static_cast<double>(millis) / 1000.0;
    return outcome;
}

}  // namespace quorvex
