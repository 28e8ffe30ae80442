#include "cli/compare_driver.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <functional>

#include "base/files.h"
#include "base/input_identity.h"
#include "base/mapping_faults.h"
#include "base/numbers.h"
#include "base/process_switches.h"
#include "base/stderr_lock.h"
#include "base/unicode.h"
#include "cli/environment_switches.h"
#include "cli/key_repeats_check.h"
#include "cli/memory_planner.h"
#include "cli/nested_columns_check.h"
#include "engine/native/native_engine.h"
#include "engine/partitioned/partitioned_engine.h"
#include "engine/pqdiff/pqdiff_engine.h"
#include "engine/sortmerge/sortmerge_engine.h"
#include "engine/turbo/turbo_engine.h"
#include "input/input_text.h"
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

namespace {

ValueRules make_engine_rules(const CompareSettings& s) {
    return ValueRules{s.trim,          s.ignore_case,       s.empty_is_null,         s.tolerance, s.numeric,
                      s.rel_tolerance, s.column_tolerances, s.column_rel_tolerances, {}};
}

}  // namespace

EngineSettings make_engine_settings(const CompareSettings& s) {
    EngineSettings e;
    e.key = s.key;
    e.compare = s.compare;
    e.ignore = s.ignore;
    e.column_map = s.column_map;
    e.rules = make_engine_rules(s);
    e.max_rows = s.max_rows;
    e.delimiter = s.delimiter;
    e.keep_rows = s.keep_rows;
    e.exporting = s.export_dir.has_value();
    e.threads = resolve_thread_count(s);
    e.memory_budget = plan_memory_budget(s.memory);
    e.memory_cgroup = cgroup_memory_limit().has_value();
    // A shard keeps every row it finds: the merge cuts the sections and writes the export.
    e.shard = s.shard;
    if (s.shard) e.exporting = s.keep_rows;
    read_engine_switches(e);
    return e;
}

ReportOptions make_report_options(const CompareSettings& s) {
    ReportOptions options{s.trim,      s.ignore_case, s.empty_is_null, s.tolerance, s.max_rows,
                          s.delimiter, s.encoding,    s.engine,        s.threads,   s.export_dir};
    options.numeric = make_engine_rules(s).compares_numbers();
    options.rel_tolerance = s.rel_tolerance;
    options.column_tolerances = s.column_tolerances;
    options.column_rel_tolerances = s.column_rel_tolerances;
    options.profile = s.profile;
    return options;
}

