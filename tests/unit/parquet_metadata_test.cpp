/*
 * Checks read_parquet_metadata against footers built field by field with ThriftWriter in the
 * Thrift compact layout. Footer assembles a FileMetaData from callbacks: a root schema element,
 * one element per column, optional extra fields, the row count, and row groups whose chunks each
 * carry a ColumnMetaData that starts with codec 0. column() supplies the element callbacks. The
 * tests read back columns, renderings chosen from logical, converted and physical types, row
 * groups and chunks, and compare refusal messages exactly. Some tests write bytes by hand to leave
 * out fields the builder always adds, such as the version or a chunk's metadata.
 */
#include <gtest/gtest.h>

#include <functional>

#include "input/parquet/file_metadata.h"
#include "input/parquet/thrift_compact.h"
#include "parquet_test_writer.h"

using namespace quorvex;
using namespace quorvex::testing;

namespace {

// A footer with a root and the given schema elements (each written by a
// callback into an open element), num_rows and row groups of one chunk per column.
struct Footer {
    // Each callback writes the fields of one schema element after the builder opens it and before
    // it closes it.
    std::vector<std::function<void(ThriftWriter&)>> elements;
    // nullopt leaves the num_rows field out entirely.
    std::optional<int64_t> num_rows = 0;
    std::vector<int64_t> group_rows;
    std::function<void(ThriftWriter&)> chunk_meta;  // extra ColumnMetaData fields
    std::function<void(ThriftWriter&)> extra;       // extra FileMetaData fields, after the schema
    int chunks_per_group = -1;                      // default: one per element

