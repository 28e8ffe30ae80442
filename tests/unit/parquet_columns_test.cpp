// Parquet columns laid out as row-major handles: the fixtures of independent
// writers, hand-built files for row limits, row groups, thread batches and
// errors, and the Parquet branches of open_input, load_side_columns and the head
// and columns readers.
#include "input/parquet/column_decoding.h"
#include "input/parquet/side_rows.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "base/unicode.h"
#include "input/head_reader.h"
#include "input/laid_out_rows.h"
#include "input/loaded_side.h"
#include "input/open_input.h"
#include "parquet_fixtures.h"
#include "parquet_test_writer.h"
#include "temp_dir.h"

using namespace quorvex;
using namespace quorvex::testing;
using namespace std::string_literals;

namespace {

using namespace parquet_fixtures;

// Every row's cells of a decoded side, row-major.
std::vector<FieldHandle> handles_of(const LaidOutSide& side) {
    return read_all_laid_out_rows(side.slab.bytes(), side.checkpoints, side.rows, side.width);
}
std::vector<FieldHandle> handles_of(const DecodedSide& side) {
    return read_all_laid_out_rows(side.text.bytes(), side.checkpoints, side.rows, side.width);
}

const std::string kDir = std::string(QUORVEX_TEST_DATA) + "/parquet/";

// The cells of a decoded side as raw bytes (null as nullopt).
Table cells_of(std::span<const FieldHandle> handles, const InputSlab& slab, uint64_t rows, uint64_t width) {
    Table out(rows);
    for (uint64_t r = 0; r < rows; ++r) {
        for (uint64_t c = 0; c < width; ++c) {
            FieldHandle h = handles[r * width + c];
            if (h == kNullHandle)
                out[r].push_back(std::nullopt);
            else if (h == kOversizedHandle)
                out[r].push_back("<oversized>"s);
            else
                out[r].push_back(std::string(slab.raw(h)));
        }
    }
    return out;
}

Table cells_of(const DecodedColumns& d) {
    InputSlab slab = InputSlab::from_buffer(d.text);
    return cells_of(d.handles, slab, d.rows, d.width);
}

ParquetInput open_parquet(const std::string& path) {
    auto opened = open_input(path, std::nullopt);
    if (!opened) {
        ADD_FAILURE() << path << ": " << opened.error().message;
        return {};
    }
    return std::get<ParquetInput>(std::move(*opened));
}

// ---- hand-built files ----

// A page of `rows` INT32 values first, first + 1, ...
TestPage int_page(int32_t first, int64_t rows) {
    std::vector<int32_t> values;
    for (int64_t i = 0; i < rows; ++i) values.push_back(first + static_cast<int32_t>(i));
    return v1(rows, plain_int32(values));
}

// A page that says it holds `rows` values and whose body cannot hold one.
TestPage broken_page(int64_t rows) { return v1(rows, "xy"); }

TestChunk chunk(std::vector<TestPage> pages) {
    TestChunk c;
    c.pages = std::move(pages);
    c.dictionary_offset = !c.pages.empty() && c.pages[0].page_type == 2;
    return c;
}

std::vector<std::string> strings(std::initializer_list<const char*> names) {
    std::vector<std::string> out;
    for (const char* n : names) out.emplace_back(n);
    return out;
}

Cells row(std::initializer_list<const char*> values) {
    Cells out;
    for (const char* v : values) out.push_back(v ? std::optional<std::string>(v) : std::nullopt);
    return out;
}

const char* kNull = nullptr;

}  // namespace

// ---------------------------------------------------------------------------
// The fixtures: every file laid out for all its columns gives the written texts,
// whatever the thread count.