namespace {

struct EngineRun {
    EngineResult result;
    std::string name;  // the engine that produced the result
};

// The sort-merge and partitioned engines make their scratch folder in TMPDIR as it is: a TMPDIR that
// is no existing folder is the user's setting to mend, said before the engine runs.
Status check_scratch_parent(const EngineSettings& settings) {
    if (!settings.scratch_parent) return {};
    const std::string& folder = *settings.scratch_parent;
    struct stat info {};
    int err = 0;
    if (::stat(folder.c_str(), &info) != 0)
        err = errno;
    else if (!S_ISDIR(info.st_mode))
        err = ENOTDIR;
    if (err == 0) return {};
    return fail("cannot create the scratch folder in TMPDIR=" + folder + ": " + describe_errno(err) +
                "; set TMPDIR to a folder that exists, or unset it to use /tmp");
}

// An engine's error as the user is told it. A problem with the input or the
// options reads the same whichever engine met it; only running out of memory,
// which another engine may avoid, names the engine.
RunError engine_error(std::string_view name, RunError error) {
    if (error.out_of_memory) error.message = "the " + std::string(name) + " engine failed: " + error.message;
    return error;
}

Result<EngineRun> run_named(std::string name, Result<EngineResult> result) {
    if (!result) return std::unexpected(engine_error(name, std::move(result).error()));
    return EngineRun{std::move(*result), std::move(name)};
}

// The plan for two inputs: a text side's rows estimated from its first 64 KiB, a
// Parquet side's rows and decoded cells from its file and first rows (the cells
// counted in the run's memory when `decoded_held`: the turbo engine holds them,
// the Parquet column engine one column at a time). An input that cannot be
// opened or sampled is planned in memory: the engine then tells what is wrong
// with it in its own words.
ComparisonPlan plan_input_comparison(const std::string& path_a, const std::string& path_b,
                                     const EngineSettings& settings, bool decoded_held) {
    constexpr size_t kSampleBytes = 65536;
    uint64_t rows[2] = {0, 0}, bytes = 0, decoded = 0;
    bool both_text = true;
    const std::string* paths[2] = {&path_a, &path_b};
    for (int side = 0; side < 2; ++side) {
        auto input = open_input(*paths[side], settings.delimiter);
        if (!input) return ComparisonPlan{};
        uint64_t size = 0;
        if (is_text_input(*input)) {
            const TextInput& text = std::get<TextInput>(*input);
            size = text.slab.size() - std::min(text.data_offset, text.slab.size());
            rows[side] = estimate_text_rows(size, text.slab.bytes().substr(text.slab.size() - size, kSampleBytes));
        } else {
            auto need = measure_parquet_need(*input);
            if (!need) return ComparisonPlan{};
            rows[side] = need->rows;
            size = need->decoded;
            if (decoded_held) decoded = decoded > UINT64_MAX - size ? UINT64_MAX : decoded + size;
            both_text = false;
        }
        bytes = bytes > UINT64_MAX - size ? UINT64_MAX : bytes + size;
    }
    const bool one_pass_allowed =
        both_text && settings.rules.raw_bytes() && settings.threads >= 2 && !settings.exporting;
    ComparisonPlan plan = plan_comparison(rows[0], rows[1], bytes, settings.memory_budget, one_pass_allowed,
                                          read_forced_parts(), decoded);
    if (process_switches().phase_lines) write_stderr(describe_plan(plan));
    return plan;
}

// The partitioned engine's run in `parts` parts, named by `name_of` from the
// parts it ran, then how many of them the sort-merge engine compared.
Result<EngineRun> run_in_parts(const std::string& path_a, const std::string& path_b, const EngineSettings& settings,
                               uint64_t parts, const std::function<std::string(uint64_t parts)>& name_of) {
    TRY(check_scratch_parent(settings));
    auto run = run_partitioned_engine(path_a, path_b, settings, parts);
    if (!run) return std::unexpected(engine_error("turbo", std::move(run).error()));
    std::string name = name_of(run->parts);
    if (run->sortmerge_parts > 0) name += " (" + format_grouped_unsigned(run->sortmerge_parts) + " by sortmerge)";
    return EngineRun{std::move(run->result), std::move(name)};
}

// The partitioned comparison, named "turbo, N parts".
Result<EngineRun> run_partitioned(const std::string& path_a, const std::string& path_b, const EngineSettings& settings,
                                  const ComparisonPlan& plan) {
    TRY(check_partitioned_budget(plan));
    return run_in_parts(path_a, path_b, settings, plan.parts, [](uint64_t parts) {
        return "turbo, " + format_grouped_unsigned(parts) + (parts == 1 ? " part" : " parts");
    });
}

// The comparison in parts when the plan for these inputs wants parts and the
// engine is auto (nothing when it runs in memory); with another engine chosen, a
// note that it may not fit.
std::optional<Result<EngineRun>> run_planned_parts(const std::string& path_a, const std::string& path_b,
                                                   EngineChoice choice, const EngineSettings& settings,
                                                   bool decoded_held) {
    const ComparisonPlan plan = plan_input_comparison(path_a, path_b, settings, decoded_held);
    if (plan.parts > 0 && choice == EngineChoice::Auto) return run_partitioned(path_a, path_b, settings, plan);
    if (plan.parts > 0 && !read_forced_parts())
        write_stderr("note: the " + std::string(format_engine_choice(choice)) + " engine is expected to need about " +
                     format_grouped_unsigned(plan.two_pass) + " bytes of memory for these files, more than the " +
                     format_grouped_unsigned(plan.budget) + " it may use; without --engine they would be compared in " +
                     format_grouped_unsigned(plan.parts) + " parts\n");
    return std::nullopt;
}

// One shard of the comparison (--shard): the rows of its keys are split out of
// both inputs by the partitioned engine, in as many parts as the shard's share
// of the plan asks for, and compared; named "turbo, shard I of N".
Result<EngineRun> run_shard(const std::string& path_a, const std::string& path_b, EngineChoice choice,
                            const EngineSettings& settings) {
    const KeyShard shard = *settings.shard;
    if (choice == EngineChoice::Sortmerge || choice == EngineChoice::Native)
        return fail("--shard compares with the turbo engine; leave out --engine " +
                    std::string(format_engine_choice(choice)));
    ComparisonPlan plan = plan_input_comparison(path_a, path_b, settings, true);
    if (plan.parts > 0) TRY(check_partitioned_budget(plan));
    const uint64_t parts = plan.parts == 0 ? 1 : (plan.parts + shard.count - 1) / shard.count;
    return run_in_parts(path_a, path_b, settings, parts, [shard](uint64_t ran) {
        std::string name = "turbo, shard " + std::to_string(shard.index) + " of " + std::to_string(shard.count);
        if (ran > 1) name += ", " + format_grouped_unsigned(ran) + " parts";
        return name;
    });
}

// Two Parquet inputs go to the Parquet column engine unless the turbo engine is
// asked for, whichever engine is chosen. One Parquet input needs the turbo
// engine; text inputs go to the chosen engine, auto meaning turbo (the native engine refuses a
// newline-delimited JSON side). A Parquet column engine failure that says the
// turbo engine may read the files runs the turbo engine instead. Inputs too large
// for memory are compared in parts when the engine is auto.
Result<EngineRun> run_chosen_engine(const std::string& path_a, const std::string& path_b, EngineChoice choice,
                                    bool parquet_a, bool parquet_b, const EngineSettings& settings) {
    if (settings.shard) return run_shard(path_a, path_b, choice, settings);
    const std::string choice_name(format_engine_choice(choice));
    if (parquet_a && parquet_b) {
        if (choice == EngineChoice::Sortmerge || choice == EngineChoice::Native)
            write_stderr("note: the " + choice_name +
                         " engine reads no Parquet; the two Parquet files are compared by the Parquet column engine\n");
        // The Parquet column engine holds one column at a time: only the rows count.
        if (choice == EngineChoice::Auto) {
            if (auto parts = run_planned_parts(path_a, path_b, choice, settings, false)) return std::move(*parts);
        }
        if (choice == EngineChoice::Turbo) return run_named("turbo", run_turbo_engine(path_a, path_b, settings));
        Result<EngineResult> parquet = run_parquet_engine(path_a, path_b, settings);
        if (parquet) return EngineRun{std::move(*parquet), "parquet"};
        if (!parquet.error().fallback) return std::unexpected(engine_error("parquet", std::move(parquet).error()));
        Result<EngineResult> turbo = run_turbo_engine(path_a, path_b, settings);
        if (!turbo)
            return fail(engine_error("parquet", parquet.error()).message +
                        "; and the full reader failed too: " + engine_error("turbo", turbo.error()).message);
        return EngineRun{std::move(*turbo), "turbo"};
    }
    if (parquet_a || parquet_b) {
        if (choice == EngineChoice::Sortmerge || choice == EngineChoice::Native)
            return fail("the " + choice_name +
                        " engine cannot read parquet; use --engine turbo, or convert the other side to parquet too");
        if (auto parts = run_planned_parts(path_a, path_b, choice, settings, true)) return std::move(*parts);
        return run_named("turbo", run_turbo_engine(path_a, path_b, settings));
    }
    // The native engine reads CSV only: a JSON side would be read as garbage.
    if (choice == EngineChoice::Native && (is_ndjson_file(path_a) || is_ndjson_file(path_b)))
        return fail("the " + choice_name + " engine cannot read ndjson; use --engine turbo");
    if (choice != EngineChoice::Sortmerge) {
        if (auto parts = run_planned_parts(path_a, path_b, choice, settings, false)) return std::move(*parts);
    }
    switch (choice) {
        case EngineChoice::Sortmerge:
            TRY(check_scratch_parent(settings));
            return run_named("sortmerge", run_sortmerge_engine(path_a, path_b, settings));
        case EngineChoice::Native:
            return run_named("native", run_native_engine(path_a, path_b, settings));
        default:
            return run_named("turbo", run_turbo_engine(path_a, path_b, settings));
    }
}

}  // namespace

