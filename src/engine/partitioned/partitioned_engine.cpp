#include "engine/partitioned/partitioned_engine.h"

#include <unistd.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "base/parallel.h"
#include "base/phase_timer.h"
#include "diff/column_plan.h"
#include "diff/partial_merge.h"
#include "engine/partitioned/parquet_parts.h"
#include "engine/partitioned/partition_pass.h"
#include "engine/partitioned/turbo_memory_need.h"
#include "engine/sortmerge/scratch_folder.h"
#include "engine/sortmerge/sortmerge_engine.h"
#include "engine/turbo/turbo_engine.h"
#include "input/json_column_union.h"
#include "input/parquet/schema_leaves.h"

namespace quorvex {

namespace {

// Rounds of the split take at most this much, and at most a quarter of the budget.
constexpr uint64_t kMaxRoundBytes = 256u << 20;
constexpr uint64_t kMinRoundBytes = 4u << 20;

// Extends an NDJSON side's columns to the names of all its rows, in a pass of its own.
Status complete_side_columns(OpenedInput& input, const EngineSettings& settings, std::string_view label) {
    auto* text = std::get_if<TextInput>(&input);
    if (text == nullptr || text->slab.mode() != EscapeMode::Json) return {};
    PhaseTimer timer{std::string(label)};
    TRY(complete_json_header(*text, settings.threads));
    timer.record_phase_lap("ndjson columns (par)");
    return {};
}

bool is_csv_side(const OpenedInput& input) {
    const auto* text = std::get_if<TextInput>(&input);
    return text != nullptr && text->slab.mode() == EscapeMode::Csv;
}

// A Parquet side's wanted columns that are nested are refused before anything is
// written, in the words of the in-memory run.
Status refuse_nested_wanted(const OpenedInput& input, const std::vector<std::string>& wanted) {
    const auto* parquet = std::get_if<ParquetInput>(&input);
    if (parquet == nullptr) return {};
    for (const std::string& name : wanted)
        for (const ParquetColumnInfo& column : parquet->meta->columns)
            if (column.name == name) {
                if (column.nested) return fail(nested_column_message(column.name, parquet->path));
                break;
            }
    return {};
}

// The column plan, and a Parquet side's nested wanted columns refused.
Result<ColumnPlan> plan_columns(const OpenedInput& a, const OpenedInput& b, const EngineSettings& settings) {
    ColumnPlan columns = TRY(resolve_column_plan(input_column_names(a), input_column_names(b), settings));
    TRY(refuse_nested_wanted(a, side_column_names(settings.key, columns, false)));
    TRY(refuse_nested_wanted(b, side_column_names(settings.key, columns, true)));
    return columns;
}

// An NDJSON side's known names, for its split to note the names beyond them.
std::optional<KnownJsonNames> known_json_names(const OpenedInput& input) {
    const auto* text = std::get_if<TextInput>(&input);
    if (text == nullptr || text->slab.mode() != EscapeMode::Json) return std::nullopt;
    return make_known_json_names(text->header);
}

// Splits a side into its parts: a text as it is, a Parquet file's rows as NDJSON
// of its columns that are not nested.
Result<SplitSide> split_side(const OpenedInput& input, const SplitRequest& request, SideFolder& folder) {
    if (const auto* text = std::get_if<TextInput>(&input)) return split_text_side(*text, request, folder);
    const auto& parquet = std::get<ParquetInput>(input);
    return split_parquet_side(parquet, comparable_column_names(input), request, folder);
}

// Splits both sides at the same time (given two workers or more), each with half
// the workers, so that one side's waits (its writes, a batch's last worker) leave
// no processor idle. Each side holds a round of text (a Parquet side's decoded
// text and its lines, a text side's window of its file), so each takes rounds of
// half the size, and the two together hold what one held. A's error is the one
// reported when both fail.
Result<std::vector<SplitSide>> split_both_sides(const OpenedInput& a, const OpenedInput& b, SplitRequest request_a,
                                                SplitRequest request_b, SideFolder& folder_a, SideFolder& folder_b) {
    const uint64_t threads = request_a.threads;
    if (threads < 2) {  // one worker: one side after the other
        std::vector<SplitSide> out;
        out.push_back(TRY(split_side(a, request_a, folder_a)));
        out.push_back(TRY(split_side(b, request_b, folder_b)));
        return out;
    }
    request_a.threads = (threads + 1) / 2;
    request_b.threads = threads / 2;
    for (SplitRequest* request : {&request_a, &request_b})
        request->round_bytes = std::max<uint64_t>(request->round_bytes / 2, kMinRoundBytes);
    return run_shares<SplitSide>(2, kComparisonWorkerFailed, "the split into parts", [&](size_t share) {
        return share == 0 ? split_side(a, request_a, folder_a) : split_side(b, request_b, folder_b);
    });
}

// A part file opened as its input reads: the input's columns, mode and delimiter
// (a Parquet side's part: NDJSON of the columns that are not nested).
Result<OpenedInput> open_part(const SidePart& part, const OpenedInput& whole, uint64_t header_bytes) {
    TextInput input;
    input.slab = TRY(map_input_file(part.path));
    if (const auto* text = std::get_if<TextInput>(&whole)) {
        input.slab.set_mode(text->slab.mode());
        input.header = text->header;
        input.data_offset = text->slab.mode() == EscapeMode::Csv ? header_bytes : 0;
        input.delimiter = text->delimiter;
    } else {
        input.slab.set_mode(EscapeMode::Json);
        input.header = comparable_column_names(whole);
    }
    return OpenedInput{std::move(input)};
}

// The settings the parts are compared with: a Parquet side's nested columns are
// no columns of its parts, so --ignore and the columns' tolerances, which the
// whole files' plan checked, name them no more.
EngineSettings settings_for_parts(const EngineSettings& settings, const OpenedInput& a, const OpenedInput& b) {
    auto nested = [&](const std::string& name) {
        for (const OpenedInput* input : {&a, &b})
            if (const auto* parquet = std::get_if<ParquetInput>(input))
                for (const ParquetColumnInfo& column : parquet->meta->columns)
                    if (column.nested && column.name == name) return true;
        return false;
    };
    EngineSettings out = settings;
    std::erase_if(out.ignore, nested);
    std::erase_if(out.rules.column_tolerances, [&](const ColumnTolerance& t) { return nested(t.column); });
    std::erase_if(out.rules.column_rel_tolerances, [&](const ColumnTolerance& t) { return nested(t.column); });
    return out;
}

// A part file as the sort-merge engine reads it: a CSV part from its path (its
// header line its own), an NDJSON part (a Parquet side's too) opened with the
// whole input's columns. Messages name the whole input.
Result<SortmergeSide> sortmerge_part(const SidePart& part, const OpenedInput& whole, uint64_t header_bytes,
                                     const std::string& name) {
    SortmergeSide side{part.path, name, std::nullopt};
    if (is_csv_side(whole)) return side;
    side.ndjson = std::get<TextInput>(TRY(open_part(part, whole, header_bytes)));
    return side;
}

uint64_t side_bytes(const OpenedInput& input) {
    return std::visit([](const auto& side) { return side.slab.size(); }, input);
}

}  // namespace

Result<PartitionedRun> run_partitioned_engine(const std::string& path_a, const std::string& path_b,
                                              const EngineSettings& settings, uint64_t parts) {
    check_invariant(parts >= 1, "a partitioned comparison without parts");
    OpenedInput a = TRY(open_input(path_a, settings.delimiter));
    OpenedInput b = TRY(open_input(path_b, settings.delimiter));
    // An NDJSON side's columns are the names of all its rows, its header only the
    // first row's. When the options' columns are all there already, the split
    // notes the rest as it reads the rows; else they are gathered first, so that
    // the columns' errors come before anything is written. B is split by B's
    // names of the key (--map), which the plan does not change.
    Result<ColumnPlan> first_plan = plan_columns(a, b, settings);
    const bool names_in_split = first_plan.has_value();
    if (!names_in_split) {
        TRY(complete_side_columns(a, settings, "A "));
        TRY(complete_side_columns(b, settings, "B "));
        first_plan = TRY(plan_columns(a, b, settings));
    }
    ColumnPlan columns = std::move(*first_plan);
    const std::optional<KnownJsonNames> known_a = names_in_split ? known_json_names(a) : std::nullopt;
    const std::optional<KnownJsonNames> known_b = names_in_split ? known_json_names(b) : std::nullopt;

    SpillDirGuard scratch = TRY(create_spill_dir(settings.scratch_parent));
    SideFolder folder_a = TRY(scratch.create_side("a"));
    SideFolder folder_b = TRY(scratch.create_side("b"));
    uint64_t room = side_bytes(a);
    if (__builtin_add_overflow(room, side_bytes(b), &room)) room = UINT64_MAX;
    uint64_t round = settings.memory_budget / 4;
    round = round > kMaxRoundBytes ? kMaxRoundBytes : round < kMinRoundBytes ? kMinRoundBytes : round;
    SplitRequest request{&settings.key, &settings.rules, parts, settings.threads, round, room};
    request.shard = settings.shard;
    // Under a memory cgroup, the part files of both sides being written hold at
    // most about an eighth of the budget of dirty pages between them.
    if (settings.memory_cgroup) request.writeback_step = writeback_step_for(settings.memory_budget, 2 * parts);
    SplitRequest request_b = request;
    request_b.key = &columns.key_b;
    request.known_json_names = known_a ? &*known_a : nullptr;
    request_b.known_json_names = known_b ? &*known_b : nullptr;
    request.path = &path_a;
    request_b.path = &path_b;

    PhaseTimer timer;
    std::vector<SplitSide> splits = TRY(split_both_sides(a, b, request, request_b, folder_a, folder_b));
    SplitSide& split_a = splits[0];
    SplitSide& split_b = splits[1];
    timer.record_phase_lap("A and B split into parts (par)");
    if (!split_a.json_names.empty() || !split_b.json_names.empty()) {
        // Later rows' names may make more columns compared, or the plan wrong.
        if (auto* text = std::get_if<TextInput>(&a)) append_json_names(text->header, std::move(split_a.json_names));
        if (auto* text = std::get_if<TextInput>(&b)) append_json_names(text->header, std::move(split_b.json_names));
        columns = TRY(plan_columns(a, b, settings));
    }
    const bool both_csv = is_csv_side(a) && is_csv_side(b);

    EngineSettings part_settings = settings_for_parts(settings, a, b);
    // The merge keeps the smallest keys of the parts' cut sections: each part must
    // keep its own smallest.
    part_settings.cut_keeps_smallest_keys = true;
    if (!part_settings.delimiter && both_csv && std::get<TextInput>(a).delimiter == std::get<TextInput>(b).delimiter)
        part_settings.delimiter = std::get<TextInput>(a).delimiter;
    PartitionedRun run;
    run.parts = parts;
    std::vector<EngineResult> results;
    OptionalThread removal;
    for (uint64_t i = 0; i < parts; ++i) {
        const SidePart& part_a = split_a.parts[i];
        const SidePart& part_b = split_b.parts[i];
        const TurboMemoryNeed need = estimate_turbo_memory(part_a.rows, part_b.rows, 0);
        Result<EngineResult> result;
        if (need.two_pass > settings.memory_budget) {
            ++run.sortmerge_parts;
            SortmergeSide side_a = TRY(sortmerge_part(part_a, a, split_a.header_bytes, settings.name_a));
            SortmergeSide side_b = TRY(sortmerge_part(part_b, b, split_b.header_bytes, settings.name_b));
            result = run_sortmerge_engine_on_sides(std::move(side_a), std::move(side_b), part_settings);
        } else {
            OpenedInput input_a = TRY(open_part(part_a, a, split_a.header_bytes));
            OpenedInput input_b = TRY(open_part(part_b, b, split_b.header_bytes));
            result = run_turbo_engine_on_inputs(std::move(input_a), std::move(input_b), part_settings);
        }
        if (!result) return std::unexpected(std::move(result).error());
        // The part's own notes speak of its lines; the split told them on the inputs'.
        result->notes_a = {};
        result->notes_b = {};
        results.push_back(std::move(*result));
        // A compared pair's files are not read again. Freeing a large file's
        // cached pages takes a while: they are removed while the next pair is
        // compared (or, without a thread for it, with the scratch folder).
        removal.join();
        removal.start([a = part_a.path, b = part_b.path] {
            ::unlink(a.c_str());
            ::unlink(b.c_str());
        });
        timer.record_phase_lap("part " + std::to_string(i + 1) + " of " + std::to_string(parts));
    }
    removal.join();
    run.result = TRY(merge_partial_results(std::move(results), settings.max_rows));
    // A Parquet side's parts leave its nested columns out: the contract counts
    // and lists the whole files' columns.
    run.result.contract.only_in_a = columns.only_in_a;
    run.result.contract.only_in_b = columns.only_in_b;
    run.result.contract.a_cols = input_column_names(a).size();
    run.result.contract.b_cols = input_column_names(b).size();
    run.result.notes_a = split_a.notes;
    run.result.notes_b = split_b.notes;
    timer.record_phase_lap("merge of the parts");
    return run;
}

}  // namespace quorvex