TEST(ParquetColumnsFixtures, EveryFixtureLaysOutAsWritten) {
    std::map<std::string, Table> expected;
    for (const Fixture& f : manifest(kDir)) {
        SCOPED_TRACE(f.file);
        std::optional<std::vector<FieldHandle>> first_handles;
        std::string first_text;
        for (uint64_t threads : {1, 2, 8}) {
            SCOPED_TRACE("threads " + std::to_string(threads));
            // A refused file is refused when it is opened (a codec named in the
            // footer) or when its columns are decoded.
            auto opened = open_input(kDir + f.file, std::nullopt);
            if (f.expected[0] == '!' && !opened) {
                EXPECT_EQ(opened.error().message, f.expected.substr(1));
                continue;
            }
            ASSERT_TRUE(opened) << opened.error().message;
            std::vector<std::string> names = input_column_names(*opened);
            auto side = load_side_columns(std::move(*opened), names, 1, threads);
            if (f.expected[0] == '!') {
                ASSERT_FALSE(side) << "should be refused";
                EXPECT_EQ(side.error().message, f.expected.substr(1));
                EXPECT_FALSE(side.error().fallback);
                continue;
            }
            ASSERT_TRUE(side) << side.error().message;
            ASSERT_TRUE(std::holds_alternative<LaidOutSide>(*side));
            const LaidOutSide& laid_out = std::get<LaidOutSide>(*side);
            EXPECT_EQ(laid_out.slab.mode(), EscapeMode::None);
            EXPECT_FALSE(laid_out.slab.is_mapped());
            ASSERT_EQ(laid_out.width, names.size());
            const std::vector<FieldHandle> handles = handles_of(laid_out);
            ASSERT_EQ(handles.size(), laid_out.rows * laid_out.width);
            for (FieldHandle h : handles) ASSERT_TRUE(is_special_handle(h) || !handle_escaped(h));

            if (!expected.count(f.expected)) expected[f.expected] = parse_expected(slurp(kDir + f.expected));
            const Table& want = expected[f.expected];
            ASSERT_EQ(Cells(names.begin(), names.end()), want[0]);
            ASSERT_EQ(laid_out.rows + 1, want.size());
            Table got = cells_of(handles, laid_out.slab, laid_out.rows, laid_out.width);
            for (uint64_t r = 0; r < laid_out.rows; ++r) ASSERT_EQ(got[r], want[r + 1]) << "row " << r;

            if (!first_handles) {
                first_handles.emplace(handles.begin(), handles.end());
                first_text = std::string(laid_out.slab.bytes());
            } else {
                EXPECT_EQ(handles, *first_handles);
                EXPECT_EQ(laid_out.slab.bytes(), first_text);
            }
        }
    }
}

// head reads the same texts, repaired to valid UTF-8, with nulls as "".
TEST(ParquetColumnsFixtures, HeadShowsTheFirstRows) {
    for (const Fixture& f : manifest(kDir)) {
        if (f.expected[0] == '!') continue;
        SCOPED_TRACE(f.file);
        Table want = parse_expected(slurp(kDir + f.expected));
        for (uint64_t n : {1, 7, 100000}) {
            auto head = read_head_rows(kDir + f.file, n, std::nullopt, 2);
            ASSERT_TRUE(head) << head.error().message;
            ASSERT_EQ(head->rows.size(), std::min<uint64_t>(n, want.size() - 1));
            for (size_t r = 0; r < head->rows.size(); ++r) {
                ASSERT_EQ(head->rows[r].size(), want[0].size());
                for (size_t c = 0; c < want[0].size(); ++c) {
                    const auto& cell = want[r + 1][c];
                    std::string text = cell ? *cell : "";
                    if (!is_valid_utf8(text)) text = repair_utf8(text);
                    ASSERT_EQ(head->rows[r][c], text) << "row " << r << " column " << c;
                }
            }
        }
        auto columns = describe_input_columns(kDir + f.file, std::nullopt);
        ASSERT_TRUE(columns);
        EXPECT_EQ(columns->kind_name, "parquet");
        EXPECT_EQ(columns->row_count, want.size() - 1);
        EXPECT_EQ(columns->column_names.size(), want[0].size());
    }
}

// ---------------------------------------------------------------------------
// Wanted columns, row groups and row limits.

TEST(ParquetColumns, WantedNamesInAnyOrderMissingOrRepeated) {
    TestRowGroup g1{
        2, {chunk({int_page(1, 2)}), chunk({v1(2, v1_levels(presence_levels({false, true})) + plain_strings({"x"}))})}};
    TestRowGroup g2{
        1, {chunk({int_page(3, 1)}), chunk({v1(1, v1_levels(presence_levels({true})) + plain_strings({"y"}))})}};
    TempDir dir;
    std::string path =
        dir.write("t.parquet", build_parquet_file({int32_column("a"), string_column("b", true)}, {g1, g2}));
    for (uint64_t threads : {0, 1, 2, 8}) {
        SCOPED_TRACE(threads);
        auto d = decode_parquet_columns(open_parquet(path), strings({"b", "zz", "a", "b", "A"}), threads, UINT64_MAX);
        ASSERT_TRUE(d) << d.error().message;
        EXPECT_EQ(d->rows, 3u);
        EXPECT_EQ(d->width, 5u);
        EXPECT_EQ(cells_of(*d), (Table{row({kNull, kNull, "1", kNull, kNull}), row({"x", kNull, "2", "x", kNull}),
                                       row({"y", kNull, "3", "y", kNull})}));
    }
    // Nothing found: every cell null, nothing decoded; no names: no cells.
    auto none = decode_parquet_columns(open_parquet(path), strings({"q", "r"}), 4, UINT64_MAX);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->handles, std::vector<FieldHandle>(6, kNullHandle));
    EXPECT_TRUE(none->text.empty());
    auto empty = decode_parquet_columns(open_parquet(path), {}, 4, UINT64_MAX);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->rows, 3u);
    EXPECT_TRUE(empty->handles.empty());

    // Through load_side_columns: the laid-out variant with its rows and width.
    auto opened = open_input(path, std::nullopt);
    ASSERT_TRUE(opened);
    auto side = load_side_columns(std::move(*opened), strings({"a", "nope"}), 1, 2);
    ASSERT_TRUE(side);
    const auto& laid_out = std::get<LaidOutSide>(*side);
    EXPECT_EQ(laid_out.rows, 3u);
    EXPECT_EQ(laid_out.width, 2u);
    EXPECT_EQ(side_width(*side), 2u);
    EXPECT_EQ(cells_of(handles_of(laid_out), laid_out.slab, 3, 2),
              (Table{row({"1", kNull}), row({"2", kNull}), row({"3", kNull})}));
}

