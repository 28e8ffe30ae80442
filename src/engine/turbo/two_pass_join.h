// The two-pass join: after both sides are read and indexed, the first row of
// every distinct key of A is joined against B's key index. Workers claim blocks
// of about 65,536 keys from a shared counter; every block yields its own tally
// and the tallies are put back in block order, so the result never depends on
// which worker ran which block.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "diff/engine_result.h"
#include "diff/engine_settings.h"
#include "engine/turbo/row_join.h"
#include "input/row_scan.h"

namespace quorvex {

struct KeyIndex;

inline constexpr uint64_t kJoinBlockKeys = 65536;
inline constexpr uint64_t kSingleJoinBlockBelow = 16384;
inline constexpr std::string_view kJoinWorkerFailure = "a join worker";
inline constexpr std::string_view kLabelJoin = "the join";

// 1 block under 16,384 keys, else ceil(n / 65,536).
uint64_t join_block_count(uint64_t keys);

struct JoinPart {
    uint64_t block = 0;
    JoinTally tally;
};

// What the join workers share; only the counter is written.
struct JoinWorkerContext {
    std::atomic<uint64_t> next_block{0};
    uint64_t blocks = 0;
    uint64_t keys = 0;  // A's distinct keys
    const ComparePlan* plan = nullptr;
    const KeyIndex* index_a = nullptr;
    const KeyIndex* index_b = nullptr;
    uint64_t text_end_a = 0;  // where A's last row ends
};

// Joins blocks until the counter runs out; the parts come in the order this worker finished them.
std::vector<JoinPart> run_join_worker(JoinWorkerContext& context);

// keep_all: every changed pair and removed row is kept (export). threads: the run's worker count.
Result<DiffRows> run_two_pass_join(const LoadedSide& side_a, const KeyIndex& index_a, const LoadedSide& side_b,
                                   const KeyIndex& index_b, const EngineSettings& settings,
                                   const std::vector<std::string>& compared, bool keep_all, uint64_t threads);

}  // namespace quorvex
