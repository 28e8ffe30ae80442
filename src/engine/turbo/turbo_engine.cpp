#include "engine/turbo/turbo_engine.h"

#include <cstdlib>
#include <optional>

#include "base/parallel.h"
#include "base/phase_timer.h"
#include "diff/column_plan.h"
#include "engine/turbo/index_duplicates.h"
#include "engine/turbo/one_pass_join.h"
#include "engine/turbo/smallest_key_entries.h"
#include "engine/turbo/two_pass_join.h"
#include "input/json_column_union.h"
#include "input/parquet/side_rows.h"

namespace quorvex {

Result<LoadedSide> lay_out_side(OpenedInput input, std::span<const std::string> wanted, uint64_t k, uint64_t threads,
                                std::string_view label, std::span<const std::string> extra) {
    const bool parquet = !is_text_input(input);
    PhaseTimer timer{std::string(label)};
    std::optional<ColumnLayout> extra_layout;
    std::shared_ptr<LaidOutSide> extra_rows;
    if (!extra.empty() && !parquet) extra_layout = TRY(build_text_column_layout(std::get<TextInput>(input), extra, 0));
    if (!extra.empty() && parquet) {
        auto decoded = TRY(decode_parquet_side(std::get<ParquetInput>(input), extra, threads));
        extra_rows = std::make_shared<LaidOutSide>();
        extra_rows->slab = std::move(decoded.text);
        extra_rows->checkpoints = std::move(decoded.checkpoints);
        extra_rows->width = decoded.width;
        extra_rows->rows = decoded.rows;
    }
    auto side = TRY(load_side_columns(std::move(input), wanted, k, threads));
    if (parquet) timer.record_phase_lap("parquet decode (par)");
    if (auto* text = std::get_if<TextSide>(&side); text != nullptr && extra_layout) {
        text->extra = std::move(*extra_layout);
        text->extra_width = extra.size();
    }
    if (auto* laid_out = std::get_if<LaidOutSide>(&side)) laid_out->extra = std::move(extra_rows);
    return side;
}

namespace {

// A table of every header name of an NDJSON input, for the sweep's check of its
// rows' member names; none for any other input.
Result<std::optional<JsonKeyTable>> header_name_table(const OpenedInput& input) {
    const auto* text = std::get_if<TextInput>(&input);
    if (text == nullptr || text->slab.mode() != EscapeMode::Json) return std::optional<JsonKeyTable>();
    std::vector<std::optional<std::string>> names(text->header.begin(), text->header.end());
    return std::optional<JsonKeyTable>(TRY(build_json_key_table(names, 0)));
}

}  // namespace

Result<TurboSide> load_and_index_side(const ReaderContext& context, OpenedInput input, bool b_side,
                                      std::string_view label) {
    std::optional<JsonKeyTable> header_names;
    if (context.check_member_names) header_names = TRY(header_name_table(input));
    const auto& wanted = b_side && !context.wanted_b.empty() ? context.wanted_b : context.wanted;
    const std::vector<std::string>& extra = b_side ? context.extra_b : context.extra_a;
    auto side = TRY(lay_out_side(std::move(input), wanted, context.key_count, context.threads, label, extra));
    TurboSide out{std::move(side), KeyIndex{}};
    KeyIndexHooks hooks;
    hooks.header_names = header_names ? &*header_names : nullptr;
    auto index = TRY(build_key_index(out.side, context.key_count, *context.settings, context.threads, label, hooks));
    out.index = std::move(index);
    return out;
}

Result<std::vector<TurboSide>> read_both_sides(const ReaderContext& context, OpenedInput input_a, OpenedInput input_b) {
    std::vector<OpenedInput> inputs;
    inputs.push_back(std::move(input_a));
    inputs.push_back(std::move(input_b));
    TakeOnceSlots<OpenedInput> slots(std::move(inputs));
    return run_shares<TurboSide>(2, "a file reader failed", "a file reader", [&](size_t share) -> Result<TurboSide> {
        std::optional<OpenedInput> input = slots.take(share);
        if (!input) return fail(share == 0 ? "the A side was read twice" : "the B side was read twice");
        return load_and_index_side(context, std::move(*input), share == 1, share == 0 ? "A " : "B ");
    });
}

namespace {

bool is_json_input(const OpenedInput& input) {
    const auto* text = std::get_if<TextInput>(&input);
    return text != nullptr && text->slab.mode() == EscapeMode::Json;
}

// The columns of an NDJSON side are the member names of all its rows: its header
// (the first row's names) is extended to them before the column plan reads it.
Status complete_side_columns(OpenedInput& input, uint64_t threads, std::string_view label) {
    if (!is_json_input(input)) return {};
    PhaseTimer timer{std::string(label)};
    TRY(complete_json_header(std::get<TextInput>(input), threads));
    timer.record_phase_lap("ndjson columns (par)");
    return {};
}

// The run over two opened inputs. An NDJSON side's columns are taken at first to
// be its header's (`columns_complete` false): the sweep checks that no row holds
// a name beyond them, so that files whose rows share the first row's names are
// read in one pass. When the plan cannot be made from the headers, or the
// one-pass join (which joins as it sweeps) would run, the headers are widened to
// the union first. Nothing (no result) when a sweep met a name beyond its
// header: the caller runs again over the widened columns.
Result<std::optional<EngineResult>> compare_opened(OpenedInput input_a, OpenedInput input_b,
                                                   const EngineSettings& given, bool columns_complete) {
    auto widen = [&]() -> Status {
        TRY(complete_side_columns(input_a, given.threads, "A "));
        TRY(complete_side_columns(input_b, given.threads, "B "));
        columns_complete = true;
        return {};
    };
    // A header wider than a row layout takes cannot be checked against.
    for (const OpenedInput* input : {&input_a, &input_b}) {
        if (!columns_complete && is_json_input(*input) && input_column_names(*input).size() > kMaxWantedColumns)
            TRY(widen());
    }
    if (!columns_complete && !is_json_input(input_a) && !is_json_input(input_b)) columns_complete = true;

    const bool both_text = is_text_input(input_a) && is_text_input(input_b);
    uint64_t total = UINT64_MAX;
    if (both_text) {
        const uint64_t size_a = std::get<TextInput>(input_a).slab.size();
        const uint64_t size_b = std::get<TextInput>(input_b).slab.size();
        if (__builtin_add_overflow(size_a, size_b, &total)) total = UINT64_MAX;
    }
    ColumnPlan columns;
    EngineSettings settings;
    bool one_pass = false;
    for (;;) {
        auto plan = resolve_column_plan(input_column_names(input_a), input_column_names(input_b), given);
        if (!plan && !columns_complete) {
            TRY(widen());
            continue;
        }
        columns = TRY(std::move(plan));
        settings = settings_for_plan(given, columns);
        // The one-pass join: A joined while it is swept, for two text inputs larger
        // than the memory budget, or when QUORVEX_FUSED_JOIN forces it; only for raw
        // equality, whose keys and cells the sweep can join by their bytes; never for
        // a cut by key order, which reads the keys of every listed row after the join.
        one_pass = settings.rules.raw_bytes() && !cuts_by_key_order(settings) &&
                   (settings.one_pass_join_forced ||
                    (settings.threads >= 2 && !settings.exporting && both_text && total > settings.memory_budget));
        if (one_pass && !columns_complete) {
            TRY(widen());
            continue;
        }
        break;
    }
    const uint64_t a_cols = input_column_names(input_a).size();
    const uint64_t b_cols = input_column_names(input_b).size();
    // A nested Parquet column is never read (its own note tells it), so it is not
    // among the not-compared columns the rows show.
    NotComparedList not_compared =
        list_not_compared_columns(comparable_column_names(input_a), comparable_column_names(input_b), settings.key,
                                  columns.compared, settings.column_map);

    ReaderContext context;
    context.wanted = side_column_names(settings.key, columns, false);
    context.wanted_b = side_column_names(settings.key, columns, true);
    context.key_count = settings.key.size();
    context.threads = settings.threads / 2 > 0 ? settings.threads / 2 : 1;
    context.settings = &settings;
    context.extra_a = side_not_compared_names(not_compared, true);
    context.extra_b = side_not_compared_names(not_compared, false);
    context.check_member_names = !columns_complete;

    if (one_pass) {
        return std::optional<EngineResult>(
            TRY(run_one_pass_join(OnePassInputs{std::move(input_a), std::move(input_b), columns, a_cols, b_cols,
                                                context.wanted, context.wanted_b, not_compared},
                                  settings)));
    }

    // First pass: B on a thread of its own while this thread reads A.
    auto sides = TRY(read_both_sides(context, std::move(input_a), std::move(input_b)));
    TurboSide& a = sides[0];
    TurboSide& b = sides[1];
    if (a.index.unknown_names || b.index.unknown_names) return std::optional<EngineResult>();

    PhaseTimer timer;
    auto duplicates = TRY(build_duplicate_sections(a.side, a.index, b.side, b.index, settings));
    timer.record_phase_lap("duplicate sections");

    const JoinInputs join{a.side, a.index, b.side, b.index, settings, columns.compared};
    auto diff = TRY(run_two_pass_join(join, settings.exporting));
    diff.not_compared = std::move(not_compared);
    diff.notes_a = a.index.notes;
    diff.notes_b = b.index.notes;
    timer.record_phase_lap("join");

    ContractBlock contract = build_contract_block(settings.key, columns, a_cols, b_cols);
    auto result = TRY(assemble_engine_result(std::move(contract), std::move(diff), std::move(duplicates.a),
                                             std::move(duplicates.b), settings, columns.compared));
    timer.record_phase_lap("assemble");
    return std::optional<EngineResult>(std::move(result));
}

}  // namespace

Result<EngineResult> run_turbo_engine(const std::string& path_a, const std::string& path_b,
                                      const EngineSettings& given) {
    auto input_a = TRY(open_input(path_a, given.delimiter));
    auto input_b = TRY(open_input(path_b, given.delimiter));
    auto first = TRY(compare_opened(std::move(input_a), std::move(input_b), given, false));
    if (first) return std::move(*first);
    // A row held a name beyond its side's header: the inputs are opened again and
    // read over the union of their rows' names.
    auto reopened_a = TRY(open_input(path_a, given.delimiter));
    auto reopened_b = TRY(open_input(path_b, given.delimiter));
    TRY(complete_side_columns(reopened_a, given.threads, "A "));
    TRY(complete_side_columns(reopened_b, given.threads, "B "));
    auto again = TRY(compare_opened(std::move(reopened_a), std::move(reopened_b), given, true));
    check_invariant(again.has_value(), "a comparison over complete columns asked for them again");
    return std::move(*again);
}

Result<EngineResult> run_turbo_engine_on_inputs(OpenedInput input_a, OpenedInput input_b, const EngineSettings& given) {
    auto result = TRY(compare_opened(std::move(input_a), std::move(input_b), given, true));
    check_invariant(result.has_value(), "a comparison over complete columns asked for them again");
    return std::move(*result);
}

}  // namespace quorvex