TEST(ParquetColumns, ZeroRowGroups) {
    TempDir dir;
    std::string path = dir.write("z.parquet", build_parquet_file({int32_column("a")}, {}));
    for (uint64_t limit : {uint64_t{5}, UINT64_MAX}) {
        auto d = decode_parquet_columns(open_parquet(path), strings({"a", "b"}), 8, limit);
        ASSERT_TRUE(d) << d.error().message;
        EXPECT_EQ(d->rows, 0u);
        EXPECT_TRUE(d->handles.empty());
        EXPECT_TRUE(d->text.empty());
    }
    auto head = read_head_rows(path, 10, std::nullopt, 2);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->column_names, strings({"a"}));
    EXPECT_TRUE(head->rows.empty());
}

// A row limit stops at the first data page that covers it: the pages after it
// are broken, yet the limited read never sees them; the whole read does.
TEST(ParquetColumns, RowLimitStopsAtTheFirstPageThatCoversIt) {
    TempDir dir;
    std::string pages = dir.write(
        "pages.parquet", build_parquet_file({int32_column("c"), string_column("s")},
                                            {{300,
                                              {chunk({int_page(0, 100), broken_page(100), broken_page(100)}),
                                               chunk({dictionary(1, plain_strings({"v"})),
                                                      v1(100, "\x01" + rle_run(100, 0, 1), 8), broken_page(200)})}}}));
    for (uint64_t limit : {1, 5, 100}) {
        SCOPED_TRACE(limit);
        auto d = decode_parquet_columns(open_parquet(pages), strings({"c", "s"}), 2, limit);
        ASSERT_TRUE(d) << d.error().message;
        EXPECT_EQ(d->rows, limit);
        Table want;
        for (uint64_t r = 0; r < limit; ++r) want.push_back({std::to_string(r), "v"});
        EXPECT_EQ(cells_of(*d), want);
    }
    auto whole = decode_parquet_columns(open_parquet(pages), strings({"c"}), 2, 101);
    ASSERT_FALSE(whole);
    auto head = read_head_rows(pages, 3, std::nullopt, 2);
    ASSERT_TRUE(head) << head.error().message;
    EXPECT_EQ(head->rows, (std::vector<std::vector<std::string>>{{"0", "v"}, {"1", "v"}, {"2", "v"}}));
    EXPECT_FALSE(read_head_rows(pages, 101, std::nullopt, 2));

    // Row groups: the limit is met inside the first group, so the broken second
    // group is never read (nor is the first group's row count checked).
    std::string groups = dir.write(
        "groups.parquet",
        build_parquet_file({int32_column("c")}, {{4, {chunk({int_page(10, 3)})}}, {2, {chunk({broken_page(2)})}}}));
    for (uint64_t limit : {1, 3}) {
        auto d = decode_parquet_columns(open_parquet(groups), strings({"c"}), 1, limit);
        ASSERT_TRUE(d) << d.error().message;
        EXPECT_EQ(d->rows, limit);
    }
    auto past = decode_parquet_columns(open_parquet(groups), strings({"c"}), 1, 4);
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error().message, "column c yielded 3 values for a row group of 4 rows");
}

