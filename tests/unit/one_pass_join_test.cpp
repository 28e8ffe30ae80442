// The one-pass join against the two-pass join of the same files, and its pieces:
// the prefetch, the raw-row stores and the run capture, the cross-check helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <string>
#include <vector>

#include "diff/column_plan.h"
#include "engine/turbo/key_index.h"
#include "engine/turbo/one_pass_join.h"
#include "engine/turbo/raw_rows.h"
#include "engine/turbo/row_join.h"
#include "engine/turbo/turbo_engine.h"
#include "temp_dir.h"
#include "turbo_index_util.h"

using namespace quorvex;

namespace {

using T = std::optional<std::string>;

EngineSettings settings_for(std::vector<std::string> key, uint64_t threads, uint64_t max_rows, bool keep_rows = true) {
    EngineSettings s;
    s.key = std::move(key);
    s.threads = threads;
    s.max_rows = max_rows;
    s.keep_rows = keep_rows;
    s.memory_budget = UINT64_MAX;
    return s;
}

// The engine along its two-pass path (the budget covers any input).
EngineResult two_pass(const std::string& a, const std::string& b, const EngineSettings& s) {
    auto r = run_turbo_engine(a, b, s);
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    return r ? std::move(*r) : EngineResult{};
}

Result<EngineResult> one_pass(const std::string& a, const std::string& b, const EngineSettings& s) {
    auto input_a = TRY(open_input(a, std::nullopt));
    auto input_b = TRY(open_input(b, std::nullopt));
    auto columns = TRY(resolve_column_plan(input_column_names(input_a), input_column_names(input_b), s));
    std::vector<std::string> wanted = s.key;
    wanted.insert(wanted.end(), columns.compared.begin(), columns.compared.end());
    const uint64_t a_cols = input_column_names(input_a).size(), b_cols = input_column_names(input_b).size();
    const NotComparedList not_compared =
        list_not_compared_columns(input_column_names(input_a), input_column_names(input_b), s.key, columns.compared);
    return run_one_pass_join(
        OnePassInputs{std::move(input_a), std::move(input_b), columns, a_cols, b_cols, wanted, wanted, not_compared},
        s);
}

void expect_same_result(const EngineResult& joined, const EngineResult& plain) {
    EXPECT_EQ(joined.contract, plain.contract);
    EXPECT_EQ(joined.counts, plain.counts);
    EXPECT_EQ(joined.columns, plain.columns);
    EXPECT_EQ(joined.changed, plain.changed);
    EXPECT_EQ(joined.added, plain.added);
    EXPECT_EQ(joined.removed, plain.removed);
    EXPECT_EQ(joined.dup_a, plain.dup_a);
    EXPECT_EQ(joined.dup_b, plain.dup_b);
}

void expect_one_pass_agrees(const std::string& a, const std::string& b, const EngineSettings& s) {
    EngineResult plain = two_pass(a, b, s);
    auto joined = one_pass(a, b, s);
    ASSERT_TRUE(joined) << joined.error().message;
    expect_same_result(*joined, plain);
}

std::string csv_cell(const std::string& v) {
    if (v.find_first_of(",\"\n") == std::string::npos) return v;
    std::string out = "\"";
    for (char c : v) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

const std::vector<std::string> kValues = {"",           "a",          "b",   "x,y",
                                          "say \"hi\"", "two\nlines", "Zoë", "\xC3\x89t\xC3\xA9",
                                          "1.0",        "1",          "  ",  "long value number one"};

// A random pair: keys repeated in A and in B, B in another order with rows
// removed, changed and added, sometimes an unwanted column between the wanted ones
// and a header order that differs between the sides.
struct RandomPair {
    std::string a, b;
};
RandomPair random_pair(std::mt19937_64& rng, size_t rows, size_t key_range) {
    const bool gap = rng() % 2 == 0;
    const bool reorder = rng() % 4 == 0;
    auto header = [&](bool side_b) {
        if (side_b && reorder) return std::string("v2,id,v1\n");
        return gap ? std::string("id,skip,v1,v2\n") : std::string("id,v1,v2\n");
    };
    struct Row {
        std::string id, v1, v2;
    };
    std::vector<Row> a_rows;
    for (size_t i = 0; i < rows; ++i)
        a_rows.push_back({"k" + std::to_string(rng() % key_range), kValues[rng() % kValues.size()],
                          kValues[rng() % kValues.size()]});
    std::vector<Row> b_rows;
    for (const Row& r : a_rows) {
        if (rng() % 7 == 0) continue;
        Row c = r;
        if (rng() % 5 == 0) c.v1 = kValues[rng() % kValues.size()];
        b_rows.push_back(c);
        if (rng() % 20 == 0) b_rows.push_back(c);
    }
    for (size_t i = rng() % (rows / 10 + 2); i > 0; --i)
        b_rows.push_back({"n" + std::to_string(rng() % key_range), kValues[rng() % kValues.size()], "z"});
    std::shuffle(b_rows.begin(), b_rows.end(), rng);
    RandomPair out{header(false), header(true)};
    for (const Row& r : a_rows) {
        out.a += csv_cell(r.id) + (gap ? ",s" : "") + "," + csv_cell(r.v1) + "," + csv_cell(r.v2) + "\n";
    }
    for (const Row& r : b_rows) {
        if (reorder)
            out.b += csv_cell(r.v2) + "," + csv_cell(r.id) + "," + csv_cell(r.v1) + "\n";
        else
            out.b += csv_cell(r.id) + (gap ? ",t" : "") + "," + csv_cell(r.v1) + "," + csv_cell(r.v2) + "\n";
    }
    return out;
}

// Small random pairs: every count, statistic and section equals the two-pass
// join's, for any thread count, row cap and with or without report rows.
TEST(OnePassJoin, AgreesWithTheTwoPassJoinOnRandomPairs) {
    std::mt19937_64 rng(4242);
    for (int round = 0; round < 120; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        RandomPair pair = random_pair(rng, rng() % 40, 3 + rng() % 30);
        TempDir dir;
        const std::string a = dir.write("a.csv", pair.a), b = dir.write("b.csv", pair.b);
        EngineSettings s = settings_for({"id"}, 1 + rng() % 8, rng() % 2 ? 1 + rng() % 4 : 50000, rng() % 5 != 0);
        expect_one_pass_agrees(a, b, s);
        if (testing::Test::HasFailure()) {
            ADD_FAILURE() << "A:\n" << pair.a << "\nB:\n" << pair.b;
            return;
        }
    }
}

// Inputs of several chunks, with quoted line breaks all over: the sweep's chunks
// (and its quote-aware retry) give the counts and rows of the two-pass join, also
// where repeated keys took the places of a chunk's capped row lists.
TEST(OnePassJoin, AgreesAcrossChunksAndCappedLists) {
    std::mt19937_64 rng(99);
    std::string a = "id,note,v\n", b = "id,note,v\n";
    std::vector<std::string> b_rows;
    const int rows = 80000;
    for (int i = 0; i < rows; ++i) {
        const std::string id = "key" + std::to_string(i);
        const std::string note = i % 40 == 0 ? "\"multi\nline, \"\"quoted\"\"\""
                                             : "a longer note that fills the row number " + std::to_string(i * 7);
        a += id + "," + note + "," + std::to_string(i % 13) + "\n";
        // The middle of A repeats a removed and a changed key five times each.
        if (i == rows / 2)
            for (int r = 0; r < 5; ++r) a += "key5,gone,1\nkey6,note 42," + std::to_string(r) + "\n";
        if (i == 5 || (i > rows / 2 && i % 997 == 0)) continue;  // removed
        std::string v = std::to_string(i % 13);
        if (i == 6 || (i > rows / 2 && i % 1009 == 0)) v = "changed";
        b_rows.push_back(id + "," + note + "," + v + "\n");
    }
    for (int i = 0; i < 50; ++i) b_rows.push_back("added" + std::to_string(i) + ",n,1\n");
    std::shuffle(b_rows.begin(), b_rows.end(), rng);
    for (const auto& r : b_rows) b += r;
    TempDir dir;
    const std::string pa = dir.write("a.csv", a), pb = dir.write("b.csv", b);
    ASSERT_GT(a.size(), kMinSplitBytes);
    for (uint64_t threads : {1, 3, 8}) {
        for (uint64_t cap : {1, 2, 1000}) {
            SCOPED_TRACE("threads " + std::to_string(threads) + ", max_rows " + std::to_string(cap));
            expect_one_pass_agrees(pa, pb, settings_for({"id"}, threads, cap));
        }
    }
    auto joined = one_pass(pa, pb, settings_for({"id"}, 8, 2));
    ASSERT_TRUE(joined);
    EXPECT_TRUE(joined->removed.truncated);
    EXPECT_TRUE(joined->changed.truncated);
    EXPECT_EQ(joined->removed.rows.size(), 2u);
    EXPECT_EQ(joined->counts.a_dup_keys, 2u);
}

// A key on three rows of A counts once, through its first row; its later rows
// appear in no list.
TEST(OnePassJoin, RepeatedKeysCountThroughTheirFirstRow) {
    TempDir dir;
    const std::string a = dir.write("a.csv", "id,v\nk1,x\nk2,y\nk1,q\nk3,z\nk1,r\nk9,w\n");
    const std::string b = dir.write("b.csv", "id,v\nk3,Z\nk1,x\nk2,y\n");
    auto joined = one_pass(a, b, settings_for({"id"}, 2, 50000));
    ASSERT_TRUE(joined) << joined.error().message;
    EXPECT_EQ(joined->counts.matched, 3u);
    EXPECT_EQ(joined->counts.changed, 1u);
    EXPECT_EQ(joined->counts.removed, 1u);
    EXPECT_EQ(joined->counts.a_dup_rows, 3u);
    ASSERT_EQ(joined->changed.rows.size(), 1u);
    EXPECT_EQ(joined->changed.rows[0][0], ReportCell::text(T("k3")));
    ASSERT_EQ(joined->removed.rows.size(), 1u);
    EXPECT_EQ(joined->removed.rows[0][0], ReportCell::text(T("k9")));
    expect_one_pass_agrees(a, b, settings_for({"id"}, 2, 50000));
}

// Rows copied without a line end of their own (the last rows of the files) read
// back exactly, wherever they lie among the copies.
TEST(OnePassJoin, CopiedLastRowsWithoutLineEndReadBackExactly) {
    TempDir dir;
    const std::string a = dir.write("a.csv", "id,v\nk1,x\nk2,y\nk3,z");
    const std::string b = dir.write("b.csv", "id,v\nk3,w\nk1,X");
    auto joined = one_pass(a, b, settings_for({"id"}, 2, 50000));
    ASSERT_TRUE(joined) << joined.error().message;
    ASSERT_EQ(joined->changed.rows.size(), 2u);
    const auto& first = joined->changed.rows[0].end()[-2].as_changes();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].a, T("x"));
    EXPECT_EQ(first[0].b, T("X"));
    const auto& last = joined->changed.rows[1].end()[-2].as_changes();
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0].a, T("z"));
    EXPECT_EQ(last[0].b, T("w"));
    expect_one_pass_agrees(a, b, settings_for({"id"}, 2, 50000));
}

