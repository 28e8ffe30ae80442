// The narrow Parquet reader: its footer and its byte-array columns, on files
// built byte by byte, and its refusals with and without the fall-back flag.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "input/parquet/byte_array_column.h"
#include "input/parquet/file_metadata.h"
#include "input/parquet/narrow_footer.h"
#include "parquet_test_writer.h"
#include "text_parquet_builder.h"

using namespace quorvex;
using namespace quorvex::testing;

namespace {

// Frames metadata as a Parquet file: magic, optional body, metadata, the metadata length as 4
// little-endian bytes, and the magic again. With no body the metadata starts right after the
// leading magic.
std::string wrap_footer(const std::string& meta, const std::string& body = "") {
    return "PAR1" + body + meta + le32(static_cast<uint32_t>(meta.size())) + "PAR1";
}

// FileMetaData with a root and the given leaves, and no row groups. The schema
// list's header names `list_type` elements, `count` of them (by default the root
// and the leaves).
std::string schema_meta(const std::vector<TestColumn>& leaves, uint8_t list_type = 12,
                        std::optional<uint64_t> count = std::nullopt) {
    ThriftWriter w;
    // Field 2 is the schema list. Element type 12 is the compact protocol's struct, and a
    // different type or an inflated count lets tests break the list header on purpose.
    w.list(2, list_type, count.value_or(leaves.size() + 1));
    w.begin_element();
    w.binary(4, "schema");
    // The root's child count equals the number of leaves, so the schema tree closes exactly on the
    // last element.
    w.i32(5, static_cast<int64_t>(leaves.size()));
    w.end_struct();
    for (const auto& c : leaves) write_schema_element(w, c);
    // Field 3 is the row count, zero because there are no row groups.
    w.i64(3, 0);
    w.stop();
    return w.out;
}

// A logicalType union member with no fields of its own.
template <int Id>
void logical_member(ThriftWriter& w) {
    // Writes an empty struct as member Id of the logicalType union. For example, logical_member<1>
    // marks STRING and logical_member<13> marks BSON, as in the cases below.
    w.begin_struct(Id);
    w.end_struct();
}

// One BYTE_ARRAY column, one row group, one chunk whose metadata says exactly this.
std::string file_with_chunk(const std::string& body, int64_t data_offset, int64_t total, int64_t num_values,
                            int codec = 0) {
    ThriftWriter w;
    // The schema is the root plus one leaf named v.
    w.list(2, 12, 2);
    w.begin_element();
    w.binary(4, "schema");
    w.i32(5, 1);
    w.end_struct();
    write_schema_element(w, string_column("v"));
    // The file's row count and the chunk's num_values are both num_values, so only the offset and
    // sizes can be inconsistent.
    w.i64(3, num_values);
    // One row group, holding one column chunk, with the chunk's metadata in field 3.
    w.list(4, 12, 1);
    w.begin_element();
    w.list(1, 12, 1);
    w.begin_element();
    w.begin_struct(3);
    // Type 6 is BYTE_ARRAY, followed by the codec, value count, uncompressed and compressed sizes
    // (both total), and data page offset. These are written as given, so negative or out-of-range
    // values reach the reader unchecked.
    w.i32(1, 6);
    w.i32(4, codec);
    w.i64(5, num_values);
    w.i64(6, total);
    w.i64(7, total);
    w.i64(9, data_offset);
    w.end_struct();
    w.end_struct();
    // Closes the chunk's metadata and the chunk, then gives the row group's row count.
    w.i64(3, num_values);
    w.end_struct();
    w.stop();
    return wrap_footer(w.out, body);
}

// Every row's value, dictionary-aware.
std::vector<std::optional<std::string>> cells(const std::string& file, const ParquetColumnValues& v) {
    std::vector<std::optional<std::string>> out;
    // Handle offsets point into `expanded` when the reader had to decompress or render values.
    // Otherwise they point into the file's own bytes.
    const char* base = v.expanded.empty() ? file.data() : v.expanded.data();
    for (uint64_t r = 0; r < v.rows(); ++r) {
        ValueHandle h = kNullValueHandle;
        if (v.dictionary_encoded) {
            // A dictionary-encoded row stores an index into the column's dictionary of handles.
            // kNullDictionaryIndex marks a null row.
            if (v.indices[r] != kNullDictionaryIndex) h = v.dictionary[v.indices[r]];
        } else {
            h = v.handles[r];
        }
        // A handle carries its own null flag alongside the offset and length used to slice `base`.
        if (is_null_value(h))
            out.push_back(std::nullopt);
        else
            out.push_back(std::string(base + value_offset(h), value_length(h)));
    }
    return out;
}

void expect_error(const Result<ParquetColumnValues>& r, const std::string& message, bool fallback) {
    ASSERT_FALSE(r.has_value());
    // Every message ends with ": " and the file name given to the reader, and each case states the
    // fall-back flag it must carry.
    EXPECT_EQ(r.error().message, message + ": p.parquet");
    EXPECT_EQ(r.error().fallback, fallback) << message;
}

TEST(NarrowParquetFooter, FramingAndMetadataErrors) {
    struct Case {
        std::string name, file, message;
    };
    ThriftWriter long_varint;
    // A field header for field 1 as an i64, then eleven varint bytes, one more than any 64-bit
    // varint can take.
    long_varint.out = std::string("\x16", 1) + std::string(10, '\xFF') + std::string("\x01", 1);
    ThriftWriter long_string;
    // A binary field whose length says 1000 bytes, with none following.
    long_string.field(7, 8);
    long_string.varint(1000);
    ThriftWriter unknown;
    unknown.out = std::string("\x1D", 1);  // field 1 of type 13
    const std::vector<Case> cases = {
        {"eleven bytes", "PAR1abcPAR1", "not a parquet file"},
        {"no magic at the end", "PAR1" + std::string(8, '\0') + "PAR2", "not a parquet file"},
        {"a footer longer than the file", "PAR1" + std::string(4, 'x') + le32(0xFFFFFFFFu) + "PAR1",
         "the parquet footer is longer than the file"},
        {"ends early", wrap_footer(schema_meta({string_column("a")}).substr(0, 3)), "parquet metadata ends early"},
        {"a varint of eleven bytes", wrap_footer(long_varint.out), "a varint in the metadata is malformed"},
        {"a string past the end", wrap_footer(long_string.out), "a string in the metadata runs past the end"},
        {"an unknown type", wrap_footer(unknown.out), "unknown type in the parquet metadata"},
        {"no leaf columns", wrap_footer(schema_meta({})), "the parquet schema has no columns"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // None of these footer errors allows falling back to the full reader.
        auto footer = read_parquet_footer(c.file, "p.parquet");
        ASSERT_FALSE(footer.has_value());
        EXPECT_EQ(footer.error().message, c.message + ": p.parquet");
        EXPECT_FALSE(footer.error().fallback);
    }
}

TEST(NarrowParquetFooter, SchemaColumnsAndTypes) {
    TestColumn repeated = string_column("r");
    // Repetition 2 is REPEATED. The footer reports it rather than refusing the column here.
    repeated.repetition = 2;
    TestColumn decimal = string_column("d");
    // Converted types 5 and 19 are DECIMAL and JSON. In the expectations below only the decimal
    // column is not text.
    decimal.converted = 5;
    TestColumn json = string_column("j");
    json.converted = 19;
    TestColumn bson = string_column("b");
    bson.logical = [](ThriftWriter& w) {
        w.begin_struct(13);
        w.end_struct();
    };
    // The second argument makes the column optional, which is why only s is optional below.
    TestColumn text = string_column("s", true);
    text.logical = [](ThriftWriter& w) {
        w.begin_struct(1);
        w.end_struct();
    };
    auto footer = read_parquet_footer(wrap_footer(schema_meta({text, repeated, decimal, json, bson})), "p");
    ASSERT_TRUE(footer.has_value()) << footer.error().message;
    EXPECT_EQ(footer->names, (std::vector<std::string>{"s", "r", "d", "j", "b"}));
    EXPECT_EQ(footer->optional, (std::vector<bool>{true, false, false, false, false}));
    EXPECT_EQ(footer->repeated, (std::vector<bool>{false, true, false, false, false}));
    // BSON bytes are shown as stored, as the full reader shows them.
    EXPECT_EQ(footer->text, (std::vector<bool>{true, true, false, true, true}));

    // The schema list's header names another element type: its elements are read
    // as that type (as the full reader reads them), not as structs.
    auto other_type = read_parquet_footer(wrap_footer(schema_meta({text, repeated}, 5)), "p");
    ASSERT_FALSE(other_type.has_value());
    EXPECT_EQ(other_type.error().message, "the parquet schema has no columns: p");

    // A leaf that claims two children, placed last, leaves the schema inside an unfinished group.
    TestColumn group = string_column("g");
    group.num_children = 2;
    auto nested = read_parquet_footer(wrap_footer(schema_meta({string_column("a"), group})), "p.parquet");
    ASSERT_FALSE(nested.has_value());
    EXPECT_EQ(nested.error().message, "this Parquet file's schema ends inside the group g: p.parquet");
    EXPECT_FALSE(nested.error().fallback);

    // A chunk naming another file's path. The footer only flags it, and reading its values is
    // refused with the fall-back flag set.
    TestChunk elsewhere{0, {v1(1, plain_strings({"x"}))}};
    elsewhere.file_path = "other.parquet";
    auto other = build_parquet_file({string_column("v")}, {{1, {elsewhere}}});
    auto with_path = read_parquet_footer(other, "p.parquet");
    ASSERT_TRUE(with_path.has_value());
    EXPECT_TRUE(with_path->row_groups[0][0].in_other_file);
    expect_error(read_parquet_column_values(other, 0, "p.parquet"),
                 "parquet column chunks kept in other files are not read here", true);
}

TEST(NarrowParquetFooter, TextColumnsAreThoseTheFullReaderShowsAsStored) {
    struct Case {
        const char* name;
        TestColumn column;
    };
    // Builds a BYTE_ARRAY column with an optional converted type and logical type. Each case's
    // text flag must match the full reader's choice of RenderKind::Text for the same metadata.
    auto byte_array = [](std::optional<int> converted, void (*logical)(ThriftWriter&)) {
        TestColumn c = string_column("v");
        c.converted = converted;
        c.logical = logical;
        return c;
    };
    TestColumn int32 = string_column("v");
    // Type 1 is INT32, which is never text.
    int32.type = 1;
    const std::vector<Case> cases = {
        {"no annotation", byte_array(std::nullopt, nullptr)},
        {"UTF8", byte_array(0, nullptr)},
        {"ENUM", byte_array(4, nullptr)},
        {"DECIMAL", byte_array(5, nullptr)},
        {"JSON", byte_array(19, nullptr)},
        {"BSON", byte_array(20, nullptr)},
        {"STRING", byte_array(std::nullopt, logical_member<1>)},
        {"logical ENUM", byte_array(std::nullopt, logical_member<4>)},
        {"logical DECIMAL", byte_array(std::nullopt, logical_member<5>)},
        {"logical JSON", byte_array(std::nullopt, logical_member<12>)},
        {"logical BSON", byte_array(std::nullopt, logical_member<13>)},
        {"logical INTEGER on bytes", byte_array(std::nullopt, logical_member<10>)},
        {"INT32", int32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string meta = schema_meta({c.column});
        auto full = read_parquet_metadata(meta);
        ASSERT_TRUE(full.has_value()) << full.error().message;
        auto narrow = read_parquet_footer(wrap_footer(meta), "p.parquet");
        ASSERT_TRUE(narrow.has_value()) << narrow.error().message;
        EXPECT_EQ(narrow->text, std::vector<bool>{full->columns[0].rendering.kind == RenderKind::Text});
    }
}

TEST(NarrowParquetFooter, ListCountsAreReadInFull) {
    // A count past 32 bits must not be cut to its low bits (here 2, which the
    // bytes would satisfy): the list runs out of bytes instead.
    const std::string meta = schema_meta({string_column("v")}, 12, (uint64_t{1} << 32) + 2);
    auto narrow = read_parquet_footer(wrap_footer(meta), "p.parquet");
    ASSERT_FALSE(narrow.has_value());
    EXPECT_EQ(narrow.error().message, "parquet metadata ends early: p.parquet");
    EXPECT_FALSE(narrow.error().fallback);
    EXPECT_FALSE(read_parquet_metadata(meta).has_value());
}

TEST(NarrowParquetColumn, DictionaryRowsStayIndices) {
    // Six rows including a null. With 4 as the third builder setting they split into groups of 4
    // and 2, per the comment below.
    const TextTable rows = {{"a"}, {"b"}, {"a"}, {std::nullopt}, {"c"}, {"a"}};
    for (int codec : {0, 1}) {
        SCOPED_TRACE(codec);
        // Two row groups, each with its dictionary: the second's indices count on from the first's.
        std::string file = build_text_parquet(rows, {{{"v", true, TextEncoding::Dictionary}}, codec, 4, 2});
        auto v = read_parquet_column_values(file, 0, "p.parquet");
        ASSERT_TRUE(v.has_value()) << v.error().message;
        EXPECT_TRUE(v->dictionary_encoded);
        EXPECT_TRUE(v->handles.empty());
        // The first group's dictionary holds a then b, giving indices 0 and 1. The second group's
        // dictionary holds c then a, numbered on from 2, so "a" appears twice in the four-entry
        // dictionary and row 5 is 3.
        EXPECT_EQ(v->indices, (std::vector<uint32_t>{0, 1, 0, kNullDictionaryIndex, 2, 3}));
        EXPECT_EQ(v->dictionary.size(), 4u);
        // Uncompressed values are sliced from the file in place, and only the compressed codec
        // copies them into `expanded`.
        EXPECT_EQ(v->expanded.empty(), codec == 0);
        EXPECT_EQ(cells(file, *v), (std::vector<std::optional<std::string>>{"a", "b", "a", std::nullopt, "c", "a"}));
    }
}

TEST(NarrowParquetColumn, PlainPagesTurnDictionaryRowsIntoHandles) {
    TextTable rows;
    // Nine rows cycling v0 to v3, with row 4 null.
    for (int i = 0; i < 9; ++i) rows.push_back({i == 4 ? TextCell() : TextCell("v" + std::to_string(i % 4))});
    std::string file = build_text_parquet(rows, {{{"v", true, TextEncoding::DictionaryThenPlain}}, 1, 3, 2});
    auto v = read_parquet_column_values(file, 0, "p.parquet");
    ASSERT_TRUE(v.has_value()) << v.error().message;
    // Once any page is PLAIN, the whole column is given as per-row handles and no indices are
    // kept.
    EXPECT_FALSE(v->dictionary_encoded);
    EXPECT_TRUE(v->indices.empty());
    EXPECT_EQ(v->handles.size(), 9u);
    std::vector<std::optional<std::string>> expected;
    for (const auto& row : rows) expected.push_back(row[0]);
    EXPECT_EQ(cells(file, *v), expected);

    // A table with no rows still reads, as zero rows in handle form.
    auto none = read_parquet_column_values(build_text_parquet({}, {{{"v", true, TextEncoding::Plain}}, 0, 3, 2}), 0,
                                           "p.parquet");
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->dictionary_encoded);
    EXPECT_EQ(none->rows(), 0u);
}

TEST(NarrowParquetColumn, ValueSizes) {
    // kMaxValueLength is the longest value a handle can describe. One byte more is refused with no
    // fall-back.
    const std::string largest(kMaxValueLength, 'x');
    std::string file = build_text_parquet({{largest}}, {{{"v", false, TextEncoding::Plain}}, 0, 1, 1});
    auto v = read_parquet_column_values(file, 0, "p.parquet");
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(value_length(v->handles[0]), kMaxValueLength);
    file = build_text_parquet({{largest + "x"}}, {{{"v", false, TextEncoding::Plain}}, 0, 1, 1});
    expect_error(read_parquet_column_values(file, 0, "p.parquet"), "a parquet value is larger than eight megabytes",
                 false);

    std::vector<ValueHandle> out;
    // Two bytes are shorter than the 4-byte length that starts each PLAIN value.
    EXPECT_EQ(decode_plain_byte_array_page("\x01\x00", 0, 1, out, "p").error().message,
              "a parquet page ends inside a value length: p");
    // The length says 5 bytes, but only 3 follow.
    EXPECT_EQ(decode_plain_byte_array_page(le32(5) + "abc", 0, 1, out, "p").error().message,
              "a parquet value runs past its page: p");
}

TEST(NarrowParquetColumn, RefusalsAndTheirFallBackFlag) {
    // One row group of two rows holding one chunk with the given codec and a single page.
    auto one_page = [](TestPage page, int codec = 0, TestColumn column = string_column("v")) {
        return build_parquet_file({column}, {{2, {{codec, {page}}}}});
    };
    // Encoding 7 with a two-byte body that cannot hold two values.
    TestPage delta = v1(2, "\x00\x00", 7);
    TestPage unknown_type = v1(2, plain_strings({"a", "b"}));
    // Page type 7 is unknown. A valid data page follows it in the same chunk.
    unknown_type.page_type = 7;
    TestColumn repeated = string_column("v");
    repeated.repetition = 2;
    TestPage snappy = v1(2, snappy_literal(plain_strings({"a", "b"})));
    snappy.uncompressed_size = 5;  // less than the block declares
    // A dictionary-encoded page (bit width 1 plus a packed run) in a chunk that has no dictionary
    // page.
    TestPage no_dictionary = v1(2, std::string(1, '\x01') + packed_run({0, 0}, 1), kEncodingRleDictionary);
    // A bit width byte of 0x21, which is 33.
    TestPage wide = v1(2, std::string(1, '\x21'), kEncodingRleDictionary);
    // A bit width with no index bytes after it.
    TestPage short_indices = v1(2, std::string(1, '\x01'), kEncodingRleDictionary);
    // Width 2 with indices 0 and 3, against a dictionary of two entries.
    TestPage past_dictionary = v1(2, std::string(1, '\x02') + packed_run({0, 3}, 2), kEncodingRleDictionary);
    // An optional column whose two-byte body cannot hold the 4-byte length of its definition
    // levels.
    TestPage no_levels = v1(2, "ab");
    // The levels claim 100 bytes, but only two follow.
    TestPage cut_levels = v1(2, le32(100) + "ab");

    struct Case {
        std::string name, file, message;
        bool fallback;
    };
    const std::vector<Case> cases = {
        // What only the full reader decodes fails with its words, and no fall-back.
        {"broken DELTA_BYTE_ARRAY values", one_page(delta), "a Parquet page ends in the middle of a value", false},
        {"a gzip page that is not gzip", one_page(v1(2, plain_strings({"a", "b"})), 2),
         "a gzip Parquet page will not decode: incorrect header check", false},
        {"a codec neither reader decodes", one_page(v1(2, plain_strings({"a", "b"})), 3),
         "parquet compressed with this codec is not read here", true},
        {"a repeated column", one_page(v1(2, plain_strings({"a", "b"})), 0, repeated),
         "repeated parquet columns are not read here", true},
        {"an unknown page type",
         build_parquet_file({string_column("v")}, {{2, {{0, {unknown_type, v1(2, plain_strings({"a", "b"}))}}}}}),
         "unknown parquet page type", false},
        {"a snappy block longer than its page", one_page(snappy, 1),
         "a snappy page in the parquet file will not decompress", false},
        {"a snappy body that is no block", one_page(v1(2, "\xFF"), 1),
         "a snappy page in the parquet file will not decompress", false},
        {"no dictionary", one_page(no_dictionary), "a parquet data page wants a dictionary there is none of", false},
        {"indices of 33 bits",
         build_parquet_file({string_column("v")},
                            {{2, {{0, {dictionary(1, plain_strings({"a"})), wide}, {}, {}, true}}}}),
         "a parquet dictionary index is wider than 32 bits", false},
        {"indices missing",
         build_parquet_file({string_column("v")},
                            {{2, {{0, {dictionary(1, plain_strings({"a"})), short_indices}, {}, {}, true}}}}),
         "a parquet page ran out of dictionary indices", false},
        {"an index past the dictionary",
         build_parquet_file({string_column("v")},
                            {{2, {{0, {dictionary(2, plain_strings({"a", "b"})), past_dictionary}, {}, {}, true}}}}),
         "a parquet dictionary index is out of range", false},
        {"no definition levels", one_page(no_levels, 0, string_column("v", true)),
         "a parquet page has no definition levels", false},
        {"levels past the page", one_page(cut_levels, 0, string_column("v", true)),
         "a parquet page ends inside its levels", false},
        {"a negative data page offset", file_with_chunk("", -5, 10, 1), "a parquet page runs past the file", false},
        {"a negative chunk size", file_with_chunk("", 4, -10, 1), "a parquet page runs past the file", false},
        {"an offset past the file", file_with_chunk("", 1 << 30, 10, 1), "a parquet page runs past the file", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_error(read_parquet_column_values(c.file, 0, "p.parquet"), c.message, c.fallback);
    }

    TestPage lying = v1(2, plain_strings({"a", "b"}));
    // The page header's compressed size, negative or 1 MiB, is checked against the file as well.
    lying.compressed_size = -1;
    expect_error(read_parquet_column_values(one_page(lying), 0, "p.parquet"), "a parquet page runs past the file",
                 false);
    lying.compressed_size = 1 << 20;
    expect_error(read_parquet_column_values(one_page(lying), 0, "p.parquet"), "a parquet page runs past the file",
                 false);
    // Column 1 does not exist in a one-column file.
    expect_error(read_parquet_column_values(one_page(v1(2, plain_strings({"a", "b"}))), 1, "p.parquet"),
                 "no such column in the parquet file", false);
}

// Every row's value as the full reader renders it (the oracle), column 0.
std::vector<std::optional<std::string>> full_reader_cells(const std::string& file) {
    // Reads the whole table with the full reader and returns column 0. An error fails the test and
    // gives an empty list.
    auto table = read_parquet_table(file);
    EXPECT_TRUE(table.has_value()) << table.error().message;
    std::vector<std::optional<std::string>> out;
    if (table)
        for (const auto& row : table->rows) out.push_back(row[0]);
    return out;
}

// The same rows read one row group at a time.
std::vector<std::optional<std::string>> chunk_cells(const std::string& file, bool& rendered) {
    auto footer = read_parquet_footer(file, "p.parquet");
    EXPECT_TRUE(footer.has_value());
    std::vector<std::optional<std::string>> out;
    // One set of buffers is reused for every row group, so `buffers.values` holds only the current
    // group's rows.
    ChunkReadBuffers buffers;
    rendered = false;
    for (uint64_t g = 0; footer && g < footer->row_groups.size(); ++g) {
        auto read = read_parquet_column_chunk(file, *footer, 0, g, "p.parquet", buffers);
        EXPECT_TRUE(read.has_value()) << read.error().message;
        if (!read) break;
        // Set if any row group's values came through the full reader's decoder rather than raw
        // bytes.
        rendered |= buffers.rendered;
        for (auto& cell : cells(file, buffers.values)) out.push_back(std::move(cell));
    }
    return out;
}

// Columns outside the raw subset (other types, encodings, version-2 pages) read
// through the full reader's decoder: one handle per row into the
// rendered text, exactly the full reader's cells, whole or by row groups.
TEST(NarrowParquetColumn, OtherColumnsReadAsTheFullReaderRendersThem) {
    auto one_page = [](TestPage page, int codec = 0, TestColumn column = string_column("v")) {
        return build_parquet_file({column}, {{2, {{codec, {page}}}}});
    };
    // Sets the page's uncompressed size to the raw bytes' length while its body holds the
    // compressed form.
    auto compressed = [](const std::string& raw, std::string body) {
        TestPage page = v1(2, std::move(body));
        page.uncompressed_size = static_cast<int64_t>(raw.size());
        return page;
    };
    const std::string strings = plain_strings({"a", "b"});
    TestPage v2 = v1(2, strings);
    // Page type 3 is the version-2 data page.
    v2.page_type = 3;
    TestColumn decimal = string_column("v");
    decimal.logical = [](ThriftWriter& w) {
        w.begin_struct(5);
        w.end_struct();
    };
    TestColumn optional_ints = int32_column("v", true);
    // Levels for three rows with the middle one absent, so only two integers follow.
    const std::string some_ints = v1_levels(presence_levels({true, false, true})) + plain_int32({-7, 12});
    const std::string snappy_b = snappy_literal(plain_strings({"b"}));
    TestPage snappy_page = v1(1, snappy_b);
    snappy_page.uncompressed_size = static_cast<int64_t>(plain_strings({"b"}).size());
    TestPage v2_b = v1(1, plain_strings({"b"}));
    v2_b.page_type = 3;

    struct Case {
        std::string name, file;
        std::vector<std::optional<std::string>> expected;
    };
    const std::vector<Case> cases = {
        {"an INT32 column", one_page(v1(2, plain_int32({1, -2})), 0, int32_column("v")), {"1", "-2"}},
        {"an optional INT32 column with a null",
         build_parquet_file({optional_ints}, {{3, {{0, {v1(3, some_ints)}}}}}),
         {"-7", std::nullopt, "12"}},
        {"a decimal column", one_page(v1(2, plain_strings({"\x01", "\xff"})), 0, decimal), {"1", "-1"}},
        {"a data page v2", one_page(v2), {"a", "b"}},
        {"gzip integers",
         one_page(compressed(plain_int32({3, 4}), gzip_compress(plain_int32({3, 4}))), 2, int32_column("v")),
         {"3", "4"}},
        {"a dictionary page in RLE",
         build_parquet_file(
             {string_column("v")},
             {{2, {{0, {dictionary(1, plain_strings({"a"}), 3), v1(2, plain_strings({"a", "b"}))}, {}, {}, true}}}}),
         {"a", "b"}},
        {"uncompressed, then Snappy",
         build_parquet_file({string_column("v")},
                            {{1, {{0, {v1(1, plain_strings({"a"}))}}}}, {1, {{1, {snappy_page}}}}}),
         {"a", "b"}},
        {"text, then a version-2 page in the next row group",
         build_parquet_file({string_column("v")}, {{1, {{0, {v1(1, plain_strings({"a"}))}}}}, {1, {{0, {v2_b}}}}}),
         {"a", "b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto v = read_parquet_column_values(c.file, 0, "p.parquet");
        ASSERT_TRUE(v.has_value()) << v.error().message;
        EXPECT_FALSE(v->dictionary_encoded);
        EXPECT_EQ(cells(c.file, *v), c.expected);
        EXPECT_EQ(full_reader_cells(c.file), c.expected);
        bool rendered = false;
        EXPECT_EQ(chunk_cells(c.file, rendered), c.expected);
        // Every case here goes through rendering in at least one row group, whether read whole or
        // by row groups.
        EXPECT_TRUE(rendered);
    }

    // A rendered value too long for a handle is refused, as a raw one is.
    const std::string longest(kMaxValueLength + 1, 'x');
    const std::string raw = plain_strings({longest});
    TestPage page = v1(1, gzip_compress(raw));
    page.uncompressed_size = static_cast<int64_t>(raw.size());
    expect_error(read_parquet_column_values(build_parquet_file({string_column("v")}, {{1, {{2, {page}}}}}), 0,
                                            "p.parquet"),
                 "a parquet value is larger than eight megabytes", false);
}

// Text columns of every codec read raw: each page decompressed as the full reader
// decompresses it and only its values' bytes kept, in PLAIN and dictionary pages,
// with nulls; whole or by row groups, exactly the full reader's cells. A page
// that does not decompress is left to the full reader, which words the error.
TEST(NarrowParquetColumn, CompressedTextColumnsReadRaw) {
    // Compresses the page body with the codec and records its raw length as the uncompressed size.
    auto page_in = [](int codec, TestPage page) {
        const std::string raw = page.body;
        page.body = compress_as(codec, raw);
        page.uncompressed_size = static_cast<int64_t>(raw.size());
        return page;
    };
    // Four rows, the second null, so three values follow, one of them empty.
    const std::string some = v1_levels(presence_levels({true, false, true, true})) + plain_strings({"a", "", "ccc"});
    // Levels for three rows with the last null, then a bit width of 1. 0x03 starts a bit-packed
    // run of one group of eight values, and 0x01 packs indices 1 and 0, which read as z and xy.
    const std::string indices = v1_levels(presence_levels({true, true, false})) + std::string("\x01\x03\x01", 3);
    for (const int codec : {2, 6, 7}) {
        SCOPED_TRACE("codec " + std::to_string(codec));
        const std::vector<std::pair<std::string, std::vector<std::optional<std::string>>>> cases = {
            {build_parquet_file({string_column("v")},
                                {{2, {{codec, {page_in(codec, v1(2, plain_strings({"a", "bb"})))}}}},
                                 {1, {{codec, {page_in(codec, v1(1, plain_strings({"ddd"})))}}}}}),
             {"a", "bb", "ddd"}},
            {build_parquet_file({string_column("v", true)}, {{4, {{codec, {page_in(codec, v1(4, some))}}}}}),
             {"a", std::nullopt, "", "ccc"}},
            {build_parquet_file({string_column("v", true)},
                                {{3,
                                  {{codec,
                                    {page_in(codec, dictionary(2, plain_strings({"xy", "z"}))),
                                     page_in(codec, v1(3, indices, kEncodingRleDictionary))},
                                    {},
                                    {},
                                    true}}}}),
             {"z", "xy", std::nullopt}},
        };
        for (const auto& [file, expected] : cases) {
            auto v = read_parquet_column_values(file, 0, "p.parquet");
            ASSERT_TRUE(v.has_value()) << v.error().message;
            EXPECT_EQ(cells(file, *v), expected);
            EXPECT_EQ(full_reader_cells(file), expected);
            bool rendered = true;
            EXPECT_EQ(chunk_cells(file, rendered), expected);
            // These compressed text pages are decompressed and sliced, never rendered, so no row
            // group sets the flag.
            EXPECT_FALSE(rendered);
        }
        TestPage broken = v1(2, "not compressed at all");
        broken.uncompressed_size = 40;
        auto error = read_parquet_column_values(build_parquet_file({string_column("v")}, {{2, {{codec, {broken}}}}}), 0,
                                                "p.parquet");
        ASSERT_FALSE(error.has_value());
        // The error must be the full reader's wording, not a generic decompression message.
        EXPECT_EQ(error.error().message.find("a compressed parquet page will not decompress"), std::string::npos)
            << error.error().message;
    }
}

// A page of nulls needs no dictionary, as the full reader reads it.
TEST(NarrowParquetColumn, AllNullDictionaryPage) {
    // Levels say both rows are absent, followed by a single bit-width byte of 0. There is no
    // dictionary page, and the page must still read as two nulls.
    TestPage nulls = v1(2, v1_levels(presence_levels({false, false})) + std::string(1, '\0'), kEncodingRleDictionary);
    std::string file = build_parquet_file({string_column("v", true)}, {{2, {{0, {nulls}}}}});
    auto v = read_parquet_column_values(file, 0, "p.parquet");
    ASSERT_TRUE(v.has_value()) << v.error().message;
    EXPECT_EQ(cells(file, *v), (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt}));
}

}  // namespace
