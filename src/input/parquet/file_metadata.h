// The full Parquet reader: the footer's metadata, page headers and bodies, and
// the decoding of one column chunk into rendered text and field handles.
//
// A column is decoded chunk by chunk: for each row group, `decode_column_chunk`
// appends one handle per row to a `DecodedColumn`, whose text buffer holds every
// rendered value. Handles are packed field handles with offsets into that text.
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

// Decodes a FileMetaData in the Thrift compact protocol (the footer's bytes,
// without the length word and the magic).
Result<ParquetFileMeta> read_parquet_metadata(std::string_view bytes);

// Page types.
inline constexpr int32_t kDataPage = 0;
inline constexpr int32_t kIndexPage = 1;
inline constexpr int32_t kDictionaryPage = 2;
inline constexpr int32_t kDataPageV2 = 3;

struct PageHeaderInfo {
    uint64_t uncompressed_page_size = 0;
    uint64_t compressed_page_size = 0;
    uint64_t num_values = 0;
    uint64_t definition_levels_byte_length = 0;
    uint64_t repetition_levels_byte_length = 0;
    uint64_t data_start = 0;  // file offset of the body
    int32_t page_type = kDataPage;
    int32_t encoding = 0;
    bool is_compressed = true;
};

// The header that starts at `offset` (which must lie inside `file`).
Result<PageHeaderInfo> read_page_header(std::string_view file, uint64_t offset);

// A page body, bounds-checked and decompressed: for a data page (v1 or v2) its
// definition levels and its values section; for a dictionary page its values.
// The views point into the mapped file (uncompressed bodies) or into `storage`.
struct PageParts {
    std::string_view definition_levels;
    std::string_view values;
    PageBuffer storage;
};

// Definition levels are looked for only when `optional`.
Result<PageParts> load_data_page(std::string_view file, const PageHeaderInfo& header, PageCodec codec, bool optional);
Result<PageParts> load_dictionary_page(std::string_view file, const PageHeaderInfo& header, PageCodec codec);

// One column's rendered values: a text buffer and one handle per row read, with
// offsets relative to the text. Chunks of later row groups append to it.
struct DecodedColumn {
    std::string text;
    std::vector<FieldHandle> handles;
};

// Decodes one column chunk (the column's chunk in one row group) page by page and
// appends one handle per row to `out`; returns the number of rows added.
//   group_rows: the row group's num_rows. A page whose rows would take the chunk
//     past it is refused before its rows are produced.
//   row_budget: reading stops after the first data page at which the chunk has
//     added at least this many rows (UINT64_MAX: read the whole chunk).
// The caller compares the rows added with the group's num_rows when it read the
// chunk whole ("column {} yielded {} values for a row group of {} rows").
Result<uint64_t> decode_column_chunk(std::string_view file, const ParquetColumnInfo& column,
                                     const ColumnChunkInfo& chunk, uint64_t group_rows, uint64_t row_budget,
                                     DecodedColumn& out);

// "column {} yielded {} values for a row group of {} rows"
RunError make_row_group_yield_error(std::string_view column, uint64_t yielded, uint64_t group_rows);

}  // namespace quorvex
