/*
 * Reads a Parquet file's footer for the narrow reader. It checks the magic at both ends, takes the
 * footer's length from the four bytes before the closing magic, and walks the Thrift FileMetaData
 * with the shared field reader, collecting schema elements and each row group's chunk metadata.
 * The schema's leaves then become parallel per-column lists, one entry per leaf at the same index.
 * A failure recorded on the cursor is reworded into this reader's messages, and every message ends
 * with the file's path.
 */
#include "input/parquet/narrow_footer.h"

#include <cstring>
#include <utility>

#include "input/open_input.h"
#include "input/parquet/file_metadata.h"
#include "input/parquet/schema_leaves.h"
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

Status read_chunk_meta(ThriftCursor& c, FooterChunkMeta& m) {
    // The physical type and uncompressed size are kept (with_sizes), and the codec is recorded
    // without ever being refused, so an undecodable codec does not fail the footer.
    return read_column_meta_fields(c, m, true, [&](int64_t code) -> Status {
        m.codec = page_codec_of(code);
        return {};
    });
}

Status read_column_chunk(ThriftCursor& c, FooterChunkMeta& m) {
    return read_struct(c, [&](const ThriftFieldHeader& h) -> Status {
        // Only a binary field 1 marks the chunk as elsewhere; a field 1 of any other type is
        // skipped.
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
        // Clearing first makes a repeated columns field replace the earlier list rather than add
        // to it, as a later copy of a field wins.
        chunks.clear();
        return read_struct_list(c, [&]() -> Status {
            FooterChunkMeta m;
            TRY(read_column_chunk(c, m));
            chunks.push_back(m);
            return {};
        });
    });
}

Status read_file_metadata(ThriftCursor& c, ParquetFooter& footer, std::vector<SchemaElement>& schema) {
    return read_file_metadata_fields(
        c,
        [&](SchemaElement& e) -> Status {
            schema.push_back(std::move(e));
            return {};
        },
        [&](int64_t rows) { footer.num_rows = rows; },
        [&]() -> Status {
            // Cleared for the same reason: a second row-group list replaces the first.
            footer.row_groups.clear();
            return read_struct_list(c, [&]() -> Status {
                std::vector<FooterChunkMeta> chunks;
                TRY(read_row_group(c, chunks));
                footer.row_groups.push_back(std::move(chunks));
                return {};
            });
        });
}

// The schema's leaf columns into the footer's lists.
Status keep_leaves(std::vector<SchemaElement> schema, ParquetFooter& footer, std::string_view path) {
    auto leaves = schema_leaves(std::move(schema));
    // The leaf walk's own message gets the file's path added.
    if (!leaves) return std::unexpected(make_parquet_read_error(leaves.error().message, path));
    for (SchemaLeaf& leaf : *leaves) {
        // Repetition 1 is OPTIONAL and 2 is REPEATED; a REQUIRED column (0) sets neither flag.
        footer.optional.push_back(leaf.element.repetition == 1);
        footer.repeated.push_back(leaf.element.repetition == 2);
        footer.nested.push_back(leaf.nested);
        // When this fails (a physical type that does not exist), the column is none and not text,
        // but its name and flags are still pushed so every list keeps one entry per leaf.
        auto column = leaf_column_info(leaf.element, leaf.nested);
        // The full reader shows the column's bytes as they are stored.
        footer.text.push_back(column && column->rendering.kind == RenderKind::Text);
        footer.columns.push_back(column ? std::optional<ParquetColumnInfo>(std::move(*column)) : std::nullopt);
        footer.names.push_back(std::move(leaf.element.name));
    }
    return {};
}

}  // namespace

RunError word_narrow_thrift_error(const ThriftCursor& c, RunError error, std::string_view path) {
    // The cursor's failure outranks the given error; only with no cursor failure does the caller's
    // error pass unchanged.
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
            // Falls through to the too-deep message after the switch.
            break;
    }
    return make_parquet_read_error("the parquet metadata nests its values too deep", path);
}

Result<ParquetFooter> read_parquet_footer(std::string_view file, std::string_view path) {
    // Twelve bytes is the least possible: two four-byte magics and the length word.
    if (file.size() < 12 || file.substr(0, 4) != kMagic || file.substr(file.size() - 4) != kMagic)
        return std::unexpected(make_parquet_read_error("not a parquet file", path));
    uint32_t footer_length;
    std::memcpy(&footer_length, file.data() + file.size() - 8, 4);
    // The sum is taken in 64 bits so a huge length cannot wrap. For a 100-byte file a length of 90
    // passes, and the footer is bytes 2 to 91.
    if (static_cast<uint64_t>(footer_length) + 8 > file.size())
        return std::unexpected(make_parquet_read_error("the parquet footer is longer than the file", path));
    ThriftCursor c(file.substr(file.size() - 8 - footer_length, footer_length));
    ParquetFooter footer;
    std::vector<SchemaElement> schema;
    // The whole schema is gathered before any leaf is judged, since a leaf's nesting depends on
    // the elements above it.
    if (auto read = read_file_metadata(c, footer, schema); !read)
        return std::unexpected(word_narrow_thrift_error(c, std::move(read.error()), path));
    TRY(keep_leaves(std::move(schema), footer, path));
    // A schema with no leaves fails here, after the Thrift read succeeded.
    if (footer.names.empty()) return std::unexpected(make_empty_schema_error(path));
    return footer;
}

Result<std::vector<std::string>> read_nested_column_names(const std::string& path) {
    const InputSlab map = TRY(map_input_file(path));
    ParquetFooter footer = TRY(read_parquet_footer(map.bytes(), path));
    std::vector<std::string> out;
    for (size_t c = 0; c < footer.names.size(); ++c)
        if (footer.nested[c]) out.push_back(std::move(footer.names[c]));
    return out;
}

RunError make_parquet_unsupported_error(std::string_view what, std::string_view path) {
    // The true flag lets the comparison fall back to the full reader.
    return RunError(with_path(what, path), true);
}

RunError make_parquet_read_error(std::string_view what, std::string_view path) {
    return RunError(with_path(what, path), false);
}

RunError make_data_page_v2_error(std::string_view path) {
    return make_parquet_unsupported_error("parquet data page v2 is not read here", path);
}

RunError make_empty_schema_error(std::string_view path) {
    return make_parquet_read_error("the parquet schema has no columns", path);
}

}  // namespace quorvex
