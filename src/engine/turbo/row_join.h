// The row join of the turbo engine: one row of A looked up among B's keys,
// counted as matched or removed, and a matched row compared cell by cell.
//
// Most rows of two versions of a file are unchanged, so before parsing anything
// the join tries to prove from raw bytes that B's row for the key holds the same
// bytes over every wanted field (the fast paths). Only when that fails does it
// parse the row, look the key up by its cells and compare cell by cell. A
// per-worker miss counter stops the byte proof from being tried on every row
// when it keeps failing.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/value_rules.h"
#include "diff/engine_settings.h"
#include "diff/number_tally.h"
#include "diff/report_rows.h"
#include "engine/turbo/key_index.h"
#include "engine/turbo/key_lookup.h"
#include "engine/turbo/lookup_prefetcher.h"
#include "engine/turbo/raw_rows.h"
#include "input/loaded_side.h"
#include "input/slab.h"

namespace quorvex {

// The B row of a removed or added entry.
inline constexpr uint32_t kNoRow = 0xFFFFFFFFu;

// (A row, B row) of a changed pair, (row, kNoRow) of a removed or added key.
struct RowPair {
    uint32_t a = 0;
    uint32_t b = kNoRow;
    bool operator==(const RowPair&) const = default;
};

// One bit per row of B, set (atomically) when the join matched that row. Shared
// by every join worker; read only after they have all been joined.
class MatchedRows {
public:
    MatchedRows() = default;
    // All bits clear; the labelled out-of-memory error when the words cannot be had.
    static Result<MatchedRows> allocate(uint64_t rows);

    void mark(uint64_t row) const {
        check_invariant(row < rows_, "a matched row past the end of B");
        words_[row >> 6].fetch_or(1ull << (row & 63), std::memory_order_seq_cst);
    }
    bool test(uint64_t row) const {
        check_invariant(row < rows_, "a matched row past the end of B");
        return (words_[row >> 6].load(std::memory_order_relaxed) >> (row & 63)) & 1;
    }
    void clear() const;
    uint64_t rows() const { return rows_; }
    uint64_t word_count() const { return (rows_ + 63) / 64; }

private:
    std::unique_ptr<std::atomic<uint64_t>[]> words_;
    uint64_t rows_ = 0;
};

// Wanted fields that the byte proof compares: take take_counts[g] consecutive
// fields, then skip skip_counts[g] unwanted ones.
struct FieldGroups {
    std::vector<uint64_t> take_counts;
    std::vector<uint64_t> skip_counts;
};

// How the join proves a row of A unchanged from raw bytes before it parses the
// row, chosen once per comparison from the two sides' kinds.
enum class RowProof : uint8_t {
    None,             // no byte proof: every row is parsed and looked up by its key cells
    SharedCsvLayout,  // CSV sides whose layouts place the wanted columns identically
    NdjsonRows,       // NDJSON sides with compared columns
    LaidOutRows,      // laid-out (decoded Parquet) sides of exactly the plan's cells, with compared columns
};

// Built once per join, then only read by every worker.
struct ComparePlan {
    RowProof proof = RowProof::None;
    // The CSV layout that both sides share; these mean something only for
    // RowProof::SharedCsvLayout.
    uint64_t last_slot = 0;  // the slot filled by the last needed header position
    char delimiter = ',';
    uint64_t prefix_fields = 0;               // the leading fields of a row that hold every wanted column
    std::optional<FieldGroups> field_groups;  // absent: the wanted fields are exactly the prefix

    const LoadedSide* side_a = nullptr;
    const LoadedSide* side_b = nullptr;
    const KeyIndex* index_b = nullptr;
    const EngineSettings* settings = nullptr;

    uint64_t key_count = 0;
    uint64_t compared_count = 0;
    uint64_t cell_count = 0;   // key cells, then compared cells
    uint64_t row_cap = 0;      // max_rows
    bool rows_wanted = false;  // keep_rows or keep_all
    bool keep_all = false;     // every changed pair and removed row is listed (export, or a cut by key order)
    bool raw_equality = false;

