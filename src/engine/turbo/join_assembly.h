// Where both joins end: the per-block tallies, the two key indexes and the
// bitmap of matched B rows become the engine's DiffRows. The assembly finds B's
// added keys, merges the tallies into counts, column statistics and capped row
// references, reads the kept rows back as texts, sorts them in key order and
// builds the changed rows with their changed cells.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "diff/engine_result.h"
#include "diff/engine_settings.h"
#include "engine/turbo/row_join.h"
#include "input/row_scan.h"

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

struct UnmatchedBlock {
    uint64_t block = 0;
    CappedPairList added;
};

// The worker that finds B's added keys: claims blocks of B's distinct keys from
// `next_block` and offers every key whose first row is not marked matched.
struct UnmatchedScan {
    std::atomic<uint64_t> next_block{0};
    uint64_t blocks = 0;
    uint64_t keys = 0;  // B's distinct keys
    const KeyIndex* index_b = nullptr;
    const MatchedRows* matched_b = nullptr;
    uint64_t row_cap = 0;
    bool keep_all = false;
    bool rows_wanted = false;
};
Result<std::vector<UnmatchedBlock>> collect_unmatched_b_keys(UnmatchedScan& scan);

// `tallies` come in block order. The one-pass join's captured rows join the
// inputs here when that join is built.
Result<DiffRows> assemble_join_results(const LoadedSide& side_a, const KeyIndex& index_a, const LoadedSide& side_b,
                                       const KeyIndex& index_b, const EngineSettings& settings,
                                       const std::vector<std::string>& compared, bool keep_all, uint64_t threads,
                                       const ComparePlan& plan, std::vector<JoinTally> tallies);

}  // namespace quorvex
