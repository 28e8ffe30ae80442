// The two-pass join: after both sides are read and indexed, the first row of
// every distinct key of A is joined against B's key index. Workers claim blocks
// of about 65,536 keys from a shared counter; every block yields its own tally
// and the tallies are put back in block order, so the result never depends on
// which worker ran which block. Block b covers the keys from b·n/B up to
// (b+1)·n/B.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "diff/engine_result.h"
#include "diff/engine_settings.h"
#include "engine/turbo/join_assembly.h"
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

// keep_all: every changed pair and removed row is kept (export).
Result<DiffRows> run_two_pass_join(const JoinInputs& inputs, bool keep_all);

}  // namespace quorvex
