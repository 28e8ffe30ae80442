// Where both joins end: the per-block tallies, the two key indexes and the
// bitmap of matched B rows become the engine's DiffRows. The assembly finds B's
// added keys, merges the tallies into counts, column statistics and capped row
// references, reads the kept rows back as texts, sorts them in key order and
// builds the changed rows with their changed cells.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "diff/engine_result.h"
#include "diff/engine_settings.h"
#include "engine/turbo/row_join.h"
#include "input/loaded_side.h"

namespace quorvex {

struct KeyIndex;

// Row references kept under the plan's row cap: an offered entry always counts,
// and is kept when rows are wanted and either every row is (keep_all) or the
// list holds at most `cap` entries, so a capped list keeps cap + 1 at most.
struct CappedPairList {
    std::vector<RowPair> entries;
    uint64_t cap = 0;
    uint64_t count = 0;
    bool keep_all = false;
    bool rows_wanted = false;

    Status offer(RowPair entry, std::string_view label);
    // Offers the other list's entries in order, then adds what it counted beyond them.
    Status merge(std::vector<RowPair> other_entries, uint64_t other_count, std::string_view label);
};

// The two indexed sides and what is compared: what both joins and the assembly read.
struct JoinInputs {
    const LoadedSide& side_a;
    const KeyIndex& index_a;
    const LoadedSide& side_b;
    const KeyIndex& index_b;
    const EngineSettings& settings;  // settings.threads is the run's worker count
    const std::vector<std::string>& compared;
    // The one-pass join's copies of the rows its lists name; rows not held there
    // are read from the inputs.
    const CapturedRows* captured = nullptr;
};

// `tallies` come in block order; keep_all: every changed pair and every added and
// removed row is wanted (the export).
Result<DiffRows> assemble_join_results(const JoinInputs& inputs, bool keep_all, const ComparePlan& plan,
                                       std::vector<JoinTally> tallies);

}  // namespace quorvex