    // Writes version 2 in field 1, the schema list in field 2 with the root first, then extra,
    // num_rows in field 3 and the row groups in field 4. Because extra comes before num_rows, its
    // field ids are written out of ascending order, and the tests that use it still expect
    // success.
    std::string build() const {
        ThriftWriter w;
        w.i32(1, 2);
        w.list(2, kThriftStruct, elements.size() + 1);
        w.begin_element();
        w.binary(4, "root");
        w.i32(5, 999);  // never checked
        w.end_struct();
        for (const auto& e : elements) {
            w.begin_element();
            e(w);
            w.end_struct();
        }
        if (extra) extra(w);
        if (num_rows) w.i64(3, *num_rows);
        w.list(4, kThriftStruct, group_rows.size());
        for (int64_t rows : group_rows) {
            w.begin_element();
            // Each group holds chunks_per_group chunks, or one per column element when that is
            // negative.
            int chunks = chunks_per_group >= 0 ? chunks_per_group : static_cast<int>(elements.size());
            w.list(1, kThriftStruct, chunks);
            for (int c = 0; c < chunks; ++c) {
                w.begin_element();
                // Field 3 of a chunk is its ColumnMetaData. Codec 0 is written first so that a
                // later codec from chunk_meta replaces it, as the codec refusal cases rely on.
                w.begin_struct(3);
                w.i32(4, 0);
                if (chunk_meta) chunk_meta(w);
                w.end_struct();
                w.end_struct();
            }
            // Row group field 3 is its row count, written after the chunk list.
            w.i64(3, rows);
            w.end_struct();
        }
        w.stop();
        return w.out;
    }
};

// Element callback writing the physical type in field 1, the repetition in field 3 (0 required, 1
// optional) and the name in field 4, then any further fields from more.
std::function<void(ThriftWriter&)> column(int type, const char* name, int repetition = 0,
                                          std::function<void(ThriftWriter&)> more = nullptr) {
    return [=](ThriftWriter& w) {
        w.i32(1, type);
        w.i32(3, repetition);
        w.binary(4, name);
        if (more) more(w);
    };
}

// Reads a one-column footer with no row groups and returns that column's rendering; a failed read
// is recorded and a default rendering returned.
ValueRendering rendering_of(std::function<void(ThriftWriter&)> element) {
    Footer f;
    f.elements = {element};
    auto meta = read_parquet_metadata(f.build());
    EXPECT_TRUE(meta) << meta.error().message;
    if (!meta) return {};
    return meta->columns[0].rendering;
}

// Expects the read to fail and returns its message, or "" if it unexpectedly succeeds.
std::string error_of(const std::string& footer) {
    auto meta = read_parquet_metadata(footer);
    EXPECT_FALSE(meta);
    return meta ? "" : meta.error().message;
}

// Writes a TIMESTAMP or TIME logical member with the UTC flag in field 1 and the unit struct in
// field 2. unit_member picks the empty unit member (1 millis, 2 micros, 3 nanos, as the cases
// below read them), and 0 leaves the unit struct empty.
void timestamp_type(ThriftWriter& w, int16_t member, bool utc, int16_t unit_member) {
    w.begin_struct(member);
    w.boolean(1, utc);
    w.begin_struct(2);
    if (unit_member) {
        w.begin_struct(unit_member);
        w.end_struct();
    }
    w.end_struct();
    w.end_struct();
}

TEST(ParquetMetadata, ColumnsRowGroupsAndChunks) {
    Footer f;
    // Types 1, 6 and 7 are INT32, BYTE_ARRAY and FIXED_LEN_BYTE_ARRAY. Converted type 0 makes
    // "name" text, and field 2 gives "fixed" a length of 12.
    f.elements = {column(1, "id"), column(6, "name", 1, [](ThriftWriter& w) { w.i32(6, 0); }),
                  column(7, "fixed", 1, [](ThriftWriter& w) { w.i32(2, 12); })};
    f.num_rows = 7;
    f.group_rows = {3, 4};
    // Applied to every chunk: num_values 3, total compressed size 100, data page offset 4 and
    // dictionary page offset 40.
    f.chunk_meta = [](ThriftWriter& w) {
        w.i64(5, 3);
        w.i64(7, 100);
        w.i64(9, 4);
        w.i64(11, 40);
    };
    auto meta = read_parquet_metadata(f.build());
    ASSERT_TRUE(meta) << meta.error().message;
    ASSERT_EQ(meta->columns.size(), 3u);
    EXPECT_EQ(meta->columns[0].name, "id");
    EXPECT_EQ(meta->columns[0].physical_type, PhysicalType::Int32);
    EXPECT_FALSE(meta->columns[0].optional);
    EXPECT_EQ(meta->columns[0].rendering, ValueRendering::integer(true));
    EXPECT_TRUE(meta->columns[1].optional);
    EXPECT_EQ(meta->columns[1].rendering, ValueRendering::text());
    EXPECT_EQ(meta->columns[2].type_length, 12u);
    EXPECT_EQ(meta->total_rows, 7u);
    ASSERT_EQ(meta->row_groups.size(), 2u);
    EXPECT_EQ(meta->row_groups[1].num_rows, 4);
    const ColumnChunkInfo& chunk = meta->row_groups[0].chunks[2];
    EXPECT_EQ(chunk.num_values, 3);
    EXPECT_EQ(chunk.total_compressed_size, 100);
    EXPECT_EQ(chunk.data_page_offset, 4);
    // The dictionary offset of 40 sets has_dictionary_page; an offset of 0 does not, as a later
    // test shows.
    EXPECT_TRUE(chunk.has_dictionary_page);
    EXPECT_EQ(chunk.dictionary_page_offset, 40);
    EXPECT_EQ(chunk.codec, PageCodec::None);
}

TEST(ParquetMetadata, UnknownFieldsOfAnyTypeAreSkipped) {
    Footer f;
    f.elements = {column(2, "n", 0, [](ThriftWriter& w) {
        // Field 20 is a list of structs, 21 a map whose header is its size then one byte of key
        // and value types, 22 a list of booleans stored one byte each, and 23 a plain i32. All
        // must be passed over to reach the fields after them.
        w.list(20, kThriftStruct, 1);  // a list of structs
        w.begin_element();
        w.binary(1, "x");
        w.end_struct();
        w.field(21, kThriftMap);  // a map of strings to binaries
        w.varint(1);
        w.out += static_cast<char>((kThriftBinary << 4) | kThriftBinary);
        w.varint(1);
        w.out += "k";
        w.varint(2);
        w.out += "vv";
        w.list(22, kThriftBoolTrue, 2);  // a list of booleans, one byte each
        w.out += "\1\2";
        w.i32(23, 5);
    })};
    // FileMetaData fields 7 and 6 follow the schema and are skipped the same way.
    f.extra = [](ThriftWriter& w) {
        w.list(7, kThriftStruct, 1);  // key_value_metadata
        w.begin_element();
        w.binary(1, "k");
        w.binary(2, "v");
        w.end_struct();
        w.binary(6, "created by someone");
    };
    f.num_rows = 0;
    auto meta = read_parquet_metadata(f.build());
    ASSERT_TRUE(meta) << meta.error().message;
    ASSERT_EQ(meta->columns.size(), 1u);
    EXPECT_EQ(meta->columns[0].name, "n");
    // Physical type 2 with no other type information renders as a signed integer.
    EXPECT_EQ(meta->columns[0].rendering, ValueRendering::integer(true));
}

TEST(ParquetMetadata, RenderingsFromLogicalConvertedAndPhysicalTypes) {
    struct Case {
        const char* what;
        std::function<void(ThriftWriter&)> element;
        ValueRendering want;
    };
    // Builds an element with an optional converted type in field 6 and a logicalType struct in
    // field 10 whose content members writes.
    auto logical = [](int type, std::function<void(ThriftWriter&)> members, std::optional<int> converted = {}) {
        return column(type, "c", 0, [=](ThriftWriter& w) {
            if (converted) w.i32(6, *converted);
            w.begin_struct(10);
            members(w);
            w.end_struct();
        });
    };
    // Builds an element with only a converted type and, optionally, a scale in field 7.
    auto converted = [](int type, int code, std::optional<int> scale = {}) {
        return column(type, "c", 0, [=](ThriftWriter& w) {
            w.i32(6, code);
            if (scale) w.i32(7, *scale);
        });
    };
    // Writes one empty member, which is enough to select a logical type that has no settings.
    auto empty_member = [](int16_t id) {
        return [id](ThriftWriter& w) {
            w.begin_struct(id);
            w.end_struct();
        };
    };
    // The cases show the precedence: a logical type beats a converted type, a converted type beats
    // the physical type, and when the logical struct has two members the last one is used.
    // Converted TIMESTAMP codes render as UTC, while logical TIMESTAMP takes its own flag. INTEGER
    // on a byte array and ENUM alone fall through to the next source.
    const std::vector<Case> cases = {
        {"boolean", column(0, "c"), ValueRendering::boolean()},
        {"int64", column(2, "c"), ValueRendering::integer(true)},
        {"int96", column(3, "c"), ValueRendering::timestamp(TimeUnit::Nanos, false)},
        {"float", column(4, "c"), ValueRendering::float32()},
        {"double", column(5, "c"), ValueRendering::float64()},
        {"fixed", column(7, "c"), ValueRendering::text()},
        {"STRING", logical(6, empty_member(1)), ValueRendering::text()},
        {"UUID on fixed", logical(7, empty_member(14)), ValueRendering::text()},
        {"DATE", logical(1, empty_member(6)), ValueRendering::date()},
        {"TIMESTAMP utc micros", logical(2, [](ThriftWriter& w) { timestamp_type(w, 8, true, 2); }),
         ValueRendering::timestamp(TimeUnit::Micros, true)},
        {"TIMESTAMP nanos", logical(2, [](ThriftWriter& w) { timestamp_type(w, 8, false, 3); }),
         ValueRendering::timestamp(TimeUnit::Nanos, false)},
        {"TIMESTAMP unit empty", logical(2, [](ThriftWriter& w) { timestamp_type(w, 8, false, 0); }),
         ValueRendering::timestamp(TimeUnit::Millis, false)},
        {"TIME micros ignores utc", logical(2, [](ThriftWriter& w) { timestamp_type(w, 7, true, 2); }),
         ValueRendering::time(TimeUnit::Micros)},
        {"INTEGER unsigned",
         logical(1,
                 [](ThriftWriter& w) {
                     // INTEGER member: a bit width of 32 as a raw byte in field 1, and isSigned
                     // false in field 2.
                     w.begin_struct(10);
                     w.field(1, kThriftByte);
                     w.out += static_cast<char>(32);
                     w.boolean(2, false);
                     w.end_struct();
                 }),
         ValueRendering::integer(false)},
        {"INTEGER signed by default", logical(1, empty_member(10)), ValueRendering::integer(true)},
        {"INTEGER on byte array is disregarded",
         logical(6,
                 [](ThriftWriter& w) {
                     w.begin_struct(10);
                     w.boolean(2, false);
                     w.end_struct();
                 }),
         ValueRendering::text()},
        {"DECIMAL",
         logical(1,
                 [](ThriftWriter& w) {
                     // DECIMAL member: scale 3 in field 1 and precision 9 in field 2; only the
                     // scale reaches the rendering.
                     w.begin_struct(5);
                     w.i32(1, 3);
                     w.i32(2, 9);
                     w.end_struct();
                 }),
         ValueRendering::decimal(3)},
        {"two members: the second wins",
         logical(2,
                 [](ThriftWriter& w) {
                     w.begin_struct(6);
                     w.end_struct();
                     timestamp_type(w, 8, false, 1);
                 }),
         ValueRendering::timestamp(TimeUnit::Millis, false)},
        {"ENUM alone leaves the converted type", logical(6, empty_member(4), 19), ValueRendering::text()},
        {"ENUM alone on int32 leaves the physical type", logical(1, empty_member(4)), ValueRendering::integer(true)},
        {"logical over converted",
         logical(
             2, [](ThriftWriter& w) { timestamp_type(w, 8, false, 2); }, 10),
         ValueRendering::timestamp(TimeUnit::Micros, false)},
        {"UTF8", converted(6, 0), ValueRendering::text()},
        {"DATE converted", converted(1, 6), ValueRendering::date()},
        {"TIME_MILLIS", converted(1, 7), ValueRendering::time(TimeUnit::Millis)},
        {"TIME_MICROS", converted(2, 8), ValueRendering::time(TimeUnit::Micros)},
        {"TIMESTAMP_MILLIS is utc", converted(2, 9), ValueRendering::timestamp(TimeUnit::Millis, true)},
        {"TIMESTAMP_MICROS is utc", converted(2, 10), ValueRendering::timestamp(TimeUnit::Micros, true)},
        {"UINT_8", converted(1, 11), ValueRendering::integer(false)},
        {"UINT_64", converted(2, 14), ValueRendering::integer(false)},
        {"INT_8 by physical", converted(1, 15), ValueRendering::integer(true)},
        {"INTERVAL by physical", converted(7, 21), ValueRendering::text()},
        {"DECIMAL converted with scale", converted(2, 5, 4), ValueRendering::decimal(4)},
        {"DECIMAL converted without scale", converted(7, 5), ValueRendering::decimal(0)},
    };
    for (const auto& c : cases) EXPECT_EQ(rendering_of(c.element), c.want) << c.what;
}

TEST(ParquetMetadata, Refusals) {
    struct Case {
        const char* what;
        Footer footer;
        std::string error;
    };
    // Builds a valid one-column, one-row file whose chunk writes codec in field 4 a second time,
    // replacing the 0 the builder wrote first.
    auto with_codec = [](int codec) {
        Footer f;
        f.elements = {column(1, "a")};
        f.num_rows = 1;
        f.group_rows = {1};
        f.chunk_meta = [codec](ThriftWriter& w) { w.i32(4, codec); };
        return f;
    };
    auto compressed = [](const char* what) {
        return "this Parquet file is compressed with " + std::string(what) + ", which this reader does not decode";
    };
    Footer nested;
    // num_children 2 in field 5, with no children after it.
    nested.elements = {column(1, "grp", 0, [](ThriftWriter& w) { w.i32(5, 2); })};
    Footer no_type;
    // An element with a name but no physical type, which is reported as type -1.
    no_type.elements = {[](ThriftWriter& w) { w.binary(4, "x"); }};
    Footer bad_type;
    bad_type.elements = {column(8, "x")};
    Footer counts;
    counts.elements = {column(1, "a"), column(1, "b")};
    counts.num_rows = 2;
    counts.group_rows = {2};
    // Two columns, but only one chunk per group.
    counts.chunks_per_group = 1;
    Footer rows;
    rows.elements = {column(1, "a")};
    // 5 rows declared and no row groups.
    rows.num_rows = 5;
    Footer overflow;
    overflow.elements = {column(1, "a")};
    overflow.num_rows = 1;
    // INT64_MAX + INT64_MAX + 4 = 2^64 + 2, beyond uint64_t, so the sum is refused with the type's
    // maximum in the message.
    overflow.group_rows = {INT64_MAX, INT64_MAX, 4};
    Footer order;  // the schema is checked before the row count
    // This footer has both a group missing its child and a row count of 9 with no groups; only the
    // schema message is expected.
    order.elements = {column(1, "g", 0, [](ThriftWriter& w) { w.i32(5, 1); })};
    order.num_rows = 9;

    std::vector<Case> cases = {
        {"LZO", with_codec(3), compressed("LZO")},
        {"Brotli", with_codec(4), compressed("Brotli")},
        {"LZ4", with_codec(5), compressed("the deprecated LZ4 framing; rewrite it as LZ4_RAW")},
        {"codec 9", with_codec(9), compressed("codec 9")},
        {"codec -1", with_codec(-1), compressed("codec -1")},
        {"a group without its children", nested, "this Parquet file's schema ends inside the group grp"},
        {"no type", no_type, "this Parquet file has a column of physical type -1, which does not exist"},
        {"type 8", bad_type, "this Parquet file has a column of physical type 8, which does not exist"},
        {"chunk count", counts, "this Parquet file has a row group with a different column count from its schema"},
        {"row count", rows, "this Parquet file says it has 5 rows and its row groups hold 0"},
        {"row count overflow", overflow,
         "this Parquet file says it has 1 rows and its row groups hold more than 18446744073709551615"},
        {"order", order, "this Parquet file's schema ends inside the group g"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(c.footer.build()), c.error) << c.what;

    // A footer of only the stop byte has no schema list at all.
    ThriftWriter empty;
    empty.stop();
    EXPECT_EQ(error_of(empty.out), "this Parquet file has no schema");
    // A schema holding just the root has no columns.
    ThriftWriter root_only;
    root_only.list(2, kThriftStruct, 1);
    root_only.begin_element();
    root_only.binary(4, "root");
    root_only.end_struct();
    root_only.stop();
    EXPECT_EQ(error_of(root_only.out), "this Parquet file has no columns");
    std::string truncated = with_codec(0).build();
    truncated.resize(truncated.size() / 2);
    // Cutting a valid footer in half must fail. Only the start of the message is fixed, checked
    // with rfind at position 0.
    EXPECT_EQ(error_of(truncated).rfind("the Parquet metadata ends in the middle of ", 0), 0u);
}

TEST(ParquetMetadata, FilePaths) {
    // Hand-built with no version field and one chunk whose file_path in field 1 is path and whose
    // metadata sets codec 1.
    auto with_path = [](const char* path) {
        ThriftWriter w;
        w.list(2, kThriftStruct, 2);
        w.begin_element();
        w.binary(4, "root");
        w.end_struct();
        w.begin_element();
        w.i32(1, 1);
        w.binary(4, "a");
        w.end_struct();
        w.i64(3, 1);
        w.list(4, kThriftStruct, 1);
        w.begin_element();
        w.list(1, kThriftStruct, 1);
        w.begin_element();
        w.binary(1, path);
        w.begin_struct(3);
        w.i32(4, 1);
        w.end_struct();
        w.end_struct();
        w.i64(3, 1);
        w.end_struct();
        w.stop();
        return w.out;
    };
    auto ok = read_parquet_metadata(with_path(""));
    ASSERT_TRUE(ok) << ok.error().message;
    // An empty path is accepted as the chunk being in this file; codec 1 reads as Snappy.
    EXPECT_EQ(ok->row_groups[0].chunks[0].codec, PageCodec::Snappy);
    EXPECT_EQ(error_of(with_path("other.parquet")),
              "this Parquet file keeps a column in another file, which this reader does not follow");
}

TEST(ParquetMetadata, RowCountsAndMissingMetadata) {
    Footer negative;
    negative.elements = {column(1, "a")};
    // A negative row count with no row groups reads as 0 rows.
    negative.num_rows = -3;
    auto meta = read_parquet_metadata(negative.build());
    ASSERT_TRUE(meta) << meta.error().message;
    EXPECT_EQ(meta->total_rows, 0u);
    EXPECT_TRUE(meta->row_groups.empty());

    // A chunk without meta_data is all zeros; negative offsets count as 0.
    ThriftWriter w;
    // The root and column elements carry no names, and the column has only physical type 1.
    w.list(2, kThriftStruct, 2);
    w.begin_element();
    w.end_struct();
    w.begin_element();
    w.i32(1, 1);
    w.end_struct();
    w.i64(3, 2);
    w.list(4, kThriftStruct, 2);
    for (int g = 0; g < 2; ++g) {
        w.begin_element();
        w.list(1, kThriftStruct, 1);
        w.begin_element();
        // Only the second group's chunk has a ColumnMetaData, holding data page offset -7 and
        // dictionary offset 0.
        if (g == 1) {
            w.begin_struct(3);
            w.i64(9, -7);
            w.i64(11, 0);
            w.end_struct();
        }
        w.end_struct();
        w.i64(3, 1);
        w.end_struct();
    }
    w.stop();
    auto m = read_parquet_metadata(w.out);
    ASSERT_TRUE(m) << m.error().message;
    EXPECT_EQ(m->columns[0].name, "");
    // The first group's chunk, with no metadata, reads offset 0 and codec None.
    EXPECT_EQ(m->row_groups[0].chunks[0].data_page_offset, 0);
    EXPECT_EQ(m->row_groups[0].chunks[0].codec, PageCodec::None);
    EXPECT_EQ(m->row_groups[1].chunks[0].data_page_offset, 0);
    // A dictionary offset of 0 leaves has_dictionary_page false.
    EXPECT_FALSE(m->row_groups[1].chunks[0].has_dictionary_page);
}

TEST(ParquetMetadata, DeepNestingInAnUnknownFieldIsRefused) {
    Footer f;
    f.elements = {column(1, "a")};
    f.extra = [](ThriftWriter& w) {
        // Field 30 opens a list whose one element is another list, 5000 levels over, ending in an
        // empty i32 list; skipping it is cut off at 64 levels.
        w.field(30, kThriftList);
        for (int i = 0; i < 5000; ++i) w.list_header(kThriftList, 1);
        w.list_header(kThriftI32, 0);
    };
    EXPECT_EQ(error_of(f.build()), "the Parquet metadata nests its values more than 64 levels deep");
}

}  // namespace
