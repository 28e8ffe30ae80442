#include "input/parquet/narrow_footer.h"

#include <cstring>
#include <utility>

#include "base/unicode.h"
#include "input/parquet/thrift_compact.h"

namespace quorvex {

namespace {

constexpr std::string_view kMagic = "PAR1";

std::string with_path(std::string_view what, std::string_view path) {
    std::string message(what);
    message += ": ";
    message += path;
    return message;
}

// A list of structs, whatever element type its header names; its count is read
// as 32 bits. Every element takes at least one byte, so a lying count runs out
// of bytes instead of looping long.
template <class F>
Status read_list_of_structs(ThriftCursor& c, F&& on_element) {
    auto header = TRY(read_thrift_list_header(c));
    const uint32_t count = static_cast<uint32_t>(header.count);
    TRY(enter_thrift_container(c));
    for (uint32_t i = 0; i < count; ++i) TRY(on_element());
    leave_thrift_container(c);
    return {};
}

// LogicalType is a union: the id of its one field names the type. STRING (1),
// ENUM (4) and JSON (12) hold text.
Result<bool> read_logical_type_is_text(ThriftCursor& c) {
    bool text = true;
    TRY(read_struct(c, [&](const ThriftFieldHeader& h) -> Status {
        if (h.id != 1 && h.id != 4 && h.id != 12) text = false;
        return skip_thrift_value(c, h.type);
    }));
    return text;
}

// Converted types UTF8 (0), ENUM (4) and JSON (19) hold text.
bool converted_type_is_text(int32_t code) { return code == 0 || code == 4 || code == 19; }

struct SchemaEntry {
    std::string name;
    int32_t repetition = 0;
    int32_t num_children = 0;
    bool text = true;
};

Status read_schema_entry(ThriftCursor& c, SchemaEntry& e) {
    return read_struct(c, [&](const ThriftFieldHeader& h) -> Status {
        switch (h.id) {
            case 3: {
                e.repetition = TRY(read_thrift_i32(c));
                return {};
            }
            case 4: {
                e.name = TRY(read_thrift_string(c));
                return {};
            }
            case 5: {
                e.num_children = TRY(read_thrift_i32(c));
                return {};
            }
            case 6: {
                auto code = TRY(read_thrift_i32(c));
                if (!converted_type_is_text(code)) e.text = false;
                return {};
            }
            case 10: {
                auto text = TRY(read_logical_type_is_text(c));
                if (!text) e.text = false;
                return {};
            }
            default:
                return skip_thrift_value(c, h.type);
        }
    });
}

Status read_chunk_meta(ThriftCursor& c, FooterChunkMeta& m) {
    return read_struct(c, [&](const ThriftFieldHeader& h) -> Status {
        int64_t* into = nullptr;
        switch (h.id) {
            case 1:
                into = &m.physical_type;
                break;
            case 4:
                into = &m.codec;
                break;
            case 5:
                into = &m.num_values;
                break;
            case 6:
                into = &m.total_uncompressed_size;
                break;
            case 7:
                into = &m.total_compressed_size;
                break;
            case 9:
                into = &m.data_page_offset;
                break;
            case 11:
                into = &m.dictionary_page_offset;
                break;
            default:
                return skip_thrift_value(c, h.type);
        }
        *into = TRY(read_thrift_zigzag(c));
        return {};
    });
}

Status read_column_chunk(ThriftCursor& c, FooterChunkMeta& m) {
    return read_struct(c, [&](const ThriftFieldHeader& h) -> Status {
        if (h.id == 1 && h.type == kThriftBinary) {
            // file_path: the chunk's bytes are in another file.
            TRY(read_thrift_binary(c));
            m.in_other_file = true;
            return {};
        }
        if (h.id == 3) return read_chunk_meta(c, m);
        return skip_thrift_value(c, h.type);
    });
}

Status read_row_group(ThriftCursor& c, std::vector<FooterChunkMeta>& chunks) {
    return read_struct(c, [&](const ThriftFieldHeader& h) -> Status {
        if (h.id != 1) return skip_thrift_value(c, h.type);
        chunks.clear();
        return read_list_of_structs(c, [&]() -> Status {
            FooterChunkMeta m;
            TRY(read_column_chunk(c, m));
            chunks.push_back(m);
            return {};
        });
    });
}

Status read_file_metadata(ThriftCursor& c, ParquetFooter& footer, std::string_view path) {
    bool root = true;
    for (;;) {
        auto h = TRY(read_thrift_field_header(c));
        if (h.stop) break;
        switch (h.id) {
            case 2:
                TRY(read_list_of_structs(c, [&]() -> Status {
                    SchemaEntry e;
                    TRY(read_schema_entry(c, e));
                    if (std::exchange(root, false)) return {};
                    if (e.num_children > 0) return std::unexpected(make_nested_columns_error(path));
                    footer.names.push_back(std::move(e.name));
                    footer.optional.push_back(e.repetition == 1);
                    footer.repeated.push_back(e.repetition == 2);
                    footer.text.push_back(e.text);
                    return {};
                }));
                break;
            case 3: {
                footer.num_rows = TRY(read_thrift_zigzag(c));
                break;
            }
            case 4:
                footer.row_groups.clear();
                TRY(read_list_of_structs(c, [&]() -> Status {
                    std::vector<FooterChunkMeta> chunks;
                    TRY(read_row_group(c, chunks));
                    footer.row_groups.push_back(std::move(chunks));
                    return {};
                }));
                break;
            default:
                TRY(skip_thrift_value(c, h.type));
                break;
        }
    }
    return {};
}

}  // namespace

RunError word_narrow_thrift_error(const ThriftCursor& c, RunError error, std::string_view path) {
    switch (c.failure) {
        case ThriftFailure::None:
            return error;
        case ThriftFailure::Truncated:
            return make_parquet_read_error("parquet metadata ends early", path);
        case ThriftFailure::StringPastEnd:
            return make_parquet_read_error("a string in the metadata runs past the end", path);
        case ThriftFailure::VarintTooLong:
            return make_parquet_read_error("a varint in the metadata is malformed", path);
        case ThriftFailure::UnknownType:
            return make_parquet_read_error("unknown type in the parquet metadata", path);
        case ThriftFailure::TooDeep:
            break;
    }
    return make_parquet_read_error("the parquet metadata nests its values too deep", path);
}

Result<ParquetFooter> read_parquet_footer(std::string_view file, std::string_view path) {
    if (file.size() < 12 || file.substr(0, 4) != kMagic || file.substr(file.size() - 4) != kMagic)
        return std::unexpected(make_parquet_read_error("not a parquet file", path));
    uint32_t footer_length;
    std::memcpy(&footer_length, file.data() + file.size() - 8, 4);
    if (static_cast<uint64_t>(footer_length) + 8 > file.size())
        return std::unexpected(make_parquet_read_error("the parquet footer is longer than the file", path));
    ThriftCursor c(file.substr(file.size() - 8 - footer_length, footer_length));
    ParquetFooter footer;
    if (auto read = read_file_metadata(c, footer, path); !read)
        return std::unexpected(word_narrow_thrift_error(c, std::move(read.error()), path));
    if (footer.names.empty()) return std::unexpected(make_empty_schema_error(path));
    return footer;
}

RunError make_parquet_unsupported_error(std::string_view what, std::string_view path) {
    return RunError(with_path(what, path), true);
}

RunError make_parquet_read_error(std::string_view what, std::string_view path) {
    return RunError(with_path(what, path), false);
}

RunError make_nested_columns_error(std::string_view path) {
    return make_parquet_unsupported_error("nested parquet columns are not read here", path);
}

RunError make_data_page_v2_error(std::string_view path) {
    return make_parquet_unsupported_error("parquet data page v2 is not read here", path);
}

RunError make_empty_schema_error(std::string_view path) {
    return make_parquet_read_error("the parquet schema has no columns", path);
}

}  // namespace quorvex