TEST(OnePassJoin, EmptyBRemovesEveryKeyOfA) {
    TempDir dir;
    const std::string a = dir.write("a.csv", "id,v\nk1,x\nk2,y\nk1,z\n");
    const std::string b = dir.write("b.csv", "id,v\n");
    auto joined = one_pass(a, b, settings_for({"id"}, 4, 50000));
    ASSERT_TRUE(joined) << joined.error().message;
    EXPECT_EQ(joined->counts.removed, 2u);
    EXPECT_EQ(joined->counts.matched, 0u);
    expect_one_pass_agrees(a, b, settings_for({"id"}, 4, 50000));
}

// NDJSON on either side, and a Parquet-like laid-out side (decoded cells) as A.
TEST(OnePassJoin, AgreesOnNdjsonSides) {
    TempDir dir;
    const std::string a =
        dir.write("a.ndjson", "{\"id\":\"1\",\"v\":\"a\"}\n{\"id\":\"2\",\"v\":\"b\"}\n{\"v\":\"c\",\"id\":\"3\"}\n");
    const std::string b = dir.write("b.csv", "id,v\n3,c\n2,B\n4,d\n");
    expect_one_pass_agrees(a, b, settings_for({"id"}, 2, 50000));
    expect_one_pass_agrees(b, a, settings_for({"id"}, 2, 1));
}

