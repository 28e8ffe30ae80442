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

struct ThriftCursor;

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

// How the values of a leaf column of physical type `physical` described by `e`
// render: by its logical type, else its converted type, else its physical type.
// The logical types STRING, JSON, BSON and UUID, the converted types UTF8, ENUM,
// JSON and BSON, and byte arrays without either render as text, their bytes as
// stored.
ValueRendering rendering_of(const SchemaElement& e, PhysicalType physical);

// Decodes a FileMetaData in the Thrift compact protocol (the footer's bytes,
// without the length word and the magic).
Result<ParquetFileMeta> read_parquet_metadata(std::string_view bytes);

}  // namespace quorvex
