#include "engine/pqdiff/match_sweep.h"

#include "base/alloc.h"
#include "base/parallel.h"

namespace quorvex {

namespace {

constexpr uint64_t kSinglePartKeys = 16384;
constexpr uint64_t kPrefetchDistance = 32;

uint64_t part_count(uint64_t keys, uint64_t threads) {
    return keys < kSinglePartKeys ? 1 : std::max<uint64_t>(threads, 1);
}

// One part over the distinct keys [from, to) of `own`, looked up in `other`.
// With pairs, matched keys become pairs; either way unmatched keys are listed.
Result<MatchPart> sweep_part(const MatchSweepContext& c, const ParquetKeyIndex& own, const ParquetKeySide& own_side,
                             const ParquetKeyIndex& other, const ParquetKeySide& other_side, uint64_t from, uint64_t to,
                             bool pairs) {
    MatchPart part;
    if (pairs) {
        TRY(try_reserve_more(part.a_rows, to - from, "one matched row per key, A side"));
        TRY(try_reserve_more(part.b_rows, to - from, "one matched row per key, B side"));
    }
    const uint64_t n = own.keys();
    BoundedIdList listed;
    for (uint64_t i = from; i < to; ++i) {
        if (i + kPrefetchDistance < n)
            __builtin_prefetch(&other.slots[own.hashes[i + kPrefetchDistance] & other.slot_mask]);
        const uint32_t row = own.first_rows[i];
        const int64_t found =
            probe_parquet_key_index(*c.interned, other, other_side, own_side, row, own.hashes[i], *c.rules);
        if (found >= 0) {
            if (pairs) {
                part.a_rows.push_back(row);
                part.b_rows.push_back(static_cast<uint32_t>(found));
            }
            continue;
        }
        push_bounded_id(listed, row, c.max_rows);
    }
    part.listed = std::move(listed.ids);
    part.unmatched = listed.total;
    return part;
}

}  // namespace

void push_bounded_id(BoundedIdList& list, uint32_t id, uint64_t limit) {
    ++list.total;
    if (list.ids.size() <= limit) list.ids.push_back(id);
}

Result<MatchParts> run_match_sweep_parallel(const MatchSweepContext& c) {
    const uint64_t keys_a = c.index_a->keys(), keys_b = c.index_b->keys();
    const uint64_t parts_a = part_count(keys_a, c.threads);
    const uint64_t parts_b = c.keep_rows ? part_count(keys_b, c.threads) : 0;
    auto parts = TRY(run_shares<MatchPart>(
        static_cast<size_t>(parts_a + parts_b), kComparisonWorkerPanicked, "the match sweep",
        [&](size_t s) -> Result<MatchPart> {
            if (s < parts_a)
                return sweep_part(c, *c.index_a, *c.side_a, *c.index_b, *c.side_b, split_point(s, keys_a, parts_a),
                                  split_point(s + 1, keys_a, parts_a), true);
            const uint64_t p = s - parts_a;
            return sweep_part(c, *c.index_b, *c.side_b, *c.index_a, *c.side_a, split_point(p, keys_b, parts_b),
                              split_point(p + 1, keys_b, parts_b), false);
        }));
    MatchParts out;
    for (size_t s = 0; s < parts.size(); ++s) (s < parts_a ? out.a_parts : out.b_parts).push_back(std::move(parts[s]));
    return out;
}

Result<MatchedKeys> gather_match_parts(MatchParts parts, const MatchSweepContext& c) {
    MatchedKeys out;
    for (const MatchPart& part : parts.b_parts) {
        for (uint32_t row : part.listed) push_bounded_id(out.added, row, c.max_rows);
    }
    uint64_t added_total = 0;
    for (const MatchPart& part : parts.b_parts) added_total += part.unmatched;
    out.added.total = added_total;

    uint64_t matched = 0;
    for (const MatchPart& part : parts.a_parts) matched += part.a_rows.size();
    TRY(try_reserve_more(out.a_rows, matched, "one matched pair per key, A side"));
    TRY(try_reserve_more(out.b_rows, matched, "one matched pair per key, B side"));
    for (MatchPart& part : parts.a_parts) {
        out.a_rows.insert(out.a_rows.end(), part.a_rows.begin(), part.a_rows.end());
        out.b_rows.insert(out.b_rows.end(), part.b_rows.begin(), part.b_rows.end());
        std::vector<uint32_t>().swap(part.a_rows);
        std::vector<uint32_t>().swap(part.b_rows);
    }

    uint64_t removed_total = 0;
    for (const MatchPart& part : parts.a_parts) {
        for (uint32_t row : part.listed) push_bounded_id(out.removed, row, c.max_rows);
        removed_total += part.unmatched;
    }
    out.removed.total = removed_total;
    if (!c.keep_rows) out.added.total = c.index_b->keys() - matched;
    return out;
}

}  // namespace quorvex
