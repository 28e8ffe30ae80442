/*
 * Reads a Parquet footer in Thrift's compact protocol into ParquetFileMeta. read_parquet_metadata
 * drives read_file_metadata_fields with callbacks that collect schema elements, the file's row
 * count and the row groups. Each row group yields column chunks whose codec is mapped; a chunk
 * kept in another file or compressed with a codec this reader cannot decode fails the read. The
 * schema is flattened by schema_leaves and each leaf becomes a ParquetColumnInfo, rendered by its
 * logical, converted or physical type in that order. Last, the row groups are checked against the
 * schema's column count and the file's row total.
 */
#include "input/parquet/file_metadata.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "base/alloc.h"
#include "input/parquet/encodings.h"
#include "input/parquet/schema_leaves.h"
#include "input/parquet/thrift_compact.h"
#include "input/parquet/value_text.h"

namespace quorvex {

namespace {

// A missing unit reads as milliseconds, and a missing UTC flag as false.
struct TimeLogicalType {
    bool adjusted_to_utc = false;
    TimeUnit unit = TimeUnit::Millis;
};

// A TimeType or TimestampType struct.
Result<TimeLogicalType> read_time_logical_type(ThriftCursor& c) {
    TimeLogicalType out;
    TRY(read_struct(c, [&](const ThriftFieldHeader& h) -> Status {
        if (h.id == 1) {
            auto v = TRY(read_thrift_bool_field(c, h.type));
            out.adjusted_to_utc = v;
            return {};
        }
        if (h.id == 2) {
            // Field 2 is a union: its members are skipped, and only the id of the last one seen
            // picks the unit. 0 or 1 gives milliseconds, 2 gives microseconds, and anything else
            // nanoseconds.
            int16_t last = 0;
            TRY(read_struct(c, [&](const ThriftFieldHeader& m) -> Status {
                last = m.id;
                return skip_thrift_value(c, m.type);
            }));
            out.unit = last == 0 || last == 1 ? TimeUnit::Millis : last == 2 ? TimeUnit::Micros : TimeUnit::Nanos;
            return {};
        }
        return skip_thrift_value(c, h.type);
    }));
    return out;
}

// Each recognised member overwrites `logical`, so when several are present the last one wins.
// Unrecognised members leave it as it was.
Status read_logical_type(ThriftCursor& c, std::optional<ValueRendering>& logical) {
    return read_struct(c, [&](const ThriftFieldHeader& h) -> Status {
        switch (h.id) {
            // Members 1, 12, 13 and 14 all render as text, and their contents are skipped.
            case 1:
            case 12:
            case 13:
            case 14:
                logical = ValueRendering::text();
                return skip_thrift_value(c, h.type);
            case 5: {
                // The decimal member's scale is its sub-field 1, and 0 when absent.
                int32_t scale = 0;
                TRY(read_struct(c, [&](const ThriftFieldHeader& d) -> Status {
                    if (d.id == 1) {
                        auto v = TRY(read_thrift_i32(c));
                        scale = v;
                        return {};
                    }
                    return skip_thrift_value(c, d.type);
                }));
                logical = ValueRendering::decimal(scale);
                return {};
            }
            case 6:
                logical = ValueRendering::date();
                return skip_thrift_value(c, h.type);
            case 7: {
                auto t = TRY(read_time_logical_type(c));
                logical = ValueRendering::time(t.unit);
                return {};
            }
            case 8: {
                auto t = TRY(read_time_logical_type(c));
                logical = ValueRendering::timestamp(t.unit, t.adjusted_to_utc);
                return {};
            }
            case 10: {
                // An integer member is signed unless its sub-field 2 says otherwise.
                bool is_signed = true;
                TRY(read_struct(c, [&](const ThriftFieldHeader& d) -> Status {
                    if (d.id == 2) {
                        auto v = TRY(read_thrift_bool_field(c, d.type));
                        is_signed = v;
                        return {};
                    }
                    return skip_thrift_value(c, d.type);
                }));
                logical = ValueRendering::integer(is_signed);
                return {};
            }
            default:
                return skip_thrift_value(c, h.type);
        }
    });
}

}  // namespace

// Only the fields read are assigned, so the caller's defaults stand for absent ones. Field 10
// carries the logical type, and unknown fields are skipped.
Status read_schema_element(ThriftCursor& c, SchemaElement& e) {
    return read_struct(c, [&](const ThriftFieldHeader& h) -> Status {
        switch (h.id) {
            case 1: {
                auto v = TRY(read_thrift_i32(c));
                e.type = v;
                return {};
            }
            case 2: {
                auto v = TRY(read_thrift_i32(c));
                e.type_length = v;
                return {};
            }
            case 3: {
                auto v = TRY(read_thrift_i32(c));
                e.repetition = v;
                return {};
            }
            case 4: {
                auto v = TRY(read_thrift_string(c));
                e.name = std::move(v);
                return {};
            }
            case 5: {
                auto v = TRY(read_thrift_i32(c));
                e.num_children = v;
                return {};
            }
            case 6: {
                auto v = TRY(read_thrift_i32(c));
                e.converted_type = v;
                return {};
            }
            case 7: {
                auto v = TRY(read_thrift_i32(c));
                e.scale = v;
                return {};
            }
            case 10:
                return read_logical_type(c, e.logical);
            default:
                return skip_thrift_value(c, h.type);
        }
    });
}

namespace {

Result<PageCodec> map_codec(int32_t code) {
    // Codecs the decompressor handles map directly. Three unsupported codes get named messages,
    // and any other code is reported by number.
    if (auto codec = page_codec_of(code)) return *codec;
    std::string what;
    switch (code) {
        case 3:
            what = "LZO";
            break;
        case 4:
            what = "Brotli";
            break;
        case 5:
            what = "the deprecated LZ4 framing; rewrite it as LZ4_RAW";
            break;
        default:
            what = "codec " + std::to_string(code);
            break;
    }
    return fail("this Parquet file is compressed with " + what + ", which this reader does not decode");
}

Status read_column_metadata(ThriftCursor& c, ColumnChunkInfo& info) {
    ColumnMetaFields f;
    // The codec stays None when the field is absent. A code map_codec rejects fails inside the
    // callback, which stops the whole metadata read.
    PageCodec codec = PageCodec::None;
    TRY(read_column_meta_fields(c, f, false, [&](int64_t code) -> Status {
        codec = TRY(map_codec(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(code)))));
        return {};
    }));
    info = column_chunk_info(f, codec);
    return {};
}

