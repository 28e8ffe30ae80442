// Pages and column chunks, built byte by byte with the test writer and read back
// through the reader, including malformed files.
#include <gtest/gtest.h>

#include "input/parquet/column_chunk.h"
#include "input/parquet/encodings.h"
#include "input/parquet/file_metadata.h"
#include "input/parquet/pages.h"
#include "parquet_test_writer.h"

using namespace quorvex;
using namespace quorvex::testing;

namespace {

using Cells = std::vector<std::optional<std::string>>;

// Builds a v2 data page (type 3) whose levels are stored in front of the values in one body, with
// def_length marking where the values start. Only the values may be compressed, so callers
// compress the values argument alone and leave the levels plain, as the snappy case does.
TestPage v2(int64_t rows, std::string levels, std::string values, int encoding = kEncodingPlain) {
    TestPage p;
    p.page_type = 3;
    p.num_values = rows;
    p.encoding = encoding;
    p.def_length = static_cast<int64_t>(levels.size());
    p.body = levels + values;
    return p;
}

// Wraps the pages in one chunk of one row group of one column. The group's row count is the sum of
// num_values over data pages (types 0 and 3) unless rows overrides it. For example, {v1(1,…),
// index_page(), v1(1,…)} gives 2 rows, since the index page is not counted.
std::string one_column_file(const TestColumn& column, std::vector<TestPage> pages, int codec = 0,
                            std::optional<int64_t> rows = std::nullopt) {
    TestChunk chunk;
    chunk.codec = codec;
    chunk.pages = std::move(pages);
    // The chunk is marked as starting with a dictionary only when its first page is a dictionary
    // page (type 2).
    chunk.dictionary_offset = !chunk.pages.empty() && chunk.pages[0].page_type == 2;
    int64_t n = 0;
    for (const auto& p : chunk.pages)
        if ((p.page_type == 0 || p.page_type == 3) && p.num_values > 0) n += p.num_values;
    TestRowGroup group;
    // Malformed cases pass rows to claim a row count that differs from what the pages hold.
    group.num_rows = rows.value_or(n);
    group.chunks = {chunk};
    return build_parquet_file({column}, {group});
}

// The single column's cells, or "error: ..." as the only cell.
Cells read_column(const std::string& file) {
    auto table = read_parquet_table(file);
    if (!table) return {"error: " + table.error().message};
    Cells out;
    // Each table here has one column, so only the first cell of each row is kept.
    for (const auto& row : table->rows) out.push_back(row[0]);
    return out;
}

Cells texts(std::initializer_list<const char*> values) {
    Cells out;
    // A nullptr entry becomes an empty cell, which is how kNull marks a null row in the expected
    // lists.
    for (const char* v : values) out.push_back(v ? std::optional<std::string>(v) : std::nullopt);
    return out;
}

// Gives the same one-cell shape that read_column returns on failure, so success and failure
// compare in one EXPECT_EQ.
Cells error(const std::string& message) { return {"error: " + message}; }

const char* kNull = nullptr;

TEST(ParquetPages, Layouts) {
    // Turns presence flags into level bytes framed the way v1 pages carry them ahead of their
    // values.
    auto levels = [](std::vector<bool> present) { return v1_levels(presence_levels(present)); };
    TestPage replaced_dict = dictionary(1, plain_strings({"second"}));
    TestPage v2_raw = v2(2, "", plain_int32({7, 8}));
    // The values stay plain even though the case puts this page in a snappy chunk; the page's flag
    // must win over the chunk codec.
    v2_raw.is_compressed = false;
    TestPage v2_unchecked = v2(1, "", plain_int32({9}));
    // This size is deliberately wrong, and the case expects it to be ignored because the chunk is
    // uncompressed.
    v2_unchecked.uncompressed_size = 12345;
    TestPage v2_snappy = v2(3, presence_levels({true, false, true}), snappy_literal(plain_int32({1, 2})));
    // The uncompressed size is the plain level bytes plus 8 bytes for two int32 values; the null
    // row has no value.
    v2_snappy.uncompressed_size = static_cast<int64_t>(v2_snappy.def_length + 8);
    TestPage v1_snappy = v1(2, snappy_literal(plain_int32({4, 5})));
    // Each codec case sets the uncompressed size to the plain payload: 4 bytes per int32, so 8 for
    // two values and 4 for one.
    v1_snappy.uncompressed_size = 8;
    TestPage v1_lz4 = v1(2, lz4_literal(plain_int32({6, 7})));
    v1_lz4.uncompressed_size = 8;
    TestPage v1_gzip = v1(1, gzip_compress(plain_int32({8})));
    v1_gzip.uncompressed_size = 4;
    TestPage v1_zstd = v1(1, zstd_compress(plain_int32({9})));
    v1_zstd.uncompressed_size = 4;
    // This page claims -3 values and a size of -5; the case expects both to read as 0, so the next
    // page alone supplies the row "3".
    TestPage negative = v1(0, "");
    negative.num_values = -3;
    negative.uncompressed_size = -5;
    // Holds two 12-byte values, each an 8-byte count followed by a 4-byte day number. By the
    // expected text, count 0 on the first day reads as 1970-01-01T00:00:00, and count 1 on the
    // next day adds one nanosecond.
    std::string int96 = le64(0) + le32(2440588) + le64(1) + le32(2440589);
    TestColumn int96_column = int32_column("c", false);
    // Physical type 3 makes the reader take 12-byte values and print them as timestamps.
    int96_column.type = 3;

    struct Case {
        const char* what;
        std::string file;
        Cells want;
    };
    // Each case pairs a built file with the cells it must read back. In the dictionary cases, the
    // byte "\x01" before the index run is the index bit width. For example, indices 1 and 0 for
    // the two present rows give "y" then "x", and the third row is null.
    const std::vector<Case> cases = {
        {"v1 required: values only", one_column_file(int32_column("c", false), {v1(3, plain_int32({1, 2, 3}))}),
         texts({"1", "2", "3"})},
        {"v1 optional with levels",
         one_column_file(int32_column("c", true), {v1(4, levels({true, false, false, true}) + plain_int32({5, 6}))}),
         texts({"5", kNull, kNull, "6"})},
        {"v1 optional, all null", one_column_file(int32_column("c", true), {v1(3, v1_levels(rle_run(3, 0, 1)))}),
         texts({kNull, kNull, kNull})},
        {"extra values are dropped",
         one_column_file(int32_column("c", true), {v1(2, levels({true, false}) + plain_int32({1, 2, 3}))}),
         texts({"1", kNull})},
        {"dictionary then indices",
         one_column_file(string_column("c", true),
                         {dictionary(2, plain_strings({"x", "y"}), kEncodingPlainDictionary),
                          v1(3, levels({true, true, false}) + "\x01" + packed_run({1, 0}, 1), kEncodingRleDictionary)}),
         texts({"y", "x", kNull})},
        {"a dictionary page naming another encoding is still PLAIN",
         one_column_file(string_column("c", false), {dictionary(1, plain_strings({"z"}), kEncodingRleDictionary),
                                                     v1(1, "\x01" + rle_run(1, 0, 1), kEncodingPlainDictionary)}),
         texts({"z"})},
        {"a later dictionary page replaces the first",
         one_column_file(string_column("c", false),
                         {dictionary(1, plain_strings({"first"})), v1(1, "\x01" + rle_run(1, 0, 1), 8), replaced_dict,
                          v1(1, "\x01" + rle_run(1, 0, 1), 8)}),
         texts({"first", "second"})},
        {"an index page between data pages is skipped",
         one_column_file(int32_column("c", false), {v1(1, plain_int32({1})), index_page(), v1(1, plain_int32({2}))}),
         texts({"1", "2"})},
        {"v2 with snappy values and plain levels", one_column_file(int32_column("c", true), {v2_snappy}, 1),
         texts({"1", kNull, "2"})},
        {"v2 not compressed inside a snappy chunk", one_column_file(int32_column("c", false), {v2_raw}, 1),
         texts({"7", "8"})},
        {"v2 in an uncompressed chunk is not size-checked", one_column_file(int32_column("c", false), {v2_unchecked}),
         texts({"9"})},
        {"snappy v1", one_column_file(int32_column("c", false), {v1_snappy}, 1), texts({"4", "5"})},
        {"lz4 raw v1", one_column_file(int32_column("c", false), {v1_lz4}, 7), texts({"6", "7"})},
        {"gzip v1", one_column_file(int32_column("c", false), {v1_gzip}, 2), texts({"8"})},
        {"zstd v1", one_column_file(int32_column("c", false), {v1_zstd}, 6), texts({"9"})},
        {"negative sizes and counts read as 0",
         one_column_file(int32_column("c", false), {negative, v1(1, plain_int32({3}))}), texts({"3"})},
        {"int96", one_column_file(int96_column, {v1(2, int96)}),
         texts({"1970-01-01T00:00:00", "1970-01-02T00:00:00.000000001"})},
    };
    // EXPECT is used rather than ASSERT, so one failing case does not hide the others; the label
    // names the case that failed.
    for (const auto& c : cases) EXPECT_EQ(read_column(c.file), c.want) << c.what;
}

TEST(ParquetPages, MalformedPages) {
    TestPage dict_sizes = dictionary(1, plain_strings({"a"}));
    // A plain string "a" is 5 bytes, a 4-byte length and one character, which matches the 5 in the
    // expected error against the header's 99.
    dict_sizes.uncompressed_size = 99;
    TestPage v2_short = v2(1, "\x02\x01", "");
    // The body holds only 2 level bytes but the header claims 10.
    v2_short.def_length = 10;
    TestPage v2_levels_over_size = v2(1, presence_levels({true}), snappy_literal(plain_int32({1})));
    // An uncompressed size of 1 is smaller than the level bytes alone, so the levels cannot fit.
    v2_levels_over_size.uncompressed_size = 1;
    TestPage v1_size = v1(1, plain_int32({1}));
    // One int32 is 4 bytes, one short of the 5 the header claims.
    v1_size.uncompressed_size = 5;
    TestPage past_end = v1(1, plain_int32({1}));
    // 1 << 30 bytes reaches far beyond the small test file.
    past_end.compressed_size = 1 << 30;
    // One run-length run claims INT32_MAX null rows in a few bytes.
    TestPage huge_rows = v1(INT32_MAX, v1_levels(rle_run(INT32_MAX, 0, 1)));

    struct Case {
        const char* what;
        std::string file;
        Cells want;
    };
    // The v1 level header is a 4-byte length: "\x01\x00" is too short to hold it, and le32(9)
    // promises 9 level bytes where only "ab" follow. In "levels run out", a run of 2 levels cannot
    // cover 3 rows.
    const std::vector<Case> cases = {
        {"uncompressed dictionary with differing sizes",
         one_column_file(string_column("c", false), {dict_sizes, v1(1, "\x01" + rle_run(1, 0, 1), 8)}),
         error("a Parquet page decompressed to 5 bytes where its header says 99")},
        {"uncompressed v1 with differing sizes", one_column_file(int32_column("c", false), {v1_size}),
         error("a Parquet page decompressed to 4 bytes where its header says 5")},
        {"v1 shorter than its level header", one_column_file(int32_column("c", true), {v1(1, "\x01\x00")}),
         error("a Parquet page is shorter than its level header")},
        {"v1 shorter than its levels", one_column_file(int32_column("c", true), {v1(1, le32(9) + "ab")}),
         error("a Parquet page is shorter than its levels")},
        {"v2 levels longer than the body", one_column_file(int32_column("c", true), {v2_short}),
         error("a Parquet v2 page is shorter than its levels")},
        {"v2 levels longer than the uncompressed size",
         one_column_file(int32_column("c", true), {v2_levels_over_size}, 1),
         error("a Parquet v2 page is shorter than its levels")},
        {"page past the end of the file", one_column_file(int32_column("c", false), {past_end}),
         error("a Parquet page runs past the end of the file")},
        {"fewer values than levels promise",
         one_column_file(int32_column("c", false), {v1(3, delta_encode({1}), kEncodingDeltaBinaryPacked)}),
         error("a Parquet page holds fewer values than its levels promise")},
        {"levels run out", one_column_file(int32_column("c", true), {v1(3, v1_levels(rle_run(2, 1, 1)))}),
         error("a Parquet page ends in the middle of a value")},
        // Two billion nulls from a few bytes, in a row group of three rows: refused
        // before a single handle is made.
        {"a page with more rows than its row group", one_column_file(int32_column("c", true), {huge_rows}, 0, 3),
         error("column c yielded 2147483647 values for a row group of 3 rows")},
        {"a chunk with fewer rows than its row group",
         one_column_file(int32_column("c", false), {v1(1, plain_int32({1}))}, 0, 2),
         error("column c yielded 1 values for a row group of 2 rows")},
    };
    for (const auto& c : cases) EXPECT_EQ(read_column(c.file), c.want) << c.what;
}

TEST(ParquetPages, HeaderFields) {
    // The body is "ab" plus "cdef", 6 bytes, which yields the compressed size of 6 and the
    // definition length of 2 checked below.
    TestPage p = v2(5, "ab", "cdef", kEncodingDeltaByteArray);
    p.rep_length = 1;
    p.is_compressed = false;
    std::string file = "PAR1" + page_header(p) + p.body;
    // The header is read directly at offset 4, just past the "PAR1" magic.
    auto h = read_page_header(file, 4);
    ASSERT_TRUE(h) << h.error().message;
    EXPECT_EQ(h->page_type, kDataPageV2);
    EXPECT_EQ(h->num_values, 5u);
    EXPECT_EQ(h->encoding, kEncodingDeltaByteArray);
    EXPECT_EQ(h->definition_levels_byte_length, 2u);
    EXPECT_EQ(h->repetition_levels_byte_length, 1u);
    EXPECT_FALSE(h->is_compressed);
    EXPECT_EQ(h->compressed_page_size, 6u);
    // data_start points just past the header, so the 6-byte body is the file's tail.
    EXPECT_EQ(h->data_start, file.size() - 6);

    // A header cut to 5 bytes fails with the metadata decoder's message.
    std::string cut = "PAR1" + page_header(p).substr(0, 5);
    auto bad = read_page_header(cut, 4);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "the Parquet metadata ends in the middle of a value");
}