TEST(ParquetColumns, RowGroupYieldAndPageKinds) {
    struct Case {
        std::string what;
        std::vector<TestRowGroup> groups;
        std::string result;  // cells joined by "|" or "error: ..."
    };
    const std::vector<Case> cases = {
        {"two groups", {{2, {chunk({int_page(1, 2)})}}, {3, {chunk({int_page(5, 3)})}}}, "1|2|5|6|7"},
        {"fewer rows than the group",
         {{5, {chunk({int_page(1, 3)})}}},
         "error: column c yielded 3 values for a row group of 5 rows"},
        {"an empty chunk",
         {{1, {chunk({int_page(1, 1)})}}, {2, {chunk({})}}},
         "error: column c yielded 0 values for a row group of 2 rows"},
        {"an index page between data pages", {{4, {chunk({int_page(1, 2), index_page(), int_page(3, 2)})}}}, "1|2|3|4"},
        {"a second dictionary replaces the first",
         {{4,
           {chunk({dictionary(1, plain_int32({7})), v1(2, "\x01" + rle_run(2, 0, 1), 8),
                   dictionary(2, plain_int32({8, 9})), v1(2, "\x01" + rle_run(2, 1, 1), 8)})}}},
         "7|7|9|9"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = dir.write("t.parquet", build_parquet_file({int32_column("c")}, c.groups));
        auto d = decode_parquet_columns(open_parquet(path), strings({"c"}), 1, UINT64_MAX);
        std::string got;
        if (!d) {
            got = "error: " + d.error().message;
            EXPECT_FALSE(d.error().fallback);
        } else {
            for (const Cells& r : cells_of(*d)) got += (got.empty() ? "" : "|") + r[0].value_or("null");
        }
        EXPECT_EQ(got, c.result);
    }
}

// ---------------------------------------------------------------------------
// Thread batches: results in wanted order whatever the timing; the first error
// in wanted order wins; a decoder that fails its invariants is reported.

TEST(ParquetColumns, BatchesGiveTheSameResultForEveryThreadCount) {
    std::vector<TestColumn> schema;
    std::vector<TestChunk> chunks;
    std::vector<std::string> names;
    for (int c = 0; c < 11; ++c) {
        schema.push_back(int32_column("c" + std::to_string(c)));
        chunks.push_back(chunk({int_page(c * 1000, 700), int_page(c * 1000 + 700, 1800)}));
        names.push_back("c" + std::to_string(c));
    }
    names.push_back("missing");
    names.push_back("c3");
    TempDir dir;
    std::string path = dir.write("wide.parquet", build_parquet_file(schema, {{2500, chunks}}));
    auto one = decode_parquet_columns(open_parquet(path), names, 1, UINT64_MAX);
    ASSERT_TRUE(one);
    ASSERT_EQ(one->rows, 2500u);
    Table cells = cells_of(*one);
    EXPECT_EQ(cells[2499][10], "12499");
    EXPECT_EQ(cells[1234][11], std::nullopt);
    EXPECT_EQ(cells[1234][12], "4234");
    for (uint64_t threads : {2, 3, 8, 13, 64}) {
        auto d = decode_parquet_columns(open_parquet(path), names, threads, UINT64_MAX);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->handles, one->handles) << threads;
        EXPECT_EQ(d->text, one->text) << threads;
    }
}

// Enough rows and text that the merge of handles and the join of texts are split
// between threads: every split gives the same bytes as one thread.
TEST(ParquetColumns, LargeMergesSplitBetweenThreadsAgree) {
    const int64_t rows = 150000;
    auto text_of = [](int64_t r) { return "row-" + std::to_string(r) + std::string(40 + r % 17, 'a' + r % 26); };
    std::vector<TestColumn> schema = {int32_column("n"), string_column("s"), string_column("t", true)};
    std::vector<TestRowGroup> groups;
    for (int64_t g = 0; g < 3; ++g) {
        TestRowGroup group{rows / 3, {}};
        std::vector<TestPage> ns, ss, ts;
        for (int64_t p = 0; p < 5; ++p) {
            const int64_t from = g * (rows / 3) + p * (rows / 15), count = rows / 15;
            std::vector<int32_t> n;
            std::vector<std::string> s, t;
            std::vector<bool> present;
            for (int64_t r = from; r < from + count; ++r) {
                n.push_back(static_cast<int32_t>(r));
                s.push_back(text_of(r));
                present.push_back(r % 3 != 0);
                if (r % 3 != 0) t.push_back(std::to_string(r * 7));
            }
            ns.push_back(v1(count, plain_int32(n)));
            ss.push_back(v1(count, plain_strings(s)));
            ts.push_back(v1(count, v1_levels(presence_levels(present)) + plain_strings(t)));
        }
        group.chunks = {chunk(ns), chunk(ss), chunk(ts)};
        groups.push_back(group);
    }
    TempDir dir;
    std::string path = dir.write("large.parquet", build_parquet_file(schema, groups));
    const auto names = strings({"t", "s", "gone", "n"});
    auto one = decode_parquet_columns(open_parquet(path), names, 1, UINT64_MAX);
    ASSERT_TRUE(one) << one.error().message;
    ASSERT_EQ(one->rows, uint64_t(rows));
    EXPECT_GT(one->text.size(), 8u << 20);
    Table cells = cells_of(*one);
    for (int64_t r : {int64_t{0}, int64_t{1}, rows / 2, rows - 1}) {
        SCOPED_TRACE(r);
        EXPECT_EQ(cells[r][0], r % 3 ? std::optional<std::string>(std::to_string(r * 7)) : std::nullopt);
        EXPECT_EQ(cells[r][1], text_of(r));
        EXPECT_EQ(cells[r][2], std::nullopt);
        EXPECT_EQ(cells[r][3], std::to_string(r));
    }
    for (uint64_t threads : {2, 3, 8}) {
        auto d = decode_parquet_columns(open_parquet(path), names, threads, UINT64_MAX);
        ASSERT_TRUE(d);
        EXPECT_TRUE(d->handles == one->handles) << threads;
        EXPECT_TRUE(d->text == one->text) << threads;
    }
    auto limited = decode_parquet_columns(open_parquet(path), names, 8, 70001);
    ASSERT_TRUE(limited);
    EXPECT_EQ(limited->rows, 70001u);
    EXPECT_EQ(cells_of(*limited), Table(cells.begin(), cells.begin() + 70001));
}