// ---------------------------------------------------------------------------
// The prefetch.

LoadedSide text_side_of(const std::string& text) { return testing_util::load_text_side(text, {"id"}, 1); }

// How much of A is touched per row of B is tuning; that pages are touched once B's
// rows are counted, never past A's end, and none once stopped, is the promise.
TEST(OnePassPrefetch, TouchesPagesOfAOnceBIsCountedUntilStopped) {
    std::string text = "id\n" + std::string(1 << 20, 'x');
    LoadedSide side = text_side_of(text);
    const uint64_t pages_of_a = (text.size() + 4095) / 4096;
    std::atomic<bool> stop{false};
    for (uint64_t rows : {uint64_t{4096}, uint64_t{1} << 30}) {
        SCOPED_TRACE(rows);
        RowCountChannel channel;
        channel.send(rows);
        const uint64_t touched = prefetch_mapped_input(channel, side, stop, 4);
        EXPECT_GT(touched, 0u);
        EXPECT_LE(touched, pages_of_a);
    }
    {
        RowCountChannel channel;
        channel.send(0);  // B without rows: no page of A
        EXPECT_EQ(prefetch_mapped_input(channel, side, stop, 4), 0u);
    }
    {
        RowCountChannel channel;
        channel.close();  // closed without a count
        EXPECT_EQ(prefetch_mapped_input(channel, side, stop, 4), 0u);
    }
    stop = true;
    {
        RowCountChannel channel;
        channel.send(4096);
        EXPECT_EQ(prefetch_mapped_input(channel, side, stop, 4), 0u);
    }
    EXPECT_EQ(touch_pages_until_stopped(stop, text.data(), 0, text.size()), 0u);
    std::atomic<bool> go{false};
    EXPECT_EQ(touch_pages_until_stopped(go, text.data(), 0, 4097), 2u);
}

