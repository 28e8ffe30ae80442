#include "engine/turbo/two_pass_join.h"

#include <algorithm>

#include "base/mapping_faults.h"
#include "base/parallel.h"
#include "engine/turbo/join_assembly.h"
#include "engine/turbo/key_index.h"

namespace quorvex {

uint64_t join_block_count(uint64_t keys) {
    if (keys < kSingleJoinBlockBelow) return 1;
    return keys / kJoinBlockKeys + (keys % kJoinBlockKeys != 0 ? 1 : 0);
}

namespace {

// How far ahead of the key being joined each link of B's lookup chain is fetched.
constexpr uint64_t kSlotsAhead = 32;
constexpr uint64_t kRowsAhead = 20;
constexpr uint64_t kBytesAhead = 10;
constexpr uint64_t kCellsAhead = 5;  // laid-out sides: the values a row repeats from earlier rows

// What every join block reads.
struct JoinBlocks {
    const ComparePlan* plan = nullptr;
    const KeyIndex* index_a = nullptr;
    uint64_t keys = 0;  // A's distinct keys
    uint64_t blocks = 0;
    uint64_t text_end_a = 0;  // where A's last row ends
};

Result<JoinTally> join_block(const JoinBlocks& context, uint64_t block) {
    const ComparePlan& plan = *context.plan;
    const KeyIndex& a = *context.index_a;
    JoinTally tally = new_join_tally(plan.compared_count);
    uint64_t from = split_point(block, context.keys, context.blocks);
    uint64_t to = split_point(block + 1, context.keys, context.blocks);
    check_invariant(from <= to && to <= a.first_rows.size(), "a join block past A's keys");
    PairScratch scratch = new_pair_scratch(plan.cell_count, plan_group_count(plan));
    const uint64_t rows = a.offsets.size();
    const LookupPrefetcher& ahead = plan.ahead_b;
    auto hash_at = [&](uint64_t i) {
        const uint32_t r = a.first_rows[from + i];
        check_invariant(r < rows, "a first row past A's rows");
        return a.hashes[r];
    };
    for (uint64_t i = 0, length = to - from; i < length; ++i) {
        // B's slot, then its row, then the row's bytes, for keys further and further ahead.
        if (i + kSlotsAhead < length) ahead.slot(hash_at(i + kSlotsAhead));
        if (i + kRowsAhead < length) ahead.row(hash_at(i + kRowsAhead));
        if (i + kBytesAhead < length) ahead.bytes(hash_at(i + kBytesAhead));
        if (i + kCellsAhead < length) ahead.cells(hash_at(i + kCellsAhead));
        // Rows past a fault are zeros: nothing joined from here on would be kept.
        if (mapping_fault_noted_at(i)) TRY(stop_if_an_input_changed());
        uint32_t r = a.first_rows[from + i];
        check_invariant(r < rows, "a first row past A's rows");
        uint64_t position = a.offsets[r];
        uint64_t end = text_row_end(a.offsets, r, context.text_end_a);
        join_and_compare_row(plan, tally, scratch, JoinRow{r, position, end, a.hashes[r]}, i, plan.matched_b);
    }
    if (tally.failure) return std::unexpected(std::move(*tally.failure));
    return tally;
}

}  // namespace

Result<DiffRows> run_two_pass_join(const JoinInputs& inputs, bool keep_all) {
    auto plan = TRY(build_compare_plan(inputs.side_a, inputs.side_b, inputs.index_b, inputs.settings,
                                       inputs.compared.size(), keep_all));

    JoinBlocks context;
    context.plan = &plan;
    context.index_a = &inputs.index_a;
    context.keys = inputs.index_a.first_rows.size();
    context.blocks = join_block_count(context.keys);
    if (const auto* text = std::get_if<TextSide>(&inputs.side_a))
        context.text_end_a = text->slab.size();
    else
        context.text_end_a = std::get<LaidOutSide>(inputs.side_a).slab.size();

    // A worker that failed internally makes this thread fail in turn.
    auto tallies = TRY(run_claimed_blocks<JoinTally>(
        context.blocks, inputs.settings.threads, kJoinWorkerFailure, kLabelJoin,
        [&](uint64_t block) { return join_block(context, block); }, WorkerFailure::Internal));
    return assemble_join_results(inputs, keep_all, plan, std::move(tallies));
}

}  // namespace quorvex