Status read_column_chunk(ThriftCursor& c, ColumnChunkInfo& info) {
    std::string file_path;
    TRY(read_struct(c, [&](const ThriftFieldHeader& h) -> Status {
        if (h.id == 1) {
            auto v = TRY(read_thrift_string(c));
            file_path = std::move(v);
            return {};
        }
        if (h.id == 3) return read_column_metadata(c, info);
        return skip_thrift_value(c, h.type);
    }));
    // The path is checked only after the whole struct has been read. A non-empty path means the
    // chunk's data lives elsewhere, so it is refused.
    if (!file_path.empty())
        return fail("this Parquet file keeps a column in another file, which this reader does not follow");
    return {};
}

Status read_row_group(ThriftCursor& c, RowGroupInfo& group) {
    return read_struct(c, [&](const ThriftFieldHeader& h) -> Status {
        // Field 1 is the list of column chunks, appended in order; field 3 is the row count, where
        // a negative count reads as 0.
        if (h.id == 1) {
            return read_struct_list(c, [&]() -> Status {
                ColumnChunkInfo info;
                TRY(read_column_chunk(c, info));
                group.chunks.push_back(info);
                return {};
            });
        }
        if (h.id == 3) {
            auto v = TRY(read_thrift_zigzag(c));
            group.num_rows = v < 0 ? 0 : v;
            return {};
        }
        return skip_thrift_value(c, h.type);
    });
}

}  // namespace

// Picks how values render, in order: a logical type wins, except an integer logical type on a
// BYTE_ARRAY column; then converted type 5 as a decimal, but only with no logical type; then the
// other converted types; then the physical type's default, which is text for byte arrays. So a
// BYTE_ARRAY with an integer logical type and converted type 5 skips the decimal, because a
// logical type exists, and renders as text.
ValueRendering rendering_of(const SchemaElement& e, PhysicalType physical) {
    if (e.logical && !(e.logical->kind == RenderKind::Integer && physical == PhysicalType::ByteArray))
        return *e.logical;
    if (!e.logical && e.converted_type && *e.converted_type == 5) return ValueRendering::decimal(e.scale.value_or(0));
    if (e.converted_type) {
        switch (*e.converted_type) {
            case 0:
            case 4:
            case 19:
            case 20:
                return ValueRendering::text();
            case 6:
                return ValueRendering::date();
            case 7:
                return ValueRendering::time(TimeUnit::Millis);
            case 8:
                return ValueRendering::time(TimeUnit::Micros);
            case 9:
                return ValueRendering::timestamp(TimeUnit::Millis, true);
            case 10:
                return ValueRendering::timestamp(TimeUnit::Micros, true);
            case 11:
            case 12:
            case 13:
            case 14:
                return ValueRendering::integer(false);
            default:
                break;
        }
    }
    switch (physical) {
        case PhysicalType::Boolean:
            return ValueRendering::boolean();
        case PhysicalType::Int32:
        case PhysicalType::Int64:
            return ValueRendering::integer(true);
        case PhysicalType::Int96:
            // INT96 values render as nanosecond timestamps that are not adjusted to UTC.
            return ValueRendering::timestamp(TimeUnit::Nanos, false);
        case PhysicalType::Float:
            return ValueRendering::float32();
        case PhysicalType::Double:
            return ValueRendering::float64();
        case PhysicalType::ByteArray:
        case PhysicalType::FixedLenByteArray:
            break;
    }
    return ValueRendering::text();
}