// ---------------------------------------------------------------------------
// Raw-row stores and the run capture.

TEST(RawRows, StoreKeepsRowsBackToBackWithTheirPlaces) {
    RawRowStore store;
    bool capture = true;
    capture_raw_row(capture, store, 7, "k7,a\n", 10);
    capture_raw_row(capture, store, 3, "k3,b", 10);
    capture_raw_row(capture, store, 9, "k9,\"c\nd\"\n", 10);
    EXPECT_TRUE(capture);
    EXPECT_EQ(store.bytes, "k7,a\nk3,bk9,\"c\nd\"\n");
    ASSERT_EQ(store.index.size(), 3u);
    EXPECT_EQ(store.index[1].row, 3u);
    EXPECT_EQ(store.index[1].offset, 5u);
    EXPECT_EQ(store.index[1].length, 4u);
    capture = false;
    capture_raw_row(capture, store, 11, "k11\n", 10);
    EXPECT_EQ(store.index.size(), 3u);

    CapturedRows set;
    ASSERT_TRUE(set.add_chunk(RowSide::A, store, EscapeMode::Csv));
    RawRowStore later;
    capture = true;
    capture_raw_row(capture, later, 3, "k3,other\n", 10);
    ASSERT_TRUE(set.add_chunk(RowSide::A, later, EscapeMode::Csv));
    LoadedSide side = testing_util::load_text_side("id,v\n", {"id", "v"}, 1);
    std::vector<FieldHandle> cells(2, kNullHandle);
    // The first capture wins, and a row is read only up to its own end.
    const InputSlab* slab = find_captured_row(set, side, RowSide::A, 3, cells);
    ASSERT_NE(slab, nullptr);
    EXPECT_EQ(field_handle_to_string(*slab, cells[1]), "b");
    slab = find_captured_row(set, side, RowSide::A, 9, cells);
    ASSERT_NE(slab, nullptr);
    EXPECT_EQ(field_handle_to_string(*slab, cells[1]), "c\nd");
    EXPECT_EQ(find_captured_row(set, side, RowSide::A, 11, cells), nullptr);
    EXPECT_EQ(find_captured_row(set, side, RowSide::B, 3, cells), nullptr);
    EngineSettings s = settings_for({"id"}, 1, 10);
    auto texts = build_text_row_from_capture(set, side, RowSide::A, 7, s);
    ASSERT_TRUE(texts && *texts);
    EXPECT_EQ(**texts, (TextRow{T("k7"), T("a")}));
    auto none = build_text_row_from_capture(set, side, RowSide::A, 8, s);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
}