Result<CompareOutcome> run_compare(const std::string& path_a, const std::string& path_b, CompareSettings& settings,
                                   ShardInputFacts* shard_facts) {
    const EngineChoice checked = TRY(validate_compare_settings(settings));
    const TextEncoding encoding = TRY(resolve_text_encoding(settings.encoding));
    TRY(check_input_path(path_a));
    TRY(check_input_path(path_b));

    const InputWatch inputs({path_a, path_b});
    const auto started = std::chrono::steady_clock::now();
    // Inputs that are not plain text files (compressed, a stream, another encoding, bare CR line ends)
    // are decoded once, up front, for every engine to read; their texts may take
    // half the memory budget, the rest goes to scratch files; the engine plans
    // with what they leave of it.
    const uint64_t memory_budget = plan_memory_budget(settings.memory);
    InputTexts texts(InputReading{encoding, memory_budget / 2, read_scratch_parent()});
    if (auto prepared = texts.prepare({path_a, path_b}); !prepared) {
        if (auto changed = inputs.changed_input()) return fail(changed_input_message(*changed));
        return std::unexpected(std::move(prepared).error());
    }
    settings.encoding = texts.encoding_used(settings.encoding);
    const bool parquet_a = is_parquet_file(path_a);
    const bool parquet_b = is_parquet_file(path_b);
    EngineSettings engine_settings = make_engine_settings(settings);
    engine_settings.memory_budget = plan_engine_budget(memory_budget, texts.bytes_in_memory());
    engine_settings.name_a = path_a;
    engine_settings.name_b = path_b;
    auto ran = run_chosen_engine(path_a, path_b, checked, parquet_a, parquet_b, engine_settings);
    // A key that repeats on many rows is told, with a column that would make it identify them.
    // A shard's keys are a sample of the inputs' keys: the merge tells how they repeat,
    // from what each shard finds of them here.
    const SidesKeyRepeats key_repeats = ran && !settings.shard
                                            ? check_sides_key_repeats(path_a, path_b, engine_settings, ran->result)
                                            : SidesKeyRepeats{};
    if (ran && settings.shard && shard_facts != nullptr)
        shard_facts->key_repeats = gather_sides_key_repeats(path_a, path_b, engine_settings, ran->result);
    // An input that shrank or changed while it was read (zeros past its new end,
    // or other bytes): whatever the engine made of it, success or failure, means nothing.
    if (auto changed = inputs.changed_input()) return fail(changed_input_message(*changed));
    auto engine = TRY(std::move(ran));
    if (const std::string notes = describe_sides_key_repeats(engine_settings, key_repeats); !notes.empty())
        write_stderr(notes);
    NestedColumns nested = read_nested_columns(path_a, path_b, parquet_a, parquet_b);
    if (const std::string notes = describe_nested_columns(nested); !notes.empty()) write_stderr(notes);
    if (shard_facts != nullptr) shard_facts->nested = std::move(nested);

    const auto elapsed = std::chrono::steady_clock::now() - started;
    const int64_t millis = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    CompareOutcome outcome;
    static_cast<EngineResult&>(outcome) = std::move(engine.result);
    outcome.options = make_report_options(settings);
    outcome.file_a = describe_input_file(path_a);
    outcome.file_b = describe_input_file(path_b);
    outcome.engine = std::move(engine.name);
    outcome.generated = format_local_rfc3339_now();
    outcome.seconds = static_cast<double>(millis) / 1000.0;
    outcome.key_repeats_a = key_repeats.a;
    outcome.key_repeats_b = key_repeats.b;
    return outcome;
}

}  // namespace quorvex