TEST(ParquetColumns, TheFirstErrorInWantedOrderWins) {
    TempDir dir;
    std::string path = dir.write(
        "bad.parquet",
        build_parquet_file({int32_column("good"), int32_column("short1"), int32_column("short2")},
                           {{3, {chunk({int_page(1, 3)}), chunk({int_page(1, 1)}), chunk({int_page(1, 2)})}}}));
    for (uint64_t threads : {1, 2, 8}) {
        auto a = decode_parquet_columns(open_parquet(path), strings({"good", "short2", "short1"}), threads, UINT64_MAX);
        ASSERT_FALSE(a);
        EXPECT_EQ(a.error().message, "column short2 yielded 2 values for a row group of 3 rows");
        auto b = decode_parquet_columns(open_parquet(path), strings({"short1", "short2"}), threads, UINT64_MAX);
        ASSERT_FALSE(b);
        EXPECT_EQ(b.error().message, "column short1 yielded 1 values for a row group of 3 rows");
    }
}

TEST(ParquetColumns, ABrokenDecoderIsReportedAsFailed) {
    TempDir dir;
    std::string path =
        dir.write("two.parquet", build_parquet_file({int32_column("a"), int32_column("b")},
                                                    {{2, {chunk({int_page(1, 2)}), chunk({int_page(3, 2)})}}}));
    ParquetInput input = open_parquet(path);
    // Metadata that breaks the reader's own invariant: a row group without a
    // chunk for column b.
    ParquetFileMeta meta = *input.meta;
    meta.row_groups[0].chunks.pop_back();
    input.meta = std::make_shared<const ParquetFileMeta>(std::move(meta));
    for (uint64_t threads : {1, 2}) {
        auto d = decode_parquet_columns(input, strings({"a", "b"}), threads, UINT64_MAX);
        ASSERT_FALSE(d);
        EXPECT_EQ(d.error().message, "a Parquet column decoder failed");
    }
}

TEST(ParquetColumns, AFooterClaimingTooManyCellsIsRefusedNotAllocated) {
    TempDir dir;
    // Footer row counts are checked against the row groups, never against the
    // pages; a count no buffer can hold is an out-of-memory error, not a crash.
    std::vector<TestColumn> schema = {int32_column("a"), int32_column("b")};
    std::string path = dir.write(
        "huge.parquet", build_parquet_file(schema, {{INT64_MAX, {chunk({int_page(1, 1)}), chunk({int_page(1, 1)})}}}));
    auto d = decode_parquet_columns(open_parquet(path), strings({"a", "b", "a"}), 2, UINT64_MAX);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().message.rfind("out of memory: one field per cell needs ", 0), 0u) << d.error().message;
    // The footer alone still describes it.
    auto columns = describe_input_columns(path, std::nullopt);
    ASSERT_TRUE(columns);
    EXPECT_EQ(columns->row_count, uint64_t{INT64_MAX});
}

