#include "engine/partitioned/partitioned_engine.h"

#include <unistd.h>

#include <utility>
#include <vector>

#include "base/phase_timer.h"
#include "diff/column_plan.h"
#include "diff/partial_merge.h"
#include "engine/partitioned/partition_pass.h"
#include "engine/partitioned/turbo_memory_need.h"
#include "engine/sortmerge/scratch_folder.h"
#include "engine/sortmerge/sortmerge_engine.h"
#include "engine/turbo/turbo_engine.h"
#include "input/json_column_union.h"

namespace quorvex {

namespace {

// Rounds of the split take at most this much, and at most a quarter of the budget.
constexpr uint64_t kMaxRoundBytes = 256u << 20;
constexpr uint64_t kMinRoundBytes = 4u << 20;

Result<TextInput> open_text_side(const std::string& path, const EngineSettings& settings, std::string_view label) {
    OpenedInput input = TRY(open_input(path, settings.delimiter));
    auto* text = std::get_if<TextInput>(&input);
    check_invariant(text != nullptr, "a Parquet input given to the partitioned comparison");
    if (text->slab.mode() == EscapeMode::Json) {
        PhaseTimer timer{std::string(label)};
        TRY(complete_json_header(*text, settings.threads));
        timer.record_phase_lap("ndjson columns (par)");
    }
    return std::move(*text);
}

// A part file opened as its input reads: the input's columns, mode and delimiter.
Result<OpenedInput> open_part(const SidePart& part, const TextInput& whole, uint64_t header_bytes) {
    TextInput input;
    input.slab = TRY(map_input_file(part.path));
    input.slab.set_mode(whole.slab.mode());
    input.header = whole.header;
    input.data_offset = whole.slab.mode() == EscapeMode::Csv ? header_bytes : 0;
    input.delimiter = whole.delimiter;
    return OpenedInput{std::move(input)};
}

}  // namespace

Result<PartitionedRun> run_partitioned_engine(const std::string& path_a, const std::string& path_b,
                                              const EngineSettings& settings, uint64_t parts) {
    check_invariant(parts >= 1, "a partitioned comparison without parts");
    TextInput a = TRY(open_text_side(path_a, settings, "A "));
    TextInput b = TRY(open_text_side(path_b, settings, "B "));
    // The columns' errors before anything is written; B is split by B's names of
    // the key (--map).
    const ColumnPlan columns = TRY(resolve_column_plan(a.header, b.header, settings));

    SpillDirGuard scratch = TRY(create_spill_dir(settings.scratch_parent));
    SideFolder folder_a = TRY(scratch.create_side("a"));
    SideFolder folder_b = TRY(scratch.create_side("b"));
    uint64_t room = a.slab.size();
    if (__builtin_add_overflow(room, b.slab.size(), &room)) room = UINT64_MAX;
    uint64_t round = settings.memory_budget / 4;
    round = round > kMaxRoundBytes ? kMaxRoundBytes : round < kMinRoundBytes ? kMinRoundBytes : round;
    SplitRequest request{&settings.key, &settings.rules, parts, settings.threads, round, room};
    request.shard = settings.shard;
    SplitRequest request_b = request;
    request_b.key = &columns.key_b;

    PhaseTimer timer;
    SplitSide split_a = TRY(split_text_side(a, request, folder_a));
    timer.record_phase_lap("A split into parts (par)");
    SplitSide split_b = TRY(split_text_side(b, request_b, folder_b));
    timer.record_phase_lap("B split into parts (par)");
    const bool both_csv = a.slab.mode() == EscapeMode::Csv && b.slab.mode() == EscapeMode::Csv;

    EngineSettings part_settings = settings;
    if (!part_settings.delimiter && both_csv && a.delimiter == b.delimiter) part_settings.delimiter = a.delimiter;
    PartitionedRun run;
    run.parts = parts;
    std::vector<EngineResult> results;
    for (uint64_t i = 0; i < parts; ++i) {
        const SidePart& part_a = split_a.parts[i];
        const SidePart& part_b = split_b.parts[i];
        const TurboMemoryNeed need = estimate_turbo_memory(part_a.rows, part_b.rows, 0);
        Result<EngineResult> result;
        if (both_csv && need.two_pass > settings.memory_budget) {
            ++run.sortmerge_parts;
            result = run_sortmerge_engine(part_a.path, part_b.path, part_settings);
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
        // A compared pair's files are not read again.
        ::unlink(part_a.path.c_str());
        ::unlink(part_b.path.c_str());
        timer.record_phase_lap("part " + std::to_string(i + 1) + " of " + std::to_string(parts));
    }
    run.result = TRY(merge_partial_results(std::move(results), settings.max_rows));
    run.result.notes_a = split_a.notes;
    run.result.notes_b = split_b.notes;
    timer.record_phase_lap("merge of the parts");
    return run;
}

}  // namespace quorvex