ColumnChunkInfo column_chunk_info(const ColumnMetaFields& f, PageCodec codec) {
    ColumnChunkInfo info;
    info.num_values = f.num_values;
    info.total_compressed_size = f.total_compressed_size;
    // A negative data page offset is clamped to 0. A dictionary page is recorded only when its
    // offset is above 0.
    info.data_page_offset = f.data_page_offset < 0 ? 0 : f.data_page_offset;
    info.dictionary_page_offset = f.dictionary_page_offset;
    info.has_dictionary_page = f.dictionary_page_offset > 0;
    info.codec = codec;
    return info;
}

Result<ParquetColumnInfo> leaf_column_info(const SchemaElement& e, bool nested) {
    // A missing physical type (reported as -1) or one outside 0–7 is rejected before the cast to
    // PhysicalType. A negative type_length becomes 0, and repetition 1 marks the column optional.
    if (!e.type || *e.type < 0 || *e.type > 7)
        return fail("this Parquet file has a column of physical type " + std::to_string(e.type ? *e.type : -1) +
                    ", which does not exist");
    ParquetColumnInfo column;
    column.physical_type = static_cast<PhysicalType>(*e.type);
    column.rendering = rendering_of(e, column.physical_type);
    column.name = e.name;
    column.type_length = e.type_length < 0 ? 0 : static_cast<uint64_t>(e.type_length);
    column.optional = e.repetition == 1;
    column.nested = nested;
    return column;
}

Result<ParquetFileMeta> read_parquet_metadata(std::string_view bytes) {
    ThriftCursor c(bytes);
    std::vector<SchemaElement> schema;
    std::vector<RowGroupInfo> row_groups;
    int64_t file_rows = 0;
    TRY(read_file_metadata_fields(
        c,
        [&](SchemaElement& e) -> Status {
            schema.push_back(std::move(e));
            return {};
        },
        [&](int64_t rows) { file_rows = rows < 0 ? 0 : rows; },
        [&]() -> Status {
            return read_struct_list(c, [&]() -> Status {
                RowGroupInfo group;
                TRY(read_row_group(c, group));
                row_groups.push_back(std::move(group));
                return {};
            });
        }));
    // Leaves the footer's top-level struct once all its fields have been read.
    leave_thrift_struct(c);

    // The first schema element is the root, so a one-element schema has no columns; schema_leaves
    // may still find none among several elements.
    if (schema.empty()) return fail("this Parquet file has no schema");
    if (schema.size() == 1) return fail("this Parquet file has no columns");

    auto leaves = TRY(schema_leaves(std::move(schema)));
    if (leaves.empty()) return fail("this Parquet file has no columns");
    ParquetFileMeta meta;
    meta.columns.reserve(leaves.size());
    for (const SchemaLeaf& leaf : leaves) meta.columns.push_back(TRY(leaf_column_info(leaf.element, leaf.nested)));
    uint64_t total = 0;
    bool overflow = false;
    for (const RowGroupInfo& g : row_groups) {
        if (g.chunks.size() != meta.columns.size())
            return fail("this Parquet file has a row group with a different column count from its schema");
        // Overflow only sets a flag, so every row group's column count is still checked before the
        // overflow is reported.
        if (__builtin_add_overflow(total, static_cast<uint64_t>(g.num_rows), &total)) overflow = true;
    }
    if (overflow)
        return fail("this Parquet file says it has " + std::to_string(file_rows) +
                    " rows and its row groups hold more than 18446744073709551615");
    // The row groups must hold exactly the file's row count: groups of 100 and 50 rows agree with
    // a file of 150.
    if (total != static_cast<uint64_t>(file_rows))
        return fail("this Parquet file says it has " + std::to_string(file_rows) + " rows and its row groups hold " +
                    std::to_string(total));
    meta.row_groups = std::move(row_groups);
    meta.total_rows = total;
    return meta;
}

}  // namespace quorvex
