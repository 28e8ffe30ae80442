/*
 * Tests the parallel sweep, which splits one side's input into chunks, finds each row start and
 * hashes each row's key, and checks it against a plain serial walk of the same text.
 * split_range_evenly, count_quotes_in_chunk and split_text_into_row_chunks place the chunk bounds.
 * sweep_side runs the chunks and reports in attempts how many tries it took; the cases show extra
 * attempts for quoted line breaks and for multi-line NDJSON. Laid-out (columnar) sides, the
 * refusal of oversized fields, joining of per-chunk arrays, and a JoinSink that is handed each
 * accepted row are covered as well.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/phase_timer.h"
#include "engine/turbo/key_hash.h"
#include "engine/turbo/sweep.h"
#include "turbo_index_util.h"

using namespace quorvex;
using namespace quorvex::testing_util;

namespace {

// These are the columns loaded for every generated CSV. Every settings object used here keys on
// id.
const std::vector<std::string> kWanted{"id", "name", "note", "extra"};

// Runs sweep_side with the given thread count and key width k. On an error it fails the test and
// returns empty rows, so the caller's later checks still run. The timer's "A " prefix opens the
// phase line that the sweep prints.
SweptRows sweep(const LoadedSide& side, uint64_t threads, uint64_t k = 1,
                const EngineSettings& settings = settings_with_key({"id"})) {
    PhaseTimer timer("A ");
    auto rows = sweep_side(side, k, settings, threads, timer);
    EXPECT_TRUE(rows) << (rows ? "" : rows.error().message);
    return rows ? std::move(*rows) : SweptRows{};
}

// Row starts and key hashes the plain way: one row after another from the first.
std::pair<std::vector<uint64_t>, std::vector<uint64_t>> reference_rows(const LoadedSide& loaded, uint64_t k,
                                                                       const EngineSettings& settings) {
    const auto& side = std::get<TextSide>(loaded);
    const char* text = side.slab.data();
    const uint64_t len = side.slab.size();
    std::vector<uint64_t> offsets, hashes;
    // At least one handle slot is allocated even when k is zero, so parse_row_fields always has a
    // buffer to write into, while hash_row_key is still given k itself.
    std::vector<FieldHandle> keys(std::max<uint64_t>(k, 1), kNullHandle);
    for (uint64_t p = side.data_offset;;) {
        // Blank lines are skipped before each row so that they never count as rows, the same rule
        // the sweep uses. Reaching len ends the walk.
        p = skip_blank_lines(side.slab.mode(), text, len, p, len);
        if (p >= len) break;
        // The key-only layout reads just the key fields but still returns where the next row
        // starts. That next offset becomes the following iteration's start.
        uint64_t next = parse_row_fields(side.key_only, text, len, p, len, keys.data(), keys.size());
        offsets.push_back(p);
        hashes.push_back(hash_row_key(side.slab, keys, k, settings.rules));
        p = next;
    }
    return {offsets, hashes};
}

// Each inner bound is from + (to - from) * i / parts, with the product formed before dividing. For
// 10..110 in 4 parts, 100 * 1 / 4 = 25 gives 35, then 60 and 85. For 0..10 in 3 parts, 10 / 3 = 3
// and 20 / 3 = 6. A single part gives no inner bounds. The range of UINT64_MAX - 1 still yields
// exactly half, so the product must be formed without 64-bit overflow.
TEST(Sweep, SplitRangeEvenlyTakesTheProductBeforeDividing) {
    EXPECT_EQ(split_range_evenly(10, 110, 4), (std::vector<uint64_t>{35, 60, 85}));
    EXPECT_EQ(split_range_evenly(0, 10, 3), (std::vector<uint64_t>{3, 6}));
    EXPECT_TRUE(split_range_evenly(0, 10, 1).empty());
    const uint64_t big = UINT64_MAX - 1;
    EXPECT_EQ(split_range_evenly(0, big, 2), (std::vector<uint64_t>{big / 2}));
}

// Chunk i spans from entries[i] to entries[i+1], and the last entry is clamped to the text length.
// The quotes sit at bytes 1, 3, 4, 6, 7 and 8. So [0,3) holds one quote, [3,7) holds three, and
// [7,10) holds two.
TEST(Sweep, CountsQuotesBetweenEntries) {
    std::string text = "a\"b\"\"c\"\"\"d";
    std::vector<uint64_t> entries{0, 3, 7, 100};
    EXPECT_EQ(count_quotes_in_chunk(text.data(), text.size(), entries, 0), 1u);
    EXPECT_EQ(count_quotes_in_chunk(text.data(), text.size(), entries, 1), 3u);
    EXPECT_EQ(count_quotes_in_chunk(text.data(), text.size(), entries, 2), 2u);
}

// kMinSplitBytes is the smallest region that may be split. Below it the region stays one chunk
// even with 8 threads, and a single thread never splits, whatever the size.
TEST(Sweep, SmallRegionsAndSingleThreadsAreOneChunk) {
    std::string text(kMinSplitBytes + 10, 'x');
    // An LF every hundred bytes keeps a row start close to each candidate bound.
    for (size_t i = 99; i < text.size(); i += 100) text[i] = '\n';
    // 4,194,303 data bytes: one chunk whatever the thread count.
    auto one = split_text_into_row_chunks(text.data(), 11, text.size(), 8, false);
    ASSERT_TRUE(one);
    EXPECT_EQ(*one, (std::vector<uint64_t>{11, text.size()}));
    auto single = split_text_into_row_chunks(text.data(), 0, text.size(), 1, true);
    EXPECT_EQ(*single, (std::vector<uint64_t>{0, text.size()}));
    // 4,194,304 bytes with 4 threads: four chunks, each inner bound right after an LF.
    auto four = split_text_into_row_chunks(text.data(), 10, text.size(), 4, false);
    ASSERT_TRUE(four);
    ASSERT_EQ(four->size(), 5u);
    // Each inner bound must sit right after an LF, which is where a row starts in this text.
    for (size_t i = 1; i + 1 < four->size(); ++i) EXPECT_EQ(text[(*four)[i] - 1], '\n');
}

TEST(Sweep, CandidatesAtTheEndOrInOneRowCollapse) {
    // Only one LF, at the very end: every candidate moves to the end and is dropped.
    std::string text(kMinSplitBytes * 2, 'x');
    text.back() = '\n';
    auto bounds = split_text_into_row_chunks(text.data(), 0, text.size(), 4, false);
    EXPECT_EQ(*bounds, (std::vector<uint64_t>{0, text.size()}));
    // One LF in the middle: the candidates before it all land on one bound.
    text[text.size() * 3 / 4] = '\n';
    // Each candidate that lies at or before the new LF advances to the byte just after it, so they
    // merge into a single bound at three quarters plus one. The candidates past it still run to
    // the end and are dropped.
    bounds = split_text_into_row_chunks(text.data(), 0, text.size(), 4, false);
    EXPECT_EQ(*bounds, (std::vector<uint64_t>{0, text.size() * 3 / 4 + 1, text.size()}));
}

// The generated CSV has quoted fields that contain line breaks. Bounds placed merely after an LF
// (last argument false) land inside such a field at least once. Quote-aware bounds (true) must
// land only on row starts found by the serial walk, or on the text end.
TEST(Sweep, QuoteAwareBoundsSkipQuotedLineBreaks) {
    std::string csv = make_csv({.bytes = kMinSplitBytes * 2, .quoted_breaks = true});
    LoadedSide side = load_text_side(csv, kWanted, 1);
    uint64_t start = std::get<TextSide>(side).data_offset;
    auto plain = split_text_into_row_chunks(csv.data(), start, csv.size(), 8, false);
    auto aware = split_text_into_row_chunks(csv.data(), start, csv.size(), 8, true);
    auto ref = reference_rows(side, 1, settings_with_key({"id"}));
    // A bound counts as a row start if the serial walk found a row there or it is the text end.
    // The reference offsets ascend, as binary_search requires.
    auto is_row_start = [&](uint64_t b) {
        return b == csv.size() || std::binary_search(ref.first.begin(), ref.first.end(), b);
    };
    bool plain_all_rows = true;
    for (uint64_t b : *plain) plain_all_rows = plain_all_rows && is_row_start(b);
    EXPECT_FALSE(plain_all_rows);
    for (uint64_t b : *aware) EXPECT_TRUE(is_row_start(b)) << b;
}

// Compares the swept offsets and hashes with the serial walk for 1, 2, 3 and 8 threads on four CSV
// shapes. attempts_with_8 is how many tries the sweep takes with 8 threads: 1 when bounds after an
// LF hold, 2 when quoted breaks force quote-aware bounds, and 3 when those fail too.
TEST(Sweep, RowsAreTheSameForEveryThreadCount) {
    struct Case {
        const char* name;
        CsvShape shape;
        uint64_t attempts_with_8;
    };
    const Case cases[] = {
        {"plain", {.bytes = kMinSplitBytes + 500000, .dup_every = 50}, 1},
        {"quoted line breaks", {.bytes = kMinSplitBytes + 500000, .quoted_breaks = true}, 2},
        // Stray quotes in unquoted fields throw the quote parity off: the quote-aware
        // bounds are checked too and the sweep falls back to one chunk.
        {"stray quotes", {.bytes = kMinSplitBytes + 500000, .quoted_breaks = true, .stray_quotes = true}, 3},
        {"stray quotes only", {.bytes = kMinSplitBytes + 500000, .stray_quotes = true}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string csv = make_csv(c.shape);
        LoadedSide side = load_text_side(csv, kWanted, 1);
        auto ref = reference_rows(side, 1, settings_with_key({"id"}));
        for (uint64_t threads : {1, 2, 3, 8}) {
            SweptRows rows = sweep(side, threads);
            EXPECT_EQ(rows.offsets.size(), ref.first.size()) << threads << " threads";
            // Reports only the first differing row, so that one misplaced bound does not flood the
            // output. The full vector comparisons follow.
            for (size_t i = 0; i < std::min(rows.offsets.size(), ref.first.size()); ++i)
                if (rows.offsets[i] != ref.first[i]) {
                    ADD_FAILURE() << "row " << i << " at " << rows.offsets[i] << " vs " << ref.first[i];
                    break;
                }
            EXPECT_EQ(std_vec(rows.offsets), ref.first) << threads << " threads";
            EXPECT_EQ(std_vec(rows.hashes), ref.second) << threads << " threads";
            // One thread means one chunk, so there is never a retry.
            if (threads == 1) {
                EXPECT_EQ(rows.attempts, 1u);
            }
            if (threads == 8) {
                EXPECT_EQ(rows.attempts, c.attempts_with_8);
            }
        }
    }
}

// NDJSON objects spread over several lines put bounds placed after an LF inside a row. With more
// than one thread the sweep therefore needs a second attempt, and its rows must still match the
// serial walk.
TEST(Sweep, NdjsonValuesOverSeveralLinesFallBackToOneChunk) {
    std::string json;
    for (uint64_t i = 0; json.size() < kMinSplitBytes + 100000; ++i)
        json += "{\"id\": " + std::to_string(i) + ",\n  \"name\": \"n" + std::to_string(i % 7) + "\"\n}\n";
    LoadedSide side = load_text_side(json, {"id", "name"}, 1);
    auto ref = reference_rows(side, 1, settings_with_key({"id"}));
    for (uint64_t threads : {1, 3, 8}) {
        SweptRows rows = sweep(side, threads);
        EXPECT_EQ(std_vec(rows.offsets), ref.first);
        EXPECT_EQ(std_vec(rows.hashes), ref.second);
        EXPECT_EQ(rows.attempts, threads == 1 ? 1u : 2u);
    }
    // And one row per line splits fine.
    std::string lines;
    for (uint64_t i = 0; lines.size() < kMinSplitBytes + 100000; ++i)
        lines += "{\"id\":" + std::to_string(i) + ",\"name\":\"n\"}\n   \n";
    LoadedSide flat = load_text_side(lines, {"id", "name"}, 1);
    auto flat_ref = reference_rows(flat, 1, settings_with_key({"id"}));
    SweptRows rows = sweep(flat, 8);
    EXPECT_EQ(std_vec(rows.offsets), flat_ref.first);
    EXPECT_EQ(rows.attempts, 1u);
}

TEST(Sweep, BlankLinesAreNoRowsButALoneCarriageReturnStartsOne) {
    // CRLF lines and bare LF lines are blank. A CR followed by data is not, so the third row
    // begins at that CR. The trailing LF, CRLF pair adds no row.
    std::string csv = "id,v\n\n1,a\r\n\r\n2,b\n\n\r3,c\n\r\n";
    LoadedSide side = load_text_side(csv, {"id", "v"}, 1);
    SweptRows rows = sweep(side, 4);
    EXPECT_EQ(std_vec(rows.offsets), (std::vector<uint64_t>{csv.find("1,a"), csv.find("2,b"), csv.find("\r3,c")}));
}

// A header with no data yields no offsets, but the sweep still prints its phase line. Only a
// 29-character prefix and the total length are compared against a line formatted with zero, so the
// rest of the line may differ.
TEST(Sweep, HeaderOnlyInputHasNoRowsAndStillRecordsTheLap) {
    LoadedSide side = load_text_side("id,v\n", {"id", "v"}, 1);
    const PhaseLinesScope phases;
    ::testing::internal::CaptureStderr();
    SweptRows rows = sweep(side, 4);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(rows.offsets.empty());
    EXPECT_EQ(err.substr(0, 29), format_phase_line("A sweep (parallel)", 0).substr(0, 29));
    EXPECT_EQ(err.size(), format_phase_line("A sweep (parallel)", 0).size());
}

// A field longer than kMaxFieldLength does not fit in a packed handle. The sweep refuses only
// fields it reads, which are the key and the wanted fields. A long unwanted field passes, and so
// does a key exactly at the limit (big minus one byte).
TEST(Sweep, FieldsTooLargeToPackAreRefused) {
    const std::string big(kMaxFieldLength + 1, 'k');
    // The advice names only what takes the file: larger fields come from CSV only.
    const std::string csv_only =
        "a field larger than 8388607 bytes is more than this engine packs; the engines that take larger fields "
        "(native, sortmerge) take them from CSV only, not ";
    struct Case {
        const char* name;
        std::string csv;
        bool fails;
        // CSV input gets this default advice to switch engines. NDJSON and laid-out input instead
        // get the CSV-only wording with the format name appended.
        std::string message = "a field larger than 8388607 bytes is more than this engine packs; use --engine native";
    };
    const Case cases[] = {
        {"key field", "id,v,w\n1,a,b\n" + big + ",a,b\n", true},
        {"wanted non-key field", "id,v,w\n1," + big + ",b\n", true},
        {"unwanted field", "id,v,w\n1,a," + big + "\n", false},
        {"key field at the limit", "id,v,w\n" + big.substr(1) + ",a,b\n", false},
        {"NDJSON key field", "{\"id\": \"" + big + "\", \"v\": 1}\n", true, csv_only + "NDJSON"},
        {"NDJSON wanted non-key field", "{\"id\": 1, \"v\": \"" + big + "\"}\n", true, csv_only + "NDJSON"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoadedSide side = load_text_side(c.csv, {"id", "v"}, 1);
        PhaseTimer timer("A ");
        auto rows = sweep_side(side, 1, settings_with_key({"id"}), 2, timer);
        if (c.fails) {
            ASSERT_FALSE(rows);
            EXPECT_EQ(rows.error().message, c.message);
        } else {
            EXPECT_TRUE(rows);
        }
    }
    // Laid out: any wanted field, key or not.
    LoadedSide laid = make_laid_out_side({{"1", "a"}, {"2", "b"}}, 2, 3);
    PhaseTimer timer("B ");
    auto rows = sweep_side(laid, 1, settings_with_key({"id"}), 2, timer);
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error().message, csv_only + "Parquet");
}

// laid_out_part_count gives one part up to 16384 rows and two parts just past that. A million rows
// reaches the thread count of 4. Zero threads still gives one part.
TEST(Sweep, LaidOutSidesSweepByRowParts) {
    EXPECT_EQ(laid_out_part_count(16384, 4), 1u);
    EXPECT_EQ(laid_out_part_count(16385, 4), 2u);
    EXPECT_EQ(laid_out_part_count(1000000, 4), 4u);
    EXPECT_EQ(laid_out_part_count(1000000, 0), 1u);
    // The same 40000 keys, all multiples of three, go into both a laid-out side and a CSV text, so
    // their hashes can be compared across the two forms.
    std::vector<std::vector<std::optional<std::string>>> cells;
    std::string csv = "id,v\n";
    for (int i = 0; i < 40000; ++i) {
        cells.push_back({std::to_string(i * 3), std::string("v")});
        csv += std::to_string(i * 3) + ",v\n";
    }
    LoadedSide laid = make_laid_out_side(cells, 2);
    // laid_out_row_starts gives the first byte of each row, and the sweep must report exactly that
    // as the row's offset.
    const std::vector<uint64_t> starts = laid_out_row_starts(std::get<LaidOutSide>(laid));
    LoadedSide text = load_text_side(csv, {"id", "v"}, 1);
    SweptRows from_text = sweep(text, 1);
    for (uint64_t threads : {1, 3, 8}) {
        SweptRows rows = sweep(laid, threads);
        ASSERT_EQ(rows.offsets.size(), 40000u);
        // Every row is named by its first byte.
        for (uint64_t r = 0; r < rows.offsets.size(); ++r) ASSERT_EQ(rows.offsets[r], starts[r]);
        // The same keys hash alike in a CSV side and a laid-out (Parquet) side.
        EXPECT_EQ(std_vec(rows.hashes), std_vec(from_text.hashes));
    }
}

// concat_chunk_arrays appends only within room already reserved. dest starting as {1} cannot take
// three more words, so the call fails with a message. After reserve(10) the chunks are appended in
// order, and the empty middle chunk adds nothing.
TEST(Sweep, ConcatRefusesWhenTheDestinationHasNoRoom) {
    RowWords dest{1};
    auto no_room = concat_chunk_arrays(dest, {{2, 3}, {4}});
    ASSERT_FALSE(no_room);
    EXPECT_EQ(no_room.error().message, "no room to join the sweep's chunks");
    dest.reserve(10);
    ASSERT_TRUE(concat_chunk_arrays(dest, {{2, 3}, {}, {4}}));
    EXPECT_EQ(std_vec(dest), (std::vector<uint64_t>{1, 2, 3, 4}));
}

// A sink that records every row it is handed.
struct RecordedRow {
    // local is the row's index within its chunk, position is its start offset, end is where the
    // next row starts, and hash is its key hash.
    uint64_t local, position, end, hash;
};
// Each call to start_chunk makes a new joiner, and each tally holds one. The rows recorded here
// therefore belong to a single chunk and are checked against that tally's first_row.
class RecordingJoiner : public ChunkJoiner {
public:
    void prefetch(uint64_t) override {}
    void join_row(uint64_t local, uint64_t position, uint64_t end, uint64_t hash) override {
        rows.push_back({local, position, end, hash});
    }
    void finish(uint64_t first, uint64_t end) override {
        first_row = first;
        end_row = end;
    }
    std::vector<RecordedRow> rows;
    uint64_t first_row = 0, end_row = 0;
};
class RecordingSink : public JoinSink {
public:
    Result<std::unique_ptr<ChunkJoiner>> start_chunk() const override {
        return std::unique_ptr<ChunkJoiner>(new RecordingJoiner);
    }
    // The override is const but has to count discards, so the counter is a mutable atomic.
    void discard_attempt() const override { ++discarded; }
    mutable std::atomic<int> discarded{0};
};

// With quoted line breaks and 8 threads the first attempt is thrown away, and the sink sees
// exactly one discard. Read in tally order, the rows from all joiners must then give every
// reference row once, with its hash and end.
TEST(Sweep, AJoinSinkSeesEveryAcceptedRowOnceWithItsEnd) {
    std::string csv = make_csv({.bytes = kMinSplitBytes + 300000, .quoted_breaks = true});
    LoadedSide side = load_text_side(csv, kWanted, 1);
    auto ref = reference_rows(side, 1, settings_with_key({"id"}));
    RecordingSink sink;
    PhaseTimer timer("A ");
    auto rows = sweep_side(side, 1, settings_with_key({"id"}), 8, timer, &sink);
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->attempts, 2u);
    EXPECT_EQ(sink.discarded.load(), 1);
    std::vector<uint64_t> seen;
    uint64_t expected_first = 0;
    for (const auto& tally : rows->tallies) {
        auto* joiner = static_cast<RecordingJoiner*>(tally.joiner.get());
        EXPECT_EQ(joiner->first_row, expected_first);
        EXPECT_EQ(tally.first_row, expected_first);
        for (size_t i = 0; i < joiner->rows.size(); ++i) {
            const auto& r = joiner->rows[i];
            // A local index plus its tally's first_row gives the row's global index into the
            // reference.
            const uint64_t global = tally.first_row + r.local;
            EXPECT_EQ(r.local, i);
            EXPECT_EQ(r.position, ref.first[global]);
            EXPECT_EQ(r.hash, ref.second[global]);
            // A row ends where the next one begins, and the last row ends at the text end.
            EXPECT_EQ(r.end, global + 1 < ref.first.size() ? ref.first[global + 1] : csv.size());
            seen.push_back(r.position);
        }
        // The next tally must begin where this one ended, so the chunks tile the rows with no gap
        // and no overlap.
        expected_first = tally.end_row;
    }
    EXPECT_EQ(seen, ref.first);
}

}  // namespace