    MatchedRows matched_b;
    LookupPrefetcher ahead_b;  // B's lookup chain, which the join loops fetch ahead of their rows
};

// What one worker counted over one block (or chunk) of A's rows.
struct JoinTally {
    std::vector<uint64_t> column_changed;  // per compared column
    std::vector<uint64_t> column_blanked;  // a value in A, null in B
    std::vector<uint64_t> column_filled;   // null in A, a value in B
    std::vector<NumberTally> column_numbers;
    std::vector<RowPair> changed_pairs;  // at most row_cap + 1 unless keep_all
    std::vector<RowPair> removed_rows;   // (A row, kNoRow)
    // The one-pass join's copies of the rows its lists name (and of the B rows
    // between two matches, the likely added rows), taken only while `capture` is on.
    RawRowStore captured_a;
    RawRowStore captured_b;
    uint64_t captured_b_count = 0;  // B rows taken by the run capture
    int64_t last_captured_b = -1;   // the last B row handed to the run capture
    bool capture = false;
    uint64_t matched = 0;
    uint64_t changed = 0;
    uint64_t removed = 0;
    // A row list that could not grow; the join reports it once the workers are done.
    std::optional<RunError> failure;
};

// One worker's row buffers, reused from row to row.
struct PairScratch {
    std::vector<FieldHandle> cells_a;
    std::vector<FieldHandle> cells_b;
    std::vector<std::pair<uint64_t, uint64_t>> spans;  // (offset, length) per field group
    uint64_t misses = 0;                               // failed byte proofs in a row, at most 64
};

// `matched_b` is allocated for B's rows ("one bit per row of B").
Result<ComparePlan> build_compare_plan(const LoadedSide& side_a, const LoadedSide& side_b, const KeyIndex& index_b,
                                       const EngineSettings& settings, uint64_t compared_count, bool keep_all);
JoinTally new_join_tally(uint64_t compared_count);
PairScratch new_pair_scratch(uint64_t cell_count, uint64_t group_count);
// Whether the join's byte proofs read B's row before its hash: the same-text and
// prefix proofs of CSV sides with a shared layout and the same-text and whole-row
// proofs of NDJSON rows.
inline bool proofs_read_bytes_first(const ComparePlan& plan) {
    return plan.proof == RowProof::SharedCsvLayout || plan.proof == RowProof::NdjsonRows;
}

inline uint64_t plan_group_count(const ComparePlan& plan) {
    return plan.field_groups ? plan.field_groups->take_counts.size() : 0;
}

// One row of A to join: its row number, its bytes from `position` to `end` (for a
// laid-out row these may run on past its cells into the zero bytes that end its
// piece) and its key hash.
struct JoinRow {
    uint32_t row = 0;
    uint64_t position = 0;
    uint64_t end = 0;
    uint64_t hash = 0;
};

// The one-pass join's copies: A's row from its byte range, B's row r (from its
// offset to the next row's), and the B rows strictly between the last matched B
// row and `b_row` when they are 1 to 7 rows (the run capture).
void copy_raw_row_range(const ComparePlan& plan, JoinTally& tally, uint32_t row, uint64_t start, uint64_t end);
void copy_raw_row(const ComparePlan& plan, JoinTally& tally, uint32_t b_row);
void copy_raw_row_run(const ComparePlan& plan, JoinTally& tally, uint32_t b_row);

// After this many failed byte proofs in a row, a worker tries a proof only on
// every this-many-th row until one succeeds.
inline constexpr uint64_t kMissLimit = 64;

// Counting a row of B as matched, and a row of A as removed (with the one-pass
// join's copies of the rows when it captures them).
inline void count_matched(const ComparePlan& plan, JoinTally& tally, uint32_t b_row, const MatchedRows& matched_b) {
    ++tally.matched;
    matched_b.mark(b_row);
    if (tally.capture) copy_raw_row_run(plan, tally, b_row);
}
void count_removed(const ComparePlan& plan, JoinTally& tally, const JoinRow& row);

inline void bump_misses(PairScratch& scratch) {
    scratch.misses = scratch.misses + 1 < kMissLimit ? scratch.misses + 1 : kMissLimit;
}

// A lookup hint over A's bytes [start, end) (`slab_a`: A's slab).
inline LookupHint a_row_hint(const ComparePlan& plan, const InputSlab& slab_a, LookupHintKind kind, uint64_t start,
                             uint64_t end) {
    LookupHint hint;
    hint.kind = kind;
    hint.bytes = std::string_view(slab_a.data() + start, static_cast<size_t>(end - start));
    hint.delimiter = plan.delimiter;
    return hint;
}

// Looks the row's key up in B with a hint that may prove B's row from its bytes
// (without key cells: the first key with an equal hash is only a candidate). A
// proved row is counted matched and an absent key's row removed, which settles
// the row (true); anything else is left to the caller.
inline bool settle_by_hint(const ComparePlan& plan, JoinTally& tally, PairScratch& scratch, const JoinRow& row,
                           const LookupHint& hint, const MatchedRows& matched_b) {
    const LookupResult found = lookup_row_in_key_index(*plan.index_b, *plan.side_b, side_slab(*plan.side_a), nullptr,
                                                       plan.key_count, row.hash, *plan.settings, hint, scratch.cells_b);
    if (found.outcome == LookupOutcome::FoundIdentical) {
        scratch.misses = 0;
        count_matched(plan, tally, found.row, matched_b);
        return true;
    }
    if (found.outcome == LookupOutcome::Absent) {
        count_removed(plan, tally, row);
        return true;
    }
    return false;
}

// The first proof of CSV rows with a shared layout and of NDJSON rows, small
// enough to sit in the join loops: B's row that the loop's prefetches found for
// the key holds exactly A's row text, so every cell is the same. A row that it
// does not settle goes on to the proofs that look the key up (which also tell a
// missing key apart).
[[gnu::always_inline]] inline bool prove_by_same_text(const ComparePlan& plan, JoinTally& tally, PairScratch& scratch,
                                                      const JoinRow& row, const MatchedRows& matched_b) {
    const InputSlab& slab_a = side_slab(*plan.side_a);
    check_invariant(row.position <= row.end && row.end <= slab_a.size(), "an A row outside A's text");
    const std::string_view text(slab_a.data() + row.position, static_cast<size_t>(row.end - row.position));
    const uint64_t b_row = plan.ahead_b.row_with_text(row.hash, text);
    if (b_row == LookupPrefetcher::kNone) return false;
    scratch.misses = 0;
    count_matched(plan, tally, static_cast<uint32_t>(b_row), matched_b);
    return true;
}

// The same first proof for two laid-out sides: B's row for the key starts with
// A's cells (both sides hold exactly the plan's cells), unless one of them names
// a place in an earlier row.
[[gnu::always_inline]] inline bool prove_by_same_cells(const ComparePlan& plan, JoinTally& tally, PairScratch& scratch,
                                                       const JoinRow& row, const MatchedRows& matched_b) {
    const InputSlab& slab_a = side_slab(*plan.side_a);
    check_invariant(row.position <= row.end && row.end <= slab_a.size(), "an A row outside A's text");
    const auto end = laid_out_row_end_without_references(slab_a.data(), row.position, plan.cell_count);
    if (!end || *end <= row.position || *end > slab_a.size()) return false;
    const uint64_t b_row = plan.ahead_b.laid_out_row_with_cells(
        row.hash, std::string_view(slab_a.data() + row.position, static_cast<size_t>(*end - row.position)));
    if (b_row == LookupPrefetcher::kNone) return false;
    scratch.misses = 0;
    count_matched(plan, tally, static_cast<uint32_t>(b_row), matched_b);
    return true;
}

// NDJSON: B's row for the key agrees with A's whole row on every wanted member
// (members that are not wanted may differ), found by a lookup before A's row is
// parsed. Settles the row (matched and unchanged, or removed) or counts a miss and
// leaves it to the rest of the join.
inline bool prove_by_whole_row(const ComparePlan& plan, JoinTally& tally, PairScratch& scratch, const JoinRow& row,
                               const MatchedRows& matched_b) {
    const InputSlab& slab_a = side_slab(*plan.side_a);
    check_invariant(row.position <= row.end && row.end <= slab_a.size(), "an A row outside A's text");
    const LookupHint hint = a_row_hint(plan, slab_a, LookupHintKind::WholeRow, row.position, row.end);
    if (settle_by_hint(plan, tally, scratch, row, hint, matched_b)) return true;
    bump_misses(scratch);
    return false;
}

// What follows the first proof, by the plan's proof: the proofs that look the
// key up while `trying` (a failed first proof counts no miss: they count it),
// then the lookup by key cells and the comparison of cells. A row of a plan
// without a byte proof goes straight to the lookup by key cells.
void join_csv_row(const ComparePlan& plan, JoinTally& tally, PairScratch& scratch, const JoinRow& row, bool trying,
                  const MatchedRows& matched_b);
void join_ndjson_row(const ComparePlan& plan, JoinTally& tally, PairScratch& scratch, const JoinRow& row, bool trying,
                     const MatchedRows& matched_b);
void join_laid_out_row(const ComparePlan& plan, JoinTally& tally, PairScratch& scratch, const JoinRow& row, bool trying,
                       const MatchedRows& matched_b);
void join_row_by_cells(const ComparePlan& plan, JoinTally& tally, PairScratch& scratch, const JoinRow& row,
                       const MatchedRows& matched_b);

// Whether the byte proofs are tried on the row numbered `sequence` among the
// rows given to this scratch: always, until kMissLimit of them have failed in a
// row; then on every kMissLimit-th row, until one succeeds.
inline bool byte_proofs_due(const PairScratch& scratch, uint64_t sequence) {
    return scratch.misses < kMissLimit || sequence % kMissLimit == 0;
}

// Joins one row of A; `sequence` is its number among the rows given to this
// scratch (it paces the byte proofs). Never fails; a broken invariant is an
// internal failure. The first proof, which settles most rows of most
// comparisons, runs inside the join loops, without a call.
inline void join_and_compare_row(const ComparePlan& plan, JoinTally& tally, PairScratch& scratch, const JoinRow& row,
                                 uint64_t sequence, const MatchedRows& matched_b) {
    const bool trying = byte_proofs_due(scratch, sequence);
    switch (plan.proof) {
        case RowProof::SharedCsvLayout:
            if (trying && prove_by_same_text(plan, tally, scratch, row, matched_b)) return;
            join_csv_row(plan, tally, scratch, row, trying, matched_b);
            return;
        case RowProof::NdjsonRows:
            if (trying && (prove_by_same_text(plan, tally, scratch, row, matched_b) ||
                           prove_by_whole_row(plan, tally, scratch, row, matched_b)))
                return;
            join_ndjson_row(plan, tally, scratch, row, trying, matched_b);
            return;
        case RowProof::LaidOutRows:
            if (trying && prove_by_same_cells(plan, tally, scratch, row, matched_b)) return;
            join_laid_out_row(plan, tally, scratch, row, trying, matched_b);
            return;
        case RowProof::None:
            join_row_by_cells(plan, tally, scratch, row, matched_b);
            return;
    }
}

// How two compared cells relate under the run's equality. The join counts with
// it and the report rows show exactly the cells it calls different.
struct CellComparison {
    bool differ = false;
    bool a_null = false;  // counts as null in A (for "filled")
    bool b_null = false;  // counts as null in B (for "blanked")
};
CellComparison compare_compared_cells(const InputSlab& slab_a, FieldHandle a, const InputSlab& slab_b, FieldHandle b,
                                      const EngineSettings& settings, uint64_t column, bool raw_equality);

// Counts a changed cell's numbers (NumberTally) under the column's rule.
void add_changed_numbers(NumberTally& tally, const InputSlab& slab_a, FieldHandle a, const InputSlab& slab_b,
                         FieldHandle b, const ValueRules& rules, uint64_t column);

// Reading a row back from its row number: the row's handles (one per wanted
// column, preset to null) parsed with the side's full layout, or copied from the
// decoded cells; `offsets` are the side's row offsets. Returns the slab to read
// the handles with.
const InputSlab& get_row_field_handles(const LoadedSide& side, std::span<const uint64_t> offsets, uint64_t row,
                                       std::span<FieldHandle> out);
// The same, from the one-pass join's copy of the row when `captured` holds it.
const InputSlab& get_row_field_handles(const LoadedSide& side, std::span<const uint64_t> offsets,
                                       const CapturedRows* captured, RowSide which, uint64_t row,
                                       std::span<FieldHandle> out);
// The row's report texts ("a report row" for the list, "a report cell" per text).
// Appends the side's not-compared texts of row `row` (TextSide::extra or
// LaidOutSide::extra) to `texts`.
Status append_not_compared_texts(const LoadedSide& side, std::span<const uint64_t> offsets, uint64_t row,
                                 const EngineSettings& settings, TextRow& texts);
Result<TextRow> build_text_row_at(const LoadedSide& side, std::span<const uint64_t> offsets, uint64_t row,
                                  const EngineSettings& settings);

}  // namespace quorvex