TEST(ParquetPages, ChunkBoundsAndRowBudget) {
    std::vector<TestPage> pages;
    // Page p holds ten copies of p, so a handle's text tells which page it came from.
    for (int p = 0; p < 3; ++p) pages.push_back(v1(10, plain_int32(std::vector<int32_t>(10, p))));
    std::string file = one_column_file(int32_column("c", false), pages);
    auto meta = read_parquet_metadata(footer_bytes(file));
    ASSERT_TRUE(meta);
    const ParquetColumnInfo& column = meta->columns[0];
    ColumnChunkInfo chunk = meta->row_groups[0].chunks[0];

    // A budget of 5 rows reads the first page whole and stops there.
    DecodedColumn out;
    // Here 30 is the row group's row count and 5 the row budget. The budget is checked only
    // between pages, so the first page's 10 rows are all read.
    auto added = decode_column_chunk(file, column, chunk, 30, 5, out);
    ASSERT_TRUE(added);
    EXPECT_EQ(*added, 10u);
    EXPECT_EQ(out.handles.size(), 10u);

    // The chunk's num_values stops the reading after the pages that hold them.
    ColumnChunkInfo fewer = chunk;
    // The first page gives 10 values and the second brings the total to 20, at least 15, so
    // reading stops at 20.
    fewer.num_values = 15;
    DecodedColumn two;
    EXPECT_EQ(*decode_column_chunk(file, column, fewer, 30, UINT64_MAX, two), 20u);

    // An empty or valueless chunk adds nothing; a chunk past the file ends at the file.
    ColumnChunkInfo empty = chunk;
    empty.total_compressed_size = 0;
    DecodedColumn none;
    EXPECT_EQ(*decode_column_chunk(file, column, empty, 30, UINT64_MAX, none), 0u);
    ColumnChunkInfo valueless = chunk;
    valueless.num_values = 0;
    EXPECT_EQ(*decode_column_chunk(file, column, valueless, 30, UINT64_MAX, none), 0u);
    ColumnChunkInfo beyond = chunk;
    beyond.data_page_offset = static_cast<int64_t>(file.size()) + 10;
    EXPECT_EQ(*decode_column_chunk(file, column, beyond, 30, UINT64_MAX, none), 0u);
    ColumnChunkInfo long_chunk = chunk;
    // An oversized chunk length is cut at the file's end, so all 30 rows are still read.
    long_chunk.total_compressed_size = INT64_MAX;
    DecodedColumn all;
    EXPECT_EQ(*decode_column_chunk(file, column, long_chunk, 30, UINT64_MAX, all), 30u);

    // Pages whose rows all come before skip_rows are passed over; the rows passed
    // over count among those read, and first_row is the first page read's.
    struct Skip {
        // The fields are skip_rows, the budget, the rows reported read, the expected first_row,
        // and the handle count.
        uint64_t skip, budget, read, first, handles;
    };
    // For example, with skip 25 and budget 26, pages 0 and 1 (rows 0–19) are passed over but
    // counted, and page 2 is read, giving 30 rows and 10 handles. With skip 9, page 0 holds row 9,
    // so it is read; the total of 10 is still under the budget of 11, so page 1 is read too.
    for (const Skip& s : {Skip{10, UINT64_MAX, 30, 10, 20}, Skip{15, UINT64_MAX, 30, 10, 20}, Skip{25, 26, 30, 20, 10},
                          Skip{9, 11, 20, 0, 20}, Skip{30, UINT64_MAX, 30, 30, 0}}) {
        SCOPED_TRACE(std::to_string(s.skip) + " " + std::to_string(s.budget));
        DecodedColumn part;
        part.skip_rows = s.skip;
        auto read = decode_column_chunk(file, column, chunk, 30, s.budget, part);
        ASSERT_TRUE(read);
        EXPECT_EQ(*read, s.read);
        EXPECT_EQ(part.first_row, s.first);
        ASSERT_EQ(part.handles.size(), s.handles);
        if (s.handles > 0) {
            FieldHandle h = part.handles.front();
            // Handles locate text in part.text by offset and length; the first handle's text is
            // the page number, first_row divided by 10.
            EXPECT_EQ(part.text.substr(handle_offset(h), handle_length(h)), std::to_string(s.first / 10));
        }
    }

    // A second chunk appends to the same column, its handles after the first's.
    auto more = decode_column_chunk(file, column, chunk, 30, UINT64_MAX, out);
    ASSERT_TRUE(more);
    EXPECT_EQ(out.handles.size(), 40u);
    FieldHandle last = out.handles.back();
    EXPECT_EQ(out.text.substr(handle_offset(last), handle_length(last)), "2");
}