TEST(ParquetColumns, MergedTextStaysInsideWhatHandlesAddress) {
    EXPECT_EQ(add_merged_text(0, 0), uint64_t{0});
    EXPECT_EQ(add_merged_text(kMaxSlabBytes - 5, 5), kMaxSlabBytes);
    EXPECT_EQ(add_merged_text(0, kMaxSlabBytes), kMaxSlabBytes);
    const std::string message =
        "the Parquet columns render to 1099511627776 bytes of text, more than field handles "
        "can address (1099511627775 bytes)";
    auto over = add_merged_text(kMaxSlabBytes - 5, 6);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message, message);
    EXPECT_EQ(add_merged_text(kMaxSlabBytes + 1, 0).error().message, message);
    EXPECT_EQ(add_merged_text(UINT64_MAX, 2).error().message,
              "the Parquet columns render to 18446744073709551615 bytes of text, more than field handles can address "
              "(1099511627775 bytes)");
}

// ---------------------------------------------------------------------------
// Opening, head and columns.

TEST(ParquetOpen, FooterChecksAndMessages) {
    TempDir dir;
    std::string good =
        build_parquet_file({int32_column("id"), string_column("name", true)},
                           {{1, {chunk({int_page(1, 1)}), chunk({v1(1, v1_levels(presence_levels({false})))})}}});
    std::string path = dir.write("good.parquet", good);
    auto opened = open_input(path, U'\u00e9');  // the delimiter is not consulted
    ASSERT_TRUE(opened) << opened.error().message;
    const auto& input = std::get<ParquetInput>(*opened);
    EXPECT_EQ(input.column_names, strings({"id", "name"}));
    EXPECT_EQ(input_column_names(*opened), strings({"id", "name"}));
    ASSERT_NE(input.meta, nullptr);
    EXPECT_EQ(input.meta->total_rows, 1u);
    EXPECT_TRUE(input.slab.is_mapped());
    EXPECT_EQ(input.slab.bytes(), good);

    auto footer_of = [&](uint32_t length) { return good.substr(0, good.size() - 8) + le32(length) + "PAR1"; };
    const uint32_t body = static_cast<uint32_t>(good.size() - 8);
    struct Case {
        std::string name, bytes;
        std::string message;  // after the path when it starts with "'s" ; empty: the metadata decoder's own words
    };
    const std::vector<Case> cases = {
        {"long.parquet", footer_of(body + 1), "'s footer is longer than the file"},
        {"max.parquet", footer_of(UINT32_MAX), "'s footer is longer than the file"},
        // The whole file before the length word, leading magic included, is taken as the footer.
        {"whole.parquet", footer_of(body), ""},
        {"empty.parquet", footer_of(0), "the Parquet metadata ends in the middle of a value"},
        {"junk.parquet", "PAR1\x19\x0c\x00\x00\x00\x00"s + le32(6) + "PAR1", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string p = dir.write(c.name, c.bytes);
        auto r = open_input(p, std::nullopt);
        ASSERT_FALSE(r);
        EXPECT_FALSE(r.error().fallback);
        if (c.message.empty()) continue;
        EXPECT_EQ(r.error().message, c.message.starts_with("'s") ? p + c.message : c.message);
    }

    // The file is mapped anew for its footer: a file changed between the two
    // mappings is checked again.
    for (std::string changed : {"PAR1 not parquet"s, "PAR1PAR"s}) {
        std::string p = dir.write("changed.parquet", changed);
        auto r = open_input_from_slab(InputSlab::from_buffer(good), p, std::nullopt);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, p + " does not begin and end with a Parquet magic number");
    }
    auto gone = open_input_from_slab(InputSlab::from_buffer(good), dir.write("x", "") + "-missing", std::nullopt);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().message.rfind("cannot read ", 0), 0u);
}

