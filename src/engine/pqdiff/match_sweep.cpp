#include "engine/pqdiff/match_sweep.h"

#include <algorithm>
#include <atomic>

#include "base/alloc.h"
#include "base/huge_pages.h"
#include "base/parallel.h"
#include "base/prefetch.h"

namespace quorvex {

namespace {

constexpr uint64_t kSinglePartKeys = 16384;
// Rows between the steps of a lookup's prefetching: the slot, then where the
// candidate row's key cells lie, then their bytes.
constexpr uint64_t kStepDistance = 8;
// Keys hashed at a time, and the further keys whose slots are fetched ahead.
constexpr uint64_t kHashBlock = 4096;
constexpr uint64_t kHashesAhead = 3 * kStepDistance;

uint64_t part_count(uint64_t keys, uint64_t threads) {
    return keys < kSinglePartKeys ? 1 : std::max<uint64_t>(threads, 1);
}

// One part over A's distinct keys [from, to), looked up in B's index: matched keys
// become pairs, unmatched ones are listed.
Result<MatchPart> match_a_keys_part(const MatchSweepContext& c, uint64_t from, uint64_t to) {
    const ParquetKeyIndex& own = *c.index_a;
    const ParquetKeyIndex& other = *c.index_b;
    MatchPart part;
    TRY(try_reserve_more(part.a_rows, to - from, "one matched row per key, A side"));
    TRY(try_reserve_more(part.b_rows, to - from, "one matched row per key, B side"));
    const InternedKeys& interned = *c.interned;
    const uint32_t* first_rows = own.first_rows.data();
    // The keys' hashes (the index keeps none), made a block of keys at a time, with
    // those of the keys after the block that its last lookups fetch ahead for.
    std::vector<uint64_t> block_hashes(kHashBlock + kHashesAhead);
    uint64_t block = from;
    auto hash_of = [&](uint64_t i) { return block_hashes[i - block]; };
    BoundedIdList listed;
    for (uint64_t i = from; i < to; ++i) {
        if (i == from || i == block + kHashBlock) {
            block = i;
            const uint64_t end = std::min(to, i + kHashBlock + kHashesAhead);
            for (uint64_t j = i; j < end; ++j)
                block_hashes[j - i] = hash_parquet_key(interned, *c.side_a, first_rows[j], *c.rules);
        }
        if (i + 3 * kStepDistance < to)
            prefetch_for_read(&other.slots[hash_of(i + 3 * kStepDistance) & other.slot_mask]);
        if (i + 2 * kStepDistance < to) {
            const int64_t row = other.candidate_row(hash_of(i + 2 * kStepDistance));
            if (row >= 0) prefetch_key_handles(interned, *c.side_b, static_cast<uint64_t>(row));
        }
        if (i + kStepDistance < to) {
            const int64_t row = other.candidate_row(hash_of(i + kStepDistance));
            if (row >= 0) prefetch_key_bytes(interned, *c.side_b, static_cast<uint64_t>(row));
        }
        const uint32_t row = own.first_rows[i];
        const int64_t found = probe_parquet_key_index(interned, other, *c.side_b, *c.side_a, row, hash_of(i), *c.rules);
        if (found >= 0) {
            part.a_rows.push_back(row);
            part.b_rows.push_back(static_cast<uint32_t>(found));
            continue;
        }
        push_bounded_id(listed, row, c.max_rows);
    }
    part.listed = std::move(listed.ids);
    part.unmatched = listed.total;
    return part;
}

// One part over B's distinct keys [from, to): a key whose first row no pair holds
// has no equal key in A (keys are equal or not alike from either side), so it is listed.
MatchPart find_unmatched_b_keys_part(const MatchSweepContext& c, const std::vector<uint64_t>& matched_b, uint64_t from,
                                     uint64_t to) {
    MatchPart part;
    BoundedIdList listed;
    const uint32_t* first_rows = c.index_b->first_rows.data();
    for (uint64_t i = from; i < to; ++i) {
        const uint32_t row = first_rows[i];
        if ((matched_b[row / 64] >> (row % 64)) & 1) continue;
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
    MatchParts out;
    out.a_parts = TRY(run_shares<MatchPart>(
        static_cast<size_t>(parts_a), kComparisonWorkerFailed, "the match sweep", [&](size_t s) -> Result<MatchPart> {
            return match_a_keys_part(c, split_point(s, keys_a, parts_a), split_point(s + 1, keys_a, parts_a));
        }));
    if (parts_b == 0) return out;
    // B's keys that A's parts matched, by their first rows, each part's on a thread of its own.
    auto matched_b = TRY(try_alloc_filled<uint64_t>((c.side_b->rows + 63) / 64, 0, "one bit per row, B side"));
    TRY(run_shares<void>(out.a_parts.size(), kComparisonWorkerFailed, "the match sweep", [&](size_t s) -> Status {
        for (uint32_t row : out.a_parts[s].b_rows)
            std::atomic_ref<uint64_t>(matched_b[row / 64]).fetch_or(1ull << (row % 64), std::memory_order_relaxed);
        return {};
    }));
    out.b_parts = TRY(run_shares<MatchPart>(
        static_cast<size_t>(parts_b), kComparisonWorkerFailed, "the match sweep", [&](size_t s) -> Result<MatchPart> {
            return find_unmatched_b_keys_part(c, matched_b, split_point(s, keys_b, parts_b),
                                              split_point(s + 1, keys_b, parts_b));
        }));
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

    // The parts' pairs end to end, each part's copied in place on a thread of its own.
    uint64_t matched = 0;
    std::vector<uint64_t> part_start;
    for (const MatchPart& part : parts.a_parts) {
        part_start.push_back(matched);
        matched += part.a_rows.size();
    }
    TRY(try_resize_unwritten_huge(out.a_rows, matched, "one matched pair per key, A side"));
    TRY(try_resize_unwritten_huge(out.b_rows, matched, "one matched pair per key, B side"));
    TRY(run_shares<void>(parts.a_parts.size(), kComparisonWorkerFailed, "the match sweep", [&](size_t s) -> Status {
        MatchPart& part = parts.a_parts[s];
        std::copy(part.a_rows.begin(), part.a_rows.end(), out.a_rows.begin() + static_cast<ptrdiff_t>(part_start[s]));
        std::copy(part.b_rows.begin(), part.b_rows.end(), out.b_rows.begin() + static_cast<ptrdiff_t>(part_start[s]));
        std::vector<uint32_t>().swap(part.a_rows);
        std::vector<uint32_t>().swap(part.b_rows);
        return {};
    }));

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
