#include "input/parquet/file_metadata.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "base/alloc.h"
#include "input/parquet/encodings.h"
#include "input/parquet/thrift_compact.h"
#include "input/parquet/value_text.h"

namespace quorvex {

namespace {

// Reads the fields of a struct (entered here) until its stop.
template <class F>
Status read_struct(ThriftCursor& c, F&& on_field) {
    TRY(enter_thrift_struct(c));
    for (;;) {
        auto h = TRY(read_thrift_field_header(c));
        if (h.stop) break;
        TRY(on_field(h));
    }
    leave_thrift_struct(c);
    return {};
}

// Reads a list whose elements are structs, calling `on_element` for each; a list
// of anything else is passed over and adds nothing.
template <class F>
Status read_struct_list(ThriftCursor& c, F&& on_element) {
    auto h = TRY(read_thrift_list_header(c));
    TRY(enter_thrift_container(c));
    // Every element takes at least one byte, so a lying count runs out of bytes.
    for (uint64_t i = 0; i < h.count; ++i) {
        if (h.element_type == kThriftStruct) {
            TRY(on_element());
        } else if (h.element_type == kThriftBoolTrue || h.element_type == kThriftBoolFalse) {
            auto b = TRY(read_thrift_byte(c));
            (void)b;
        } else {
            TRY(skip_thrift_value(c, h.element_type));
        }
    }
    leave_thrift_container(c);
    return {};
}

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

struct SchemaElement {
    std::optional<int32_t> type;
    int32_t type_length = 0;
    int32_t repetition = 0;
    std::string name;
    int32_t num_children = 0;
    std::optional<int32_t> converted_type;
    std::optional<int32_t> scale;
    std::optional<ValueRendering> logical;
};

Status read_logical_type(ThriftCursor& c, std::optional<ValueRendering>& logical) {
    return read_struct(c, [&](const ThriftFieldHeader& h) -> Status {
        switch (h.id) {
            case 1:
            case 12:
            case 13:
            case 14:
                logical = ValueRendering::text();
                return skip_thrift_value(c, h.type);
            case 5: {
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

Result<PageCodec> map_codec(int32_t code) {
    std::string what;
    switch (code) {
        case 0:
            return PageCodec::None;
        case 1:
            return PageCodec::Snappy;
        case 2:
            return PageCodec::Gzip;
        case 6:
            return PageCodec::Zstd;
        case 7:
            return PageCodec::Lz4Raw;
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
    return read_struct(c, [&](const ThriftFieldHeader& h) -> Status {
        switch (h.id) {
            case 4: {
                auto v = TRY(read_thrift_i32(c));
                auto codec = TRY(map_codec(v));
                info.codec = codec;
                return {};
            }
            case 5: {
                auto v = TRY(read_thrift_zigzag(c));
                info.num_values = v;
                return {};
            }
            case 7: {
                auto v = TRY(read_thrift_zigzag(c));
                info.total_compressed_size = v;
                return {};
            }
            case 9: {
                auto v = TRY(read_thrift_zigzag(c));
                info.data_page_offset = v < 0 ? 0 : v;
                return {};
            }
            case 11: {
                auto v = TRY(read_thrift_zigzag(c));
                info.dictionary_page_offset = v;
                info.has_dictionary_page = v > 0;
                return {};
            }
            default:
                return skip_thrift_value(c, h.type);
        }
    });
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
    if (!file_path.empty())
        return fail("this Parquet file keeps a column in another file, which this reader does not follow");
    return {};
}

Status read_row_group(ThriftCursor& c, RowGroupInfo& group) {
    return read_struct(c, [&](const ThriftFieldHeader& h) -> Status {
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

ValueRendering rendering_of(const SchemaElement& e, PhysicalType physical) {
    if (e.logical && !(e.logical->kind == RenderKind::Integer && physical == PhysicalType::ByteArray))
        return *e.logical;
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

}  // namespace

Result<ParquetFileMeta> read_parquet_metadata(std::string_view bytes) {
    ThriftCursor c(bytes);
    std::vector<SchemaElement> schema;
    std::vector<RowGroupInfo> row_groups;
    int64_t file_rows = 0;
    for (;;) {
        auto h = TRY(read_thrift_field_header(c));
        if (h.stop) break;
        switch (h.id) {
            case 2:
                TRY(read_struct_list(c, [&]() -> Status {
                    SchemaElement e;
                    TRY(read_schema_element(c, e));
                    schema.push_back(std::move(e));
                    return {};
                }));
                break;
            case 3: {
                auto v = TRY(read_thrift_zigzag(c));
                file_rows = v < 0 ? 0 : v;
                break;
            }
            case 4:
                TRY(read_struct_list(c, [&]() -> Status {
                    RowGroupInfo group;
                    TRY(read_row_group(c, group));
                    row_groups.push_back(std::move(group));
                    return {};
                }));
                break;
            default:
                TRY(skip_thrift_value(c, h.type));
                break;
        }
    }
    leave_thrift_struct(c);

    if (schema.empty()) return fail("this Parquet file has no schema");
    if (schema.size() == 1) return fail("this Parquet file has no columns");

    ParquetFileMeta meta;
    meta.columns.reserve(schema.size() - 1);
    for (size_t i = 1; i < schema.size(); ++i) {
        SchemaElement& e = schema[i];
        if (e.num_children > 0)
            return fail("this Parquet file nests a group under " + e.name +
                        "; a comparison needs a flat table of cells");
        if (e.repetition == 2)
            return fail("this Parquet file repeats " + e.name + "; a comparison needs one value per row");
        if (!e.type || *e.type < 0 || *e.type > 7)
            return fail("this Parquet file has a column of physical type " + std::to_string(e.type ? *e.type : -1) +
                        ", which does not exist");
        if (!e.logical && e.converted_type && *e.converted_type == 5)
            e.logical = ValueRendering::decimal(e.scale.value_or(0));
        ParquetColumnInfo column;
        column.physical_type = static_cast<PhysicalType>(*e.type);
        column.rendering = rendering_of(e, column.physical_type);
        column.name = std::move(e.name);
        column.type_length = e.type_length < 0 ? 0 : static_cast<uint64_t>(e.type_length);
        column.optional = e.repetition == 1;
        meta.columns.push_back(std::move(column));
    }
    uint64_t total = 0;
    bool overflow = false;
    for (const RowGroupInfo& g : row_groups) {
        if (g.chunks.size() != meta.columns.size())
            return fail("this Parquet file has a row group with a different column count from its schema");
        if (__builtin_add_overflow(total, static_cast<uint64_t>(g.num_rows), &total)) overflow = true;
    }
    if (overflow)
        return fail("this Parquet file says it has " + std::to_string(file_rows) +
                    " rows and its row groups hold more than 18446744073709551615");
    if (total != static_cast<uint64_t>(file_rows))
        return fail("this Parquet file says it has " + std::to_string(file_rows) + " rows and its row groups hold " +
                    std::to_string(total));
    meta.row_groups = std::move(row_groups);
    meta.total_rows = total;
    return meta;
}

// ---- pages ----

Result<PageHeaderInfo> read_page_header(std::string_view file, uint64_t offset) {
    check_invariant(offset < file.size(), "a page header offset outside the file");
    ThriftCursor c(file.substr(static_cast<size_t>(offset)));
    PageHeaderInfo info;
    auto size_of = [](int32_t v) -> uint64_t { return v > 0 ? static_cast<uint64_t>(v) : 0; };
    auto read_size = [&](uint64_t& into) -> Status {
        auto v = TRY(read_thrift_i32(c));
        into = size_of(v);
        return {};
    };
    auto read_code = [&](int32_t& into) -> Status {
        auto v = TRY(read_thrift_i32(c));
        into = v;
        return {};
    };
    for (;;) {
        auto h = TRY(read_thrift_field_header(c));
        if (h.stop) break;
        switch (h.id) {
            case 1:
                TRY(read_code(info.page_type));
                break;
            case 2:
                TRY(read_size(info.uncompressed_page_size));
                break;
            case 3:
                TRY(read_size(info.compressed_page_size));
                break;
            case 5:
            case 7:
                TRY(read_struct(c, [&](const ThriftFieldHeader& f) -> Status {
                    if (f.id == 1) return read_size(info.num_values);
                    if (f.id == 2) return read_code(info.encoding);
                    return skip_thrift_value(c, f.type);
                }));
                break;
            case 8:
                TRY(read_struct(c, [&](const ThriftFieldHeader& f) -> Status {
                    switch (f.id) {
                        case 1:
                            return read_size(info.num_values);
                        case 4:
                            return read_code(info.encoding);
                        case 5:
                            return read_size(info.definition_levels_byte_length);
                        case 6:
                            return read_size(info.repetition_levels_byte_length);
                        case 7: {
                            auto v = TRY(read_thrift_bool_field(c, f.type));
                            info.is_compressed = v;
                            return {};
                        }
                        default:
                            return skip_thrift_value(c, f.type);
                    }
                }));
                break;
            default:
                TRY(skip_thrift_value(c, h.type));
                break;
        }
    }
    info.data_start = offset + c.position;
    return info;
}

namespace {

Result<std::string_view> page_body(std::string_view file, const PageHeaderInfo& header) {
    uint64_t end;
    if (__builtin_add_overflow(header.data_start, header.compressed_page_size, &end) || end > file.size())
        return fail("a Parquet page runs past the end of the file");
    return file.substr(static_cast<size_t>(header.data_start), static_cast<size_t>(header.compressed_page_size));
}

// Decompresses `body` into `parts.storage` (or borrows it when uncompressed).
Result<std::string_view> decompressed(std::string_view body, PageCodec codec, uint64_t expected, PageParts& parts) {
    if (codec == PageCodec::None) {
        if (body.size() != expected) return std::unexpected(make_page_size_error(body.size(), expected));
        return body;
    }
    auto buffer = TRY(decompress_parquet_page(codec, body, expected));
    parts.storage = std::move(buffer);
    return parts.storage.view();
}

}  // namespace

Result<PageParts> load_data_page(std::string_view file, const PageHeaderInfo& header, PageCodec codec, bool optional) {
    auto body = TRY(page_body(file, header));
    PageParts parts;
    if (header.page_type == kDataPageV2) {
        uint64_t rep = header.repetition_levels_byte_length, def = header.definition_levels_byte_length;
        uint64_t levels = rep + def;  // each below 2^31
        if (body.size() < levels) return fail("a Parquet v2 page is shorter than its levels");
        if (optional) parts.definition_levels = body.substr(static_cast<size_t>(rep), static_cast<size_t>(def));
        std::string_view values = body.substr(static_cast<size_t>(levels));
        if (header.is_compressed && codec != PageCodec::None) {
            if (header.uncompressed_page_size < levels) return fail("a Parquet v2 page is shorter than its levels");
            auto v = TRY(decompressed(values, codec, header.uncompressed_page_size - levels, parts));
            parts.values = v;
        } else {
            parts.values = values;
        }
        return parts;
    }
    auto whole = TRY(decompressed(body, codec, header.uncompressed_page_size, parts));
    if (optional) {
        if (whole.size() < 4) return fail("a Parquet page is shorter than its level header");
        uint32_t length;
        std::memcpy(&length, whole.data(), 4);
        if (whole.size() - 4 < length) return fail("a Parquet page is shorter than its levels");
        parts.definition_levels = whole.substr(4, length);
        parts.values = whole.substr(4 + static_cast<size_t>(length));
    } else {
        parts.values = whole;
    }
    return parts;
}

Result<PageParts> load_dictionary_page(std::string_view file, const PageHeaderInfo& header, PageCodec codec) {
    auto body = TRY(page_body(file, header));
    PageParts parts;
    auto whole = TRY(decompressed(body, codec, header.uncompressed_page_size, parts));
    parts.values = whole;
    return parts;
}

namespace {

// Room for `more` further handles, growing geometrically so that a column of
// many pages is not copied once per page.
Status reserve_rows(std::vector<FieldHandle>& handles, uint64_t more) {
    uint64_t spare = handles.capacity() - handles.size();
    if (more <= spare) return {};
    uint64_t grow = std::max<uint64_t>(more, handles.capacity());
    if (auto ok = try_reserve_more(handles, grow, kLabelRowHandles); ok) return ok;
    return try_reserve_more(handles, more, kLabelRowHandles);
}

}  // namespace

RunError make_row_group_yield_error(std::string_view column, uint64_t yielded, uint64_t group_rows) {
    return RunError("column " + std::string(column) + " yielded " + std::to_string(yielded) +
                    " values for a row group of " + std::to_string(group_rows) + " rows");
}

Result<uint64_t> decode_column_chunk(std::string_view file, const ParquetColumnInfo& column,
                                     const ColumnChunkInfo& chunk, uint64_t group_rows, uint64_t row_budget,
                                     DecodedColumn& out) {
    uint64_t start = static_cast<uint64_t>(std::max<int64_t>(chunk.data_page_offset, 0));
    if (chunk.has_dictionary_page) start = std::min(start, static_cast<uint64_t>(chunk.dictionary_page_offset));
    if (chunk.total_compressed_size <= 0 || chunk.num_values <= 0) return 0;
    uint64_t end;
    if (__builtin_add_overflow(start, static_cast<uint64_t>(chunk.total_compressed_size), &end)) end = UINT64_MAX;
    end = std::min<uint64_t>(end, file.size());
    if (start >= end) return 0;

    ValueRenderer renderer(column, out.text);
    ParquetDictionary dictionary;
    std::vector<uint8_t> flags;
    uint64_t offset = start, rows_added = 0, values_read = 0;
    for (;;) {
        auto header = TRY(read_page_header(file, offset));
        auto body = TRY(page_body(file, header));
        (void)body;
        if (header.page_type == kDictionaryPage) {
            auto parts = TRY(load_dictionary_page(file, header, chunk.codec));
            TRY(load_dictionary(parts.values, header.num_values, renderer, dictionary));
        } else if (header.page_type == kDataPage || header.page_type == kDataPageV2) {
            uint64_t rows = header.num_values;
            // A page never holds more rows than its row group has left: refusing
            // it here keeps a few lying bytes from producing billions of handles.
            if (rows > group_rows - std::min(group_rows, rows_added))
                return std::unexpected(make_row_group_yield_error(column.name, rows_added + rows, group_rows));
            auto parts = TRY(load_data_page(file, header, chunk.codec, column.optional));
            TRY(reserve_rows(out.handles, rows));
            size_t base = out.handles.size();
            uint64_t present = rows;
            if (column.optional) {
                auto n = TRY(decode_definition_levels(parts.definition_levels, rows, flags));
                present = n;
            }
            TRY(decode_page_values(header.encoding, parts.values, present, dictionary, renderer, out.handles));
            if (out.handles.size() - base < present)
                return std::unexpected(RunError("a Parquet page holds fewer values than its levels promise"));
            if (column.optional && present < rows) {
                // Lay the values out against the levels, from the back, in place.
                out.handles.resize(base + static_cast<size_t>(rows));
                size_t next = base + static_cast<size_t>(present);
                for (size_t r = static_cast<size_t>(rows); r-- > 0;)
                    out.handles[base + r] = flags[r] ? out.handles[--next] : kNullHandle;
            }
            rows_added += rows;
            values_read += rows;
        }
        offset = header.data_start + header.compressed_page_size;
        if (rows_added >= row_budget || offset >= end || values_read >= static_cast<uint64_t>(chunk.num_values)) break;
    }
    return rows_added;
}

}  // namespace quorvex