TEST(ParquetPages, RowGroups) {
    TestColumn a = int32_column("c", false);
    a.name = "a";
    // string_column takes "c" like the other column, and the name is then changed so the two
    // columns differ.
    TestColumn b = string_column("c", true);
    b.name = "b";
    auto chunk = [](std::vector<TestPage> pages) {
        TestChunk c;
        c.pages = std::move(pages);
        return c;
    };
    // In group one, column b's levels mark row 0 null and row 1 present, so its single string "x"
    // goes to row 1.
    TestRowGroup g1{2,
                    {chunk({v1(2, plain_int32({1, 2}))}),
                     chunk({v1(2, v1_levels(presence_levels({false, true})) + plain_strings({"x"}))})}};
    TestRowGroup g2{
        1,
        {chunk({v1(1, plain_int32({3}))}), chunk({v1(1, v1_levels(presence_levels({true})) + plain_strings({"y"}))})}};
    // Group two's single row follows group one's two, giving three rows in file order.
    auto table = read_parquet_table(build_parquet_file({a, b}, {g1, g2}));
    ASSERT_TRUE(table) << table.error().message;
    EXPECT_EQ(table->names, (std::vector<std::string>{"a", "b"}));
    ASSERT_EQ(table->rows.size(), 3u);
    EXPECT_EQ(table->rows[0], (Cells{"1", std::nullopt}));
    EXPECT_EQ(table->rows[1], (Cells{"2", "x"}));
    EXPECT_EQ(table->rows[2], (Cells{"3", "y"}));
}

}  // namespace
