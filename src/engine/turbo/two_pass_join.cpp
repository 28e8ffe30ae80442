#include "engine/turbo/two_pass_join.h"

#include <algorithm>

#include "base/parallel.h"
#include "engine/turbo/join_assembly.h"
#include "engine/turbo/key_index.h"

namespace quorvex {

uint64_t join_block_count(uint64_t keys) {
    if (keys < kSingleJoinBlockBelow) return 1;
    return keys / kJoinBlockKeys + (keys % kJoinBlockKeys != 0 ? 1 : 0);
}

namespace {

constexpr uint64_t kPrefetchAhead = 32;

void join_block(JoinWorkerContext& context, uint64_t block, JoinTally& tally) {
    const ComparePlan& plan = *context.plan;
    const KeyIndex& a = *context.index_a;
    const KeyIndex& b = *context.index_b;
    uint64_t from = split_point(block, context.keys, context.blocks);
    uint64_t to = split_point(block + 1, context.keys, context.blocks);
    check_invariant(from <= to && to <= a.first_rows.size(), "a join block past A's keys");
    PairScratch scratch = new_pair_scratch(plan.cell_count, plan_group_count(plan));
    const uint64_t rows = a.offsets.size();
    const uint32_t* slots = b.slots.data();
    const uint64_t slot_mask = b.home_mask;
    for (uint64_t i = 0, length = to - from; i < length; ++i) {
        if (i + kPrefetchAhead < length) {
            uint32_t ahead = a.first_rows[from + i + kPrefetchAhead];
            check_invariant(ahead < rows, "a first row past A's rows");
            uint64_t h = a.hashes[ahead];
            __builtin_prefetch(slots + ((h ^ (h >> 32)) & slot_mask));
        }
        uint32_t r = a.first_rows[from + i];
        check_invariant(r < rows, "a first row past A's rows");
        uint64_t position = a.offsets[r];
        uint64_t end = r + 1 < rows ? a.offsets[r + 1] : context.text_end_a;
        join_and_compare_row(plan, tally, scratch, r, position, end, a.hashes[r], i, plan.matched_b);
    }
}

}  // namespace

std::vector<JoinPart> run_join_worker(JoinWorkerContext& context) {
    std::vector<JoinPart> parts;
    for (;;) {
        uint64_t block = context.next_block.fetch_add(1);
        if (block >= context.blocks) return parts;
        JoinPart part{block, new_join_tally(context.plan->compared_count)};
        join_block(context, block, part.tally);
        parts.push_back(std::move(part));
    }
}

Result<DiffRows> run_two_pass_join(const LoadedSide& side_a, const KeyIndex& index_a, const LoadedSide& side_b,
                                   const KeyIndex& index_b, const EngineSettings& settings,
                                   const std::vector<std::string>& compared, bool keep_all, uint64_t threads) {
    auto plan = TRY(build_compare_plan(side_a, side_b, index_b, settings, compared.size(), keep_all));

    JoinWorkerContext context;
    context.keys = index_a.first_rows.size();
    context.blocks = join_block_count(context.keys);
    context.plan = &plan;
    context.index_a = &index_a;
    context.index_b = &index_b;
    if (const auto* text = std::get_if<TextSide>(&side_a))
        context.text_end_a = text->slab.size();
    else
        context.text_end_a = std::get<ColumnarSide>(side_a).rows;

    // Every worker is joined before the parts are read; a worker that failed
    // internally makes this thread fail in turn.
    // Never more workers than blocks: a surplus worker would only find the counter exhausted.
    const uint64_t workers = workers_for(context.blocks, threads);
    auto gathered = TRY(run_shares<std::vector<JoinPart>>(
        static_cast<size_t>(workers), kJoinWorkerFailure, kLabelJoin,
        [&](size_t) -> Result<std::vector<JoinPart>> { return run_join_worker(context); }, WorkerFailure::Internal));

    std::vector<JoinPart> parts;
    for (auto& worker_parts : gathered)
        for (auto& part : worker_parts) parts.push_back(std::move(part));
    std::stable_sort(parts.begin(), parts.end(),
                     [](const JoinPart& x, const JoinPart& y) { return x.block < y.block; });
    check_invariant(parts.size() == context.blocks, "a join block lost or joined twice");
    std::vector<JoinTally> tallies;
    tallies.reserve(parts.size());
    for (auto& part : parts) {
        if (part.tally.failure) return std::unexpected(std::move(*part.tally.failure));
        tallies.push_back(std::move(part.tally));
    }
    parts.clear();

    return assemble_join_results(side_a, index_a, side_b, index_b, settings, compared, keep_all, threads, plan,
                                 std::move(tallies));
}

}  // namespace quorvex