// The run capture takes the B rows strictly between two matched rows when 1 to 7
// rows lie between them, until it has taken max_rows + 1 rows.
TEST(RawRows, RunCaptureTakesTheShortGapsBetweenMatches) {
    std::string text = "id,v\n";
    for (int i = 0; i < 40; ++i) text += "b" + std::to_string(i) + ",x\n";
    EngineSettings s = settings_for({"id"}, 1, 7);
    LoadedSide side = testing_util::load_text_side(text, {"id", "v"}, 1);
    auto index = build_key_index(side, 1, s, 1, "B ");
    ASSERT_TRUE(index);
    ComparePlan plan;
    plan.side_b = &side;
    plan.index_b = &*index;
    plan.row_cap = 7;
    JoinTally tally = new_join_tally(1);
    tally.capture = true;
    auto rows_taken = [&] {
        std::vector<uint32_t> rows;
        for (const auto& e : tally.captured_b.index) rows.push_back(e.row);
        return rows;
    };
    copy_raw_row_run(plan, tally, 0);  // the first match: nothing before it
    EXPECT_TRUE(rows_taken().empty());
    copy_raw_row_run(plan, tally, 3);   // rows 1 and 2
    copy_raw_row_run(plan, tally, 4);   // next to the last: nothing
    copy_raw_row_run(plan, tally, 13);  // 8 rows between: too far
    copy_raw_row_run(plan, tally, 2);   // backwards: nothing
    EXPECT_EQ(rows_taken(), (std::vector<uint32_t>{1, 2}));
    copy_raw_row_run(plan, tally, 10);  // rows 3 to 9, until 8 rows are taken
    EXPECT_EQ(rows_taken(), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(tally.captured_b_count, 8u);
    EXPECT_EQ(tally.captured_b.bytes.substr(0, 10), "b1,x\nb2,x\n");
}

// ---------------------------------------------------------------------------
// The cross-check's comparison of column counts.

TEST(OnePassCrossCheck, ColumnCountsCompareColumnByColumn) {
    const std::vector<ColumnStats> stats{{"v", 3, 1, 0}, {"w", 0, 0, 2}};
    JoinTally total = new_join_tally(2);
    total.column_changed = {3, 0};
    total.column_blanked = {1, 0};
    total.column_filled = {0, 2};
    EXPECT_FALSE(column_counts_disagree(0, 2, total, stats));
    total.column_filled[1] = 1;
    EXPECT_TRUE(column_counts_disagree(0, 2, total, stats));
    EXPECT_FALSE(column_counts_disagree(0, 1, total, stats));
}

}  // namespace
