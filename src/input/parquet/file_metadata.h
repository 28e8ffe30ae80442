// The full Parquet reader's view of a file's footer: the schema's leaf columns
// with how their values render as text, and the row groups with their column
// chunks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "input/parquet/decompress.h"
#include "input/parquet/thrift_compact.h"
#include "input/slab.h"

namespace quorvex {

// Parquet physical type codes.
enum class PhysicalType : uint8_t {
    Boolean = 0,
    Int32 = 1,
    Int64 = 2,
    Int96 = 3,
    Float = 4,
    Double = 5,
    ByteArray = 6,
    FixedLenByteArray = 7,
};

enum class TimeUnit : uint8_t { Millis = 0, Micros = 1, Nanos = 2 };

enum class RenderKind : uint8_t {
    Text = 0,
    Boolean = 1,
    Integer = 2,
    Float = 3,
    Double = 4,
    Decimal = 5,
    Date = 6,
    Time = 7,
    Timestamp = 8,
};

// How one column's values become text.
struct ValueRendering {
    RenderKind kind = RenderKind::Text;
    bool is_signed = true;             // Integer
    int32_t scale = 0;                 // Decimal
    TimeUnit unit = TimeUnit::Millis;  // Time, Timestamp
    bool adjusted_to_utc = false;      // Timestamp

    bool operator==(const ValueRendering&) const = default;
    static ValueRendering text() { return {}; }
    static ValueRendering boolean() { return {RenderKind::Boolean}; }
    static ValueRendering integer(bool is_signed) { return {RenderKind::Integer, is_signed}; }
    static ValueRendering float32() { return {RenderKind::Float}; }
    static ValueRendering float64() { return {RenderKind::Double}; }
    static ValueRendering decimal(int32_t scale) { return {RenderKind::Decimal, true, scale}; }
    static ValueRendering date() { return {RenderKind::Date}; }
    static ValueRendering time(TimeUnit unit) { return {RenderKind::Time, true, 0, unit}; }
    static ValueRendering timestamp(TimeUnit unit, bool utc) { return {RenderKind::Timestamp, true, 0, unit, utc}; }
};

struct ParquetColumnInfo {
    std::string name;
    ValueRendering rendering;
    uint64_t type_length = 0;  // width of a FIXED_LEN_BYTE_ARRAY value
    PhysicalType physical_type = PhysicalType::ByteArray;
    bool optional = false;  // has definition levels
    // Inside a list, map or struct (schema_leaves.h): never decoded; its name is
    // its dotted path.
    bool nested = false;
};

struct ColumnChunkInfo {
    bool has_dictionary_page = false;
    int64_t dictionary_page_offset = 0;  // meaningful only with has_dictionary_page
    int64_t num_values = 0;
    int64_t data_page_offset = 0;
    int64_t total_compressed_size = 0;
    PageCodec codec = PageCodec::None;
};

struct RowGroupInfo {
    std::vector<ColumnChunkInfo> chunks;  // one per column, schema order
    int64_t num_rows = 0;
};

struct ParquetFileMeta {
    std::vector<ParquetColumnInfo> columns;
    std::vector<RowGroupInfo> row_groups;
    uint64_t total_rows = 0;
};

// One element of the footer's schema list, as stored.
struct SchemaElement {
    std::optional<int32_t> type;
    int32_t type_length = 0;
    int32_t repetition = 0;  // 1 OPTIONAL, 2 REPEATED
    std::string name;
    int32_t num_children = 0;
    std::optional<int32_t> converted_type;
    std::optional<int32_t> scale;
    std::optional<ValueRendering> logical;
};

// Reads one SchemaElement struct.
Status read_schema_element(ThriftCursor& c, SchemaElement& e);

// A ColumnMetaData struct's fields that either reader uses, as stored (0 when
// absent; a later copy of a field wins).
struct ColumnMetaFields {
    int64_t physical_type = 0;  // read only when asked for
    int64_t num_values = 0;
    int64_t total_uncompressed_size = 0;  // read only when asked for
    int64_t total_compressed_size = 0;
    int64_t data_page_offset = 0;
    int64_t dictionary_page_offset = 0;
};

// Reads a ColumnMetaData struct into `f`; its codec code goes to on_codec(int64_t)
// as it is met, which may refuse it there. The physical type and the uncompressed
// size are read when `with_sizes`, else passed over by their Thrift type, as is
// every other field.
template <class OnCodec>
Status read_column_meta_fields(ThriftCursor& c, ColumnMetaFields& f, bool with_sizes, OnCodec&& on_codec) {
    return read_struct(c, [&](const ThriftFieldHeader& h) -> Status {
        int64_t* into = nullptr;
        switch (h.id) {
            case 1:
                if (with_sizes) into = &f.physical_type;
                break;
            case 4: {
                const int64_t code = TRY(read_thrift_zigzag(c));
                return on_codec(code);
            }
            case 5:
                into = &f.num_values;
                break;
            case 6:
                if (with_sizes) into = &f.total_uncompressed_size;
                break;
            case 7:
                into = &f.total_compressed_size;
                break;
            case 9:
                into = &f.data_page_offset;
                break;
            case 11:
                into = &f.dictionary_page_offset;
                break;
            default:
                break;
        }
        if (into == nullptr) return skip_thrift_value(c, h.type);
        *into = TRY(read_thrift_zigzag(c));
        return {};
    });
}

// A column chunk as the full reader reads it, from its ColumnMetaData fields and codec.
ColumnChunkInfo column_chunk_info(const ColumnMetaFields& f, PageCodec codec);

// Reads a FileMetaData struct: each schema element (read whole) goes to
// on_schema_element(SchemaElement&), the stored num_rows to on_num_rows(int64_t),
// and at the row groups' field on_row_groups() reads their list; every other
// field is passed over.
template <class OnSchemaElement, class OnNumRows, class OnRowGroups>
Status read_file_metadata_fields(ThriftCursor& c, OnSchemaElement&& on_schema_element, OnNumRows&& on_num_rows,
                                 OnRowGroups&& on_row_groups) {
    for (;;) {
        auto h = TRY(read_thrift_field_header(c));
        if (h.stop) break;
        switch (h.id) {
            case 2:
                TRY(read_struct_list(c, [&]() -> Status {
                    SchemaElement e;
                    TRY(read_schema_element(c, e));
                    return on_schema_element(e);
                }));
                break;
            case 3: {
                const int64_t rows = TRY(read_thrift_zigzag(c));
                on_num_rows(rows);
                break;
            }
            case 4:
                TRY(on_row_groups());
                break;
            default:
                TRY(skip_thrift_value(c, h.type));
                break;
        }
    }
    return {};
}

// How the values of a leaf column of physical type `physical` described by `e`
// render: by its logical type, else its converted type, else its physical type.
// The logical types STRING, JSON, BSON and UUID, the converted types UTF8, ENUM,
// JSON and BSON, and byte arrays without either render as text, their bytes as
// stored.
ValueRendering rendering_of(const SchemaElement& e, PhysicalType physical);

// The full reader's view of the leaf column `e` (inside a list, map or struct
// when `nested`); fails for a physical type that does not exist.
Result<ParquetColumnInfo> leaf_column_info(const SchemaElement& e, bool nested);

// Decodes a FileMetaData in the Thrift compact protocol (the footer's bytes,
// without the length word and the magic).
Result<ParquetFileMeta> read_parquet_metadata(std::string_view bytes);

}  // namespace quorvex