TEST(ParquetHead, RowsAndColumns) {
    TempDir dir;
    // A schema that repeats a name: head shows each column's own values.
    std::string path = dir.write(
        "h.parquet",
        build_parquet_file(
            {int32_column("x"), string_column("x", true), string_column("s")},
            {{2,
              {chunk({int_page(1, 2)}),
               chunk({v1(2, v1_levels(presence_levels({true, false})) + plain_strings({"dup"}))}),
               chunk({v1(2, plain_strings({"ok", "bad\xff"}))})}},
             {1,
              {chunk({int_page(3, 1)}), chunk({v1(1, v1_levels(presence_levels({true})) + plain_strings({"z"}))}),
               chunk({v1(1, plain_strings({""}))})}}}));
    using Rows = std::vector<std::vector<std::string>>;
    struct Case {
        uint64_t n;
        Rows rows;
    };
    const Rows all = {{"1", "dup", "ok"}, {"2", "", "bad\xEF\xBF\xBD"}, {"3", "z", ""}};
    for (const Case& c : std::vector<Case>{{0, {}}, {1, {all[0]}}, {2, {all[0], all[1]}}, {3, all}, {1000, all}}) {
        auto head = read_head_rows(path, c.n, std::nullopt, c.n % 2 + 1);
        ASSERT_TRUE(head) << head.error().message;
        EXPECT_EQ(head->column_names, strings({"x", "x", "s"}));
        EXPECT_EQ(head->rows, c.rows) << c.n;
    }
    // The footer alone: pages are never read, even broken ones.
    std::string broken = dir.write("broken.parquet",
                                   build_parquet_file({int32_column("a"), string_column("b")},
                                                      {{1048576, {chunk({broken_page(5)}), chunk({broken_page(5)})}}}));
    auto columns = describe_input_columns(broken, std::nullopt);
    ASSERT_TRUE(columns) << columns.error().message;
    EXPECT_EQ(columns->kind_name, "parquet");
    EXPECT_EQ(columns->column_names, strings({"a", "b"}));
    EXPECT_EQ(columns->row_count, 1048576u);
    EXPECT_FALSE(read_head_rows(broken, 1, std::nullopt, 2));
    auto names_only = read_head_rows(broken, 0, std::nullopt, 2);
    ASSERT_TRUE(names_only);
    EXPECT_EQ(names_only->column_names, strings({"a", "b"}));
}

// ---------------------------------------------------------------------------
// The turbo engine's side decoder: the cells of decode_parquet_columns, for
// files of one, a few and many row groups, for every thread count; its layout
// (handles and text) does not depend on the thread count.

namespace {

Table cells_of(const DecodedSide& d) { return cells_of(handles_of(d), d.text, d.rows, d.width); }

// Where a decoded side's rows lie in its text, and their bytes: the size of the
// text, the checkpoints, and each run of rows from a checkpoint to the end of its
// last row with its offset. Each piece starts on a 2 MiB boundary, so the text of
// a file cut into hundreds of pieces spans gigabytes of address space whose pages
// between the pieces' rows are never written nor read; comparing these runs
// instead of the whole text checks every written byte and where it lies without
// touching those pages.
struct SideLayout {
    uint64_t size = 0;
    std::vector<std::pair<uint64_t, uint64_t>> checkpoints;  // row, offset
    std::vector<std::pair<uint64_t, std::string>> runs;      // offset, bytes
    bool operator==(const SideLayout&) const = default;
};

SideLayout layout_of(const DecodedSide& d) {
    SideLayout out;
    const std::string_view text = d.text.bytes();
    out.size = text.size();
    for (const RowCheckpoint& c : d.checkpoints) out.checkpoints.emplace_back(c.row, c.offset);
    size_t next = 0;
    uint64_t start = 0, at = 0;
    auto close_run = [&] {
        if (at > start) out.runs.emplace_back(start, std::string(text.substr(start, at - start)));
    };
    for (uint64_t r = 0; r < d.rows; ++r) {
        if (next < d.checkpoints.size() && d.checkpoints[next].row == r) {
            const uint64_t offset = d.checkpoints[next++].offset;
            if (offset != at) {
                close_run();
                start = at = offset;
            }
        }
        at = skip_laid_out_row(text.data(), at, d.width);
    }
    close_run();
    return out;
}

// `groups` row groups of `rows` rows: an INT32 column, a string column, an
// optional string column with a null in every third row, and a dictionary column.
std::string grouped_file(const TempDir& dir, int64_t groups, int64_t rows) {
    TestColumn flag = int32_column("f");
    flag.type = 0;  // BOOLEAN: plain values are bits, the lowest first
    std::vector<TestColumn> schema = {int32_column("n"), string_column("s"), string_column("t", true),
                                      int32_column("d"), flag};
    std::vector<TestRowGroup> list;
    for (int64_t g = 0; g < groups; ++g) {
        std::vector<int32_t> n;
        std::vector<std::string> s, t;
        std::vector<bool> present;
        for (int64_t r = g * rows; r < (g + 1) * rows; ++r) {
            n.push_back(static_cast<int32_t>(r));
            s.push_back("value " + std::to_string(r) + std::string(r % 7, 'x'));
            present.push_back(r % 3 != 0);
            if (r % 3 != 0) t.push_back("t" + std::to_string(r));
        }
        std::string indices = "\x01" + rle_run(rows, g % 2, 1);
        std::string bits(static_cast<size_t>((rows + 7) / 8), '\0');
        for (int64_t r = 0; r < rows; ++r)
            if ((g * rows + r) % 3 != 1) bits[static_cast<size_t>(r / 8)] |= static_cast<char>(1 << (r % 8));
        list.push_back(
            {rows,
             {chunk({v1(rows, plain_int32(n))}), chunk({v1(rows, plain_strings(s))}),
              chunk({v1(rows, v1_levels(presence_levels(present)) + plain_strings(t))}),
              chunk({dictionary(2, plain_int32({70, 71})), v1(rows, indices, 8)}), chunk({v1(rows, bits)})}});
    }
    return dir.write("g" + std::to_string(groups) + ".parquet", build_parquet_file(schema, list));
}

}  // namespace

