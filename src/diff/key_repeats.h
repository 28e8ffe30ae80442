// A key that does not identify the rows of an input: when a large share of a
// side's rows sit under repeated keys (only the first row of each is compared),
// the run tells so, and names the first further column that, added to the key,
// would identify every row under those keys.
//
// The note is due when the rows under repeated keys are at least 20 and at least
// 1% of the side's rows: a few duplicates in a large file are no sign of a wrong
// key (the counts line and the duplicate sections already tell them), and the
// check reads the input again.
//
// The further column is looked for by reading the input again (CSV, NDJSON or
// Parquet, as the engines read it, decoded inputs from the text held for the
// run): only the rows whose key the duplicate section lists are looked at (all
// rows when the section holds none, as under --summary), and a column is
// dropped at its first row whose key and value another of those rows holds.
// Keys and values compare as the engines compare keys (the value rules'
// normalisation); pairs are told apart by a keyed 64-bit hash (the engines' word
// mix under a key drawn for the check): two pairs that collide only cost a
// column that would have held. A listed key shown repaired (not UTF-8) matches
// no row.
//
// A shard of a comparison (--shard) cannot tell whether the whole comparison
// calls for the note, nor which of its keys the merged duplicate section keeps:
// it reads its inputs again whenever its key repeats on a side, and records what
// the merge needs (KeyRepeatsEvidence below), so that the merge, which never
// reads the inputs, gives the KeyRepeats a single run gives.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "diff/engine_settings.h"
#include "diff/report_rows.h"

namespace quorvex {

// How a side's key repeats.
struct KeyRepeats {
    uint64_t keys = 0;       // keys on two rows or more
    uint64_t rows = 0;       // the rows under them
    uint64_t file_rows = 0;  // the side's rows
    // The first column, in the file's order, that with the key identifies every
    // row looked at; none when no single column does.
    std::optional<std::string> further_column;
    // The repeated keys looked at when the duplicate section was cut (0: all).
    uint64_t checked_keys = 0;
    bool searched = false;  // the search ran to its end
    bool operator==(const KeyRepeats&) const = default;
};

// Whether rows under repeated keys call for the note (the thresholds above).
bool key_repeats_call_for_note(uint64_t file_rows, uint64_t repeated_rows);

// The search for the further column over candidate columns (by position, in
// file order), in passes over the rows looked at. Each row comes with its rank:
// the place of its key in the duplicate section (0 for every row when all are
// looked at alike). A candidate fails at the smallest rank whose key holds two
// rows with one value in it; ranks at or past that never change it.
//
// A pass tracks open candidates: each keeps a table of the hashes of its (key,
// value) pairs and fails at the rank of a pair seen twice, leaving the pass at
// rank 0. The tables share a budget of slots; past it the last tracked candidate
// (never the first) is dropped from the pass and stays open for the next.
//
// Searching for the first column only (a whole run), the search ends once the
// first candidate that has not fallen holds for every row, or every candidate
// has fallen. Searching every column (a shard, whose duplicate section the merge
// cuts), it ends once each candidate's smallest failing rank is known.
class FurtherColumnSearch {
public:
    enum class Goal { FirstColumn, EveryColumn };
    static constexpr uint64_t kHolds = UINT64_MAX;  // fails at no rank

    explicit FurtherColumnSearch(uint64_t candidates, uint64_t slot_budget = kDefaultSlotBudget,
                                 Goal goal = Goal::FirstColumn);

    // The candidates the next pass tracks, at most `limit`; empty when the search is over.
    std::vector<uint64_t> next_pass(uint64_t limit) const;
    // Starts a pass tracking `candidates` (as next_pass gave them).
    Status begin_pass(const std::vector<uint64_t>& candidates);
    // One row of the pass: the hash of its (key, value) pair for each tracked
    // candidate, in the order begin_pass was given them, and its key's rank.
    Status add_row(const std::vector<uint64_t>& pair_hashes, uint64_t rank = 0);
    // Every tracked candidate has failed at rank 0: the rest of the pass changes nothing.
    bool pass_settled() const;
    // Ends the pass: the tracked candidates still tracked are known.
    void end_pass();
    // Once next_pass() is empty: the first candidate that holds, if any.
    std::optional<uint64_t> found() const;
    // Once next_pass() is empty, searching every column: each candidate's
    // smallest failing rank (kHolds: none).
    const std::vector<uint64_t>& fails_at() const { return fails_at_; }

    static constexpr uint64_t kDefaultSlotBudget = uint64_t{1} << 25;  // 256 MiB of hash slots

private:
    struct Tracked {
        uint64_t candidate = 0;
        std::vector<uint64_t> slots;  // open addressing; 0 marks an empty slot
        uint64_t used = 0;
        bool live = true;      // still read in this pass
        bool dropped = false;  // left for a later pass
    };
    Status insert(size_t t, uint64_t hash, uint64_t rank);
    // Makes room for one more hash in tracked_[t]; false when t itself was dropped.
    Result<bool> make_room(size_t t);
    uint64_t slots_held() const;
    std::optional<uint64_t> first_standing() const;

    std::vector<bool> known_;         // the candidate's failing rank is final
    std::vector<uint64_t> fails_at_;  // the smallest rank seen to fail so far
    std::vector<Tracked> tracked_;
    uint64_t slot_budget_;
    Goal goal_;
};

// Looks for the further column of one input (`path`, opened with the run's
// delimiter) whose key repeats: `section` is its duplicate section.
Result<KeyRepeats> check_key_repeats(const std::string& path, const EngineSettings& settings, const RowTable& section,
                                     uint64_t repeated_keys, uint64_t repeated_rows, uint64_t file_rows);

// What a shard of a comparison finds of how its key repeats on one side, for the
// merge to give the KeyRepeats the whole comparison gives. Rows with one key
// share a shard, and a column fails for a key exactly when two of its rows share
// a value in it: so a column holds for the merged rows looked at exactly when,
// in every shard, it fails at no key of the shard's duplicate section that the
// merged section keeps (a prefix of the shard's, in the sections' order). The
// shard records each candidate's smallest failing rank in its own section (0 or
// kHolds when it has none, every row looked at).
struct KeyRepeatsEvidence {
    bool searched = false;                // the search ran to its end
    std::vector<std::string> candidates;  // the columns that may extend the key, in file order
    std::vector<uint64_t> fails_at;       // each candidate's (FurtherColumnSearch::fails_at)
    bool operator==(const KeyRepeatsEvidence&) const = default;
};

// A shard's evidence (diff/key_repeats.h) of one input whose key repeats in the
// shard: `section` is the shard's duplicate section. Errors as check_key_repeats.
Result<KeyRepeatsEvidence> gather_key_repeats_evidence(const std::string& path, const EngineSettings& settings,
                                                       const RowTable& section);

// One shard with a repeated key on the side: its evidence, and how many of its
// duplicate section's rows the merged section keeps.
struct ShardKeyRepeats {
    const KeyRepeatsEvidence* evidence = nullptr;
    uint64_t kept_keys = 0;
};

// The KeyRepeats check_key_repeats gives the whole comparison, from its merged
// counts and duplicate section and the shards with a repeated key on the side
// (their candidates alike). Not searched when a shard's search was not.
KeyRepeats merge_key_repeats(uint64_t repeated_keys, uint64_t repeated_rows, uint64_t file_rows,
                             const RowTable& section, std::span<const ShardKeyRepeats> shards);

}  // namespace quorvex
