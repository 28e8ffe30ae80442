// The match sweep: every distinct key of A looked up in B's index and every
// distinct key of B in A's, in parts on worker threads. It pairs A's keys with
// B's (by their first rows, in order of first occurrence in A) and lists the
// first unmatched keys of each side with their full counts.
#pragma once

#include <cstdint>
#include <vector>

#include "base/alloc.h"
#include "base/error.h"
#include "base/value_rules.h"
#include "engine/pqdiff/parquet_key_index.h"
#include "engine/pqdiff/parquet_key_side.h"

namespace quorvex {

// Every id offered is counted; the first limit + 1 are kept.
struct BoundedIdList {
    uint64_t total = 0;
    std::vector<uint32_t> ids;
};
void push_bounded_id(BoundedIdList& list, uint32_t id, uint64_t limit);

// One part's result. A part over B's keys leaves the pair lists empty.
struct MatchPart {
    std::vector<uint32_t> a_rows;
    std::vector<uint32_t> b_rows;
    std::vector<uint32_t> listed;  // first rows of unmatched keys, at most max_rows + 1
    uint64_t unmatched = 0;
};

struct MatchSweepContext {
    const ParquetKeySide* side_a = nullptr;
    const ParquetKeySide* side_b = nullptr;
    const ParquetKeyIndex* index_a = nullptr;
    const ParquetKeyIndex* index_b = nullptr;
    const InternedKeys* interned = nullptr;
    const ValueRules* rules = nullptr;
    uint64_t threads = 1;
    uint64_t max_rows = 0;
    bool keep_rows = true;
};

struct MatchParts {
    std::vector<MatchPart> a_parts;
    std::vector<MatchPart> b_parts;
};
// Runs every part; A's parts' errors come first.
Result<MatchParts> run_match_sweep_parallel(const MatchSweepContext& context);

// The gathered sweep: matched pairs (a pair's index is its position) and the
// bounded lists of removed (A) and added (B) keys' first rows.
struct MatchedKeys {
    UninitializedVector<uint32_t> a_rows;
    UninitializedVector<uint32_t> b_rows;
    BoundedIdList added;
    BoundedIdList removed;
    uint64_t pairs() const { return a_rows.size(); }
};
Result<MatchedKeys> gather_match_parts(MatchParts parts, const MatchSweepContext& context);

}  // namespace quorvex