TEST(ParquetSide, SameCellsAsTheColumnDecoderForEveryThreadCount) {
    TempDir dir;
    const auto names = strings({"t", "n", "missing", "f", "d", "s", "n"});
    // One row group, a few (one piece per column of a group), many (one piece per
    // group) and more than there are pieces (runs of groups to a piece).
    for (auto [groups, rows] : std::vector<std::pair<int64_t, int64_t>>{{1, 1000}, {3, 1000}, {20, 1000}, {2100, 3}}) {
        SCOPED_TRACE("groups " + std::to_string(groups));
        const std::string path = grouped_file(dir, groups, rows);
        auto want = decode_parquet_columns(open_parquet(path), names, 1, UINT64_MAX);
        ASSERT_TRUE(want) << want.error().message;
        std::optional<std::vector<FieldHandle>> first_handles;
        SideLayout first_layout;
        for (uint64_t threads : {0, 1, 2, 3, 8}) {
            auto side = decode_parquet_side(open_parquet(path), names, threads);
            ASSERT_TRUE(side) << side.error().message;
            EXPECT_EQ(side->rows, want->rows);
            EXPECT_EQ(side->width, want->width);
            EXPECT_EQ(side->text.mode(), EscapeMode::None);
            EXPECT_FALSE(side->text.is_mapped());
            ASSERT_EQ(cells_of(*side), cells_of(*want)) << threads;
            std::vector<FieldHandle> handles = handles_of(*side);
            if (!first_handles) {
                first_handles = handles;
                first_layout = layout_of(*side);
            } else {
                EXPECT_EQ(handles, *first_handles) << threads;
                EXPECT_TRUE(layout_of(*side) == first_layout) << threads;
            }
        }
    }
    // No wanted names, or none the file has.
    const std::string path = grouped_file(dir, 20, 10);
    auto none = decode_parquet_side(open_parquet(path), strings({"q", "r"}), 4);
    ASSERT_TRUE(none);
    EXPECT_EQ(handles_of(*none), std::vector<FieldHandle>(400, kNullHandle));
    auto flags = decode_parquet_side(open_parquet(path), strings({"f", "f"}), 4);
    ASSERT_TRUE(flags);
    EXPECT_EQ(cells_of(*flags)[0], row({"true", "true"}));
    EXPECT_EQ(cells_of(*flags)[1], row({"false", "false"}));
    auto empty = decode_parquet_side(open_parquet(path), {}, 4);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->rows, 200u);
    EXPECT_TRUE(handles_of(*empty).empty());
}

// The first failure in wanted order (then row group order) is the one reported,
// whatever piece of work met it first.
TEST(ParquetSide, TheFirstErrorInWantedOrderWins) {
    TempDir dir;
    // One group, a few (decoded group by group into the same buffers) and many.
    for (int64_t groups : {1, 3, 20}) {
        std::vector<TestRowGroup> list;
        for (int64_t g = 0; g < groups; ++g) {
            const bool bad = g == groups - 1;
            list.push_back(
                {3,
                 {chunk({int_page(1, 3)}), chunk({int_page(1, bad ? 1 : 3)}), chunk({int_page(1, g == 0 ? 2 : 3)})}});
        }
        std::string path =
            dir.write("bad.parquet",
                      build_parquet_file({int32_column("good"), int32_column("short1"), int32_column("short2")}, list));
        for (uint64_t threads : {1, 2, 8}) {
            SCOPED_TRACE("groups " + std::to_string(groups) + ", threads " + std::to_string(threads));
            auto a = decode_parquet_side(open_parquet(path), strings({"good", "short2", "short1"}), threads);
            ASSERT_FALSE(a);
            EXPECT_EQ(a.error().message, "column short2 yielded 2 values for a row group of 3 rows");
            auto b = decode_parquet_side(open_parquet(path), strings({"short1", "short2"}), threads);
            ASSERT_FALSE(b);
            EXPECT_EQ(b.error().message, "column short1 yielded 1 values for a row group of 3 rows");
        }
    }
}
