// The search for the column that, with a repeated key, identifies every row; when
// the key repeats enough to be told; and the words of the note.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "diff/key_repeats.h"
#include "output/key_repeats_note.h"

namespace quorvex {
namespace {

using Rows = std::vector<std::vector<std::string>>;  // each row: the key, then the candidates

// This holds the search's answer and the number of passes it took, so tests can compare results
// across budgets.
struct Searched {
    std::optional<uint64_t> found;
    int passes = 0;
};

// `goal` EveryColumn: each row's rank is its key's number (keys "0", "1", ...).
Searched search_rows(const Rows& rows, uint64_t candidates, uint64_t budget, uint64_t per_pass,
                     FurtherColumnSearch::Goal goal = FurtherColumnSearch::Goal::FirstColumn,
                     std::vector<uint64_t>* fails_at = nullptr) {
    // Only EveryColumn searches use the key's number as the row's rank; other searches pass 0.
    const bool ranked = goal == FurtherColumnSearch::Goal::EveryColumn;
    FurtherColumnSearch search(candidates, budget, goal);
    Searched out;
    for (;;) {
        // Each pass is next_pass, then begin_pass, the rows, and end_pass. An empty pass means the
        // search has nothing left to test.
        const std::vector<uint64_t> pass = search.next_pass(per_pass);
        if (pass.empty()) break;
        ++out.passes;
        EXPECT_TRUE(search.begin_pass(pass).has_value());
        std::vector<uint64_t> hashes(pass.size());
        for (const auto& row : rows) {
            for (size_t j = 0; j < pass.size(); ++j)
                hashes[j] = std::hash<std::string>{}(row[0] + '\x1f' + row[1 + pass[j]]);
            EXPECT_TRUE(search.add_row(hashes, ranked ? std::stoull(row[0]) : 0).has_value());
            // Once the pass is settled, later rows cannot change its outcome, so feeding stops
            // early.
            if (search.pass_settled()) break;
        }
        search.end_pass();
    }
    out.found = search.found();
    if (fails_at != nullptr) *fails_at = search.fails_at();
    return out;
}

// Many rows under few keys, with the candidates:
//   0: repeats within every key; 1: repeats within the last key only;
//   2 and 3: unique within every key.
Rows many_rows() {
    Rows rows;
    // There are 4 keys with 500 rows each. Candidate 0 (line % 7) repeats under every key;
    // candidate 1 is line/2 only under key 3; candidates 2 and 3 are unique per line.
    for (int key = 0; key < 4; ++key)
        for (int line = 0; line < 500; ++line)
            rows.push_back({std::to_string(key), std::to_string(line % 7), std::to_string(key == 3 ? line / 2 : line),
                            std::to_string(line), "x" + std::to_string(line)});
    return rows;
}

TEST(FurtherColumnSearch, FindsTheFirstColumnInFileOrderThatIdentifiesEveryRow) {
    struct Case {
        std::string name;
        Rows rows;
        std::optional<uint64_t> found;
    };
    // With no rows, nothing fails, so the first candidate holds. The value "a" under keys 1 and 2
    // is two different pairs, so candidate 0 still holds.
    const std::vector<Case> cases = {
        {"the second column", {{"1", "a", "1"}, {"1", "a", "2"}, {"2", "b", "1"}}, 1},
        {"both hold: the first", {{"1", "a", "1"}, {"1", "b", "2"}, {"2", "a", "1"}}, 0},
        {"none holds", {{"1", "a", "1"}, {"1", "a", "2"}, {"1", "b", "1"}}, std::nullopt},
        {"a value repeats under two keys only", {{"1", "a", "x"}, {"2", "a", "x"}, {"1", "b", "x"}}, 0},
        {"no rows", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(search_rows(c.rows, 2, FurtherColumnSearch::kDefaultSlotBudget, 8).found, c.found);
    }
}

TEST(FurtherColumnSearch, ATightBudgetOrFewColumnsAPassGiveTheSameAnswerInMorePasses) {
    const Rows rows = many_rows();
    // With room for all four candidates, one pass finds that candidates 0 and 1 fail and 2 is the
    // first that holds.
    const Searched roomy = search_rows(rows, 4, FurtherColumnSearch::kDefaultSlotBudget, 8);
    EXPECT_EQ(roomy.found, 2u);
    EXPECT_EQ(roomy.passes, 1);
    // Room for about one table of 2,000 hashes: the later candidates are left
    // for a later pass, the first is never dropped.
    const Searched tight = search_rows(rows, 4, 4096 + 2048, 8);
    EXPECT_EQ(tight.found, 2u);
    EXPECT_GT(tight.passes, 1);
    // With one candidate a pass, candidates 0, 1 and 2 are tried in turn and the search ends at 2,
    // so candidate 3 never needs a pass.
    const Searched one_at_a_time = search_rows(rows, 4, FurtherColumnSearch::kDefaultSlotBudget, 1);
    EXPECT_EQ(one_at_a_time.found, 2u);
    EXPECT_EQ(one_at_a_time.passes, 3);
}

// A shard's search: every candidate's smallest failing rank, however the rows
// fall into passes and whichever rows come first.
TEST(FurtherColumnSearch, EveryColumnGivesEachCandidatesSmallestFailingRank) {
    constexpr uint64_t holds = FurtherColumnSearch::kHolds;
    // Candidate 0 fails under key 0 and candidate 1 only under key 3, while kHolds marks the two
    // candidates that never fail.
    const std::vector<uint64_t> want = {0, 3, holds, holds};
    Rows rows = many_rows();
    for (const bool reversed : {false, true}) {
        for (const auto& [budget, per_pass] : {std::pair<uint64_t, uint64_t>{FurtherColumnSearch::kDefaultSlotBudget, 8},
                                               {4096 + 2048, 8},
                                               {FurtherColumnSearch::kDefaultSlotBudget, 1}}) {
            SCOPED_TRACE(std::to_string(budget) + " slots, " + std::to_string(per_pass) + " a pass" +
                         (reversed ? ", rows reversed" : ""));
            std::vector<uint64_t> fails_at;
            search_rows(rows, 4, budget, per_pass, FurtherColumnSearch::Goal::EveryColumn, &fails_at);
            EXPECT_EQ(fails_at, want);
        }
        // The second time round, the rows come in reverse order, which shows the ranks do not
        // depend on row order.
        std::reverse(rows.begin(), rows.end());
    }
    // Column 1 repeats under keys 3 and then 1: the smaller rank stands.
    Rows two = {{"3", "a"}, {"3", "a"}, {"1", "b"}, {"1", "b"}, {"0", "c"}, {"2", "d"}};
    std::vector<uint64_t> fails_at;
    search_rows(two, 1, FurtherColumnSearch::kDefaultSlotBudget, 8, FurtherColumnSearch::Goal::EveryColumn,
                &fails_at);
    EXPECT_EQ(fails_at, std::vector<uint64_t>{1});
}

// The merge of the shards' evidence: a column holds unless a shard saw it fail
// at a key the merged section keeps of that shard's; every row counts when the
// section lists none.
TEST(KeyRepeatsMerge, TakesTheFirstColumnThatFailsAtNoKeptKeyOfAnyShard) {
    constexpr uint64_t holds = FurtherColumnSearch::kHolds;
    const std::vector<std::string> names = {"x", "y", "z"};
    // Each piece of evidence lists, per column, the smallest rank at which that column failed; in
    // the first shard, x fails at 0, y at 2, and z holds.
    const KeyRepeatsEvidence first{true, names, {0, 2, holds}};
    const KeyRepeatsEvidence second{true, names, {holds, 0, 1}};
    const KeyRepeatsEvidence failed{false, {}, {}};
    RowTable listed;
    listed.rows.resize(3);
    RowTable cut = listed;
    cut.truncated = true;
    const RowTable none;
    struct Case {
        std::string name;
        std::vector<ShardKeyRepeats> shards;
        const RowTable* section;
        std::optional<std::string> found;
        uint64_t checked_keys;
        bool searched;
    };
    // With a listed section, a failure counts only when its rank is below the shard's number. For
    // example, first's y at rank 2 counts with 3 but not with 2. With an empty section every
    // failure counts. checked_keys is the section's 3 rows only when it is truncated, and any
    // shard whose evidence is unfinished leaves the search not done.
    const std::vector<Case> cases = {
        {"x and y fail at the first shard's kept keys", {{&first, 3}, {&second, 0}}, &listed, "z", 0, true},
        {"y fails past the first shard's kept keys", {{&first, 2}, {&second, 0}}, &cut, "y", 3, true},
        {"y fails in the second shard's first key", {{&first, 2}, {&second, 1}}, &cut, "z", 3, true},
        {"z fails at the second shard's second key", {{&first, 3}, {&second, 2}}, &listed, std::nullopt, 0, true},
        {"no section: every failure counts", {{&first, 0}, {&second, 0}}, &none, std::nullopt, 0, true},
        {"one shard only", {{&second, 0}}, &none, "x", 0, true},
        {"a shard's search did not end", {{&first, 1}, {&failed, 0}}, &listed, std::nullopt, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The three leading numbers pass through unchanged into the result.
        const KeyRepeats got = merge_key_repeats(5, 50, 60, *c.section, c.shards);
        EXPECT_EQ(got, (KeyRepeats{5, 50, 60, c.found, c.checked_keys, c.searched}));
    }
}

TEST(KeyRepeatsNote, IsDueFromTwentyRowsThatAreOnePercent) {
    struct Case {
        uint64_t file_rows;
        uint64_t repeated_rows;
        bool due;
    };
    // A note is due when at least 20 rows are under repeated keys and they make up at least 1% of
    // the file. For example, 20 of 2,000 is exactly 1% and is due, 20 of 2,001 is not, and
    // 1,000,000 rows need 10,000.
    const std::vector<Case> cases = {
        {10, 2, false},
        {19, 19, false},
        {20, 20, true},
        {2000, 20, true},
        {2001, 20, false},
        {999'900, 9'999, true},
        {1'000'000, 9'999, false},
        {10'000'000, 20'000, false},
        {10'000'000, 100'000, true},
        {0, 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(key_repeats_call_for_note(c.file_rows, c.repeated_rows), c.due)
            << c.file_rows << " rows, " << c.repeated_rows << " under repeated keys";
}

TEST(KeyRepeatsNote, Words) {
    const std::vector<std::string> key = {"order_id"};
    // 5,678 of 47,000 rows is 12%. 10,000 of 2,000,000 (0.5%) shows as "under 1%". A single key is
    // written "1 key", and checked_keys of 50,000 narrows the last sentence to the most repeated
    // keys.
    EXPECT_EQ(format_key_repeats_note("A", key, KeyRepeats{1234, 5678, 47000, "line_no", 0, true}),
              "note: A: order_id repeats: 1,234 keys on 5,678 rows (12% of the file's rows); only the first row of "
              "each is compared. order_id,line_no identifies every row.\n");
    EXPECT_EQ(
        format_key_repeats_note("B", {"region", "order_id"}, KeyRepeats{1, 10'000, 2'000'000, std::nullopt, 0, true}),
        "note: B: region,order_id repeats: 1 key on 10,000 rows (under 1% of the file's rows); only the first "
        "row of each is compared. No single further column identifies every row.\n");
    EXPECT_EQ(format_key_repeats_note("A", key, KeyRepeats{60'000, 120'000, 120'000, "line_no", 50'000, true}),
              "note: A: order_id repeats: 60,000 keys on 120,000 rows (100% of the file's rows); only the first row "
              "of each is compared. order_id,line_no identifies every row of the 50,000 most repeated keys.\n");
    // When the search did not finish, the note ends after the comparison sentence and names no
    // further column.
    EXPECT_EQ(format_key_repeats_note("A", key, KeyRepeats{3, 30, 30, std::nullopt, 0, false}),
              "note: A: order_id repeats: 3 keys on 30 rows (100% of the file's rows); only the first row of each is "
              "compared.\n");
}

}  // namespace
}  // namespace quorvex
