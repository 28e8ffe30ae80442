/*
 * Turns a Parquet page into its parts. It reads a page header from the Thrift compact encoding
 * into PageHeaderInfo, then finds the page's stored body in the file and checks its bounds. It
 * decompresses the body when a codec applies and splits data pages into definition levels and
 * values. Callers run read_page_header first, then load_data_page or load_dictionary_page with
 * that header. The views in PageParts point into the file or into the storage of the same
 * PageParts.
 */
#include "input/parquet/pages.h"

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

Status read_page_header_fields(ThriftCursor& c, PageHeaderInfo& info) {
    // A negative stored value is kept as 0, and its flag is set, so later size arithmetic never
    // meets a negative number; -5 reads as 0 with negative true.
    auto read_size = [&](uint64_t& into, bool& negative) -> Status {
        auto v = TRY(read_thrift_i32(c));
        into = v > 0 ? static_cast<uint64_t>(v) : 0;
        negative = v < 0;
        return {};
    };
    // Takes the sign flags of the v2 level lengths, which nothing reads; a negative length still
    // reads as 0.
    bool ignored = false;
    auto read_code = [&](int32_t& into) -> Status {
        auto v = TRY(read_thrift_i32(c));
        into = v;
        return {};
    };
    // Reads field headers until the stop field. Unknown fields are skipped by their type, so later
    // known fields still parse.
    for (;;) {
        auto h = TRY(read_thrift_field_header(c));
        if (h.stop) break;
        switch (h.id) {
            case 1:
                TRY(read_code(info.page_type));
                break;
            case 2:
                TRY(read_size(info.uncompressed_page_size, info.negative_uncompressed_size));
                break;
            case 3:
                TRY(read_size(info.compressed_page_size, info.negative_compressed_size));
                break;
            // Field 5 is the v1 data page header and field 7 the dictionary page header; both keep
            // num_values in field 1 and the encoding in field 2.
            case 5:
            case 7: {
                const bool data = h.id == 5;
                TRY(read_struct(c, [&](const ThriftFieldHeader& f) -> Status {
                    if (f.id == 1) return read_size(info.num_values, info.negative_num_values);
                    if (f.id == 2) return read_code(info.encoding);
                    // Field 3 is taken as the level encoding only in a data page with an i32 type;
                    // anything else under id 3 is skipped.
                    if (f.id == 3 && data && f.type == kThriftI32) return read_code(info.definition_level_encoding);
                    return skip_thrift_value(c, f.type);
                }));
                break;
            }
            case 8:
                // Set before the nested struct is read, so the flag stays true even when that read
                // fails partway.
                info.has_v2_header = true;
                TRY(read_struct(c, [&](const ThriftFieldHeader& f) -> Status {
                    switch (f.id) {
                        case 1:
                            return read_size(info.num_values, info.negative_num_values);
                        case 4:
                            return read_code(info.encoding);
                        case 5:
                            return read_size(info.definition_levels_byte_length, ignored);
                        case 6:
                            return read_size(info.repetition_levels_byte_length, ignored);
                        case 7: {
                            // A compact-protocol bool field carries its value in the field type,
                            // which is why the type is passed in.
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
    return {};
}

Result<PageHeaderInfo> read_page_header(std::string_view file, uint64_t offset) {
    // Callers must pass an offset inside the file; substr past the end would throw.
    check_invariant(offset < file.size(), "a page header offset outside the file");
    ThriftCursor c(file.substr(static_cast<size_t>(offset)));
    PageHeaderInfo info;
    TRY(read_page_header_fields(c, info));
    // The cursor's position is the header's length in bytes; a 23-byte header at offset 100 gives
    // data_start 123.
    info.data_start = offset + c.position;
    return info;
}

V1LevelsFault split_v1_levels(std::string_view page, V1Levels& out) {
    if (page.size() < 4) return V1LevelsFault::NoLengthWord;
    uint32_t length;
    std::memcpy(&length, page.data(), 4);
    // Compares against size minus 4 so that 4 + length cannot overflow; a 10-byte page allows a
    // length up to 6.
    if (page.size() - 4 < length) return V1LevelsFault::PastPage;
    out.levels = page.substr(4, length);
    out.values = page.substr(4 + static_cast<size_t>(length));
    return V1LevelsFault::None;
}

Result<std::string_view> page_body(std::string_view file, const PageHeaderInfo& header) {
    if (!page_body_in_file(file.size(), header)) return fail("a Parquet page runs past the end of the file");
    return file.substr(static_cast<size_t>(header.data_start), static_cast<size_t>(header.compressed_page_size));
}

namespace {

// Decompresses `body` into `parts.storage` (or borrows it when uncompressed).
Result<std::string_view> decompressed(std::string_view body, PageCodec codec, uint64_t expected, PageParts& parts) {
    if (codec == PageCodec::None) {
        // An uncompressed body must already be exactly the expected size.
        if (body.size() != expected) return std::unexpected(make_page_size_error(body.size(), expected));
        return body;
    }
    auto buffer = TRY(decompress_parquet_page(codec, body, expected));
    // The views returned below point into parts.storage, so they are valid only while that
    // PageParts keeps its buffer.
    parts.storage = std::move(buffer);
    return parts.storage.view();
}

}  // namespace

Result<PageParts> load_data_page(std::string_view file, const PageHeaderInfo& header, PageCodec codec, bool optional) {
    auto body = TRY(page_body(file, header));
    PageParts parts;
    // In a v2 page the repetition levels come first, then the definition levels, and both are
    // stored uncompressed before the values. With rep 3 and def 5, the definition levels are bytes
    // 3 to 8 and the values start at byte 8.
    if (header.page_type == kDataPageV2) {
        uint64_t rep = header.repetition_levels_byte_length, def = header.definition_levels_byte_length;
        uint64_t levels = rep + def;  // each below 2^31
        if (body.size() < levels) return fail("a Parquet v2 page is shorter than its levels");
        if (optional) parts.definition_levels = body.substr(static_cast<size_t>(rep), static_cast<size_t>(def));
        std::string_view values = body.substr(static_cast<size_t>(levels));
        if (header.is_compressed && codec != PageCodec::None) {
            // The uncompressed size counts the levels too, so the values expect it minus the
            // levels: 100 minus 8 gives 92.
            if (header.uncompressed_page_size < levels) return fail("a Parquet v2 page is shorter than its levels");
            auto v = TRY(decompressed(values, codec, header.uncompressed_page_size - levels, parts));
            parts.values = v;
        } else {
            // With is_compressed false or no codec, the values are borrowed from the file as
            // stored.
            parts.values = values;
        }
        return parts;
    }
    // A v1 body is compressed as a whole, levels included, so it is decompressed before it is
    // split.
    auto whole = TRY(decompressed(body, codec, header.uncompressed_page_size, parts));
    if (optional) {
        V1Levels split;
        switch (split_v1_levels(whole, split)) {
            case V1LevelsFault::NoLengthWord:
                return fail("a Parquet page is shorter than its level header");
            case V1LevelsFault::PastPage:
                return fail("a Parquet page is shorter than its levels");
            case V1LevelsFault::None:
                break;
        }
        parts.definition_levels = split.levels;
        parts.values = split.values;
    } else {
        parts.values = whole;
    }
    return parts;
}

Result<PageParts> load_dictionary_page(std::string_view file, const PageHeaderInfo& header, PageCodec codec) {
    auto body = TRY(page_body(file, header));
    PageParts parts;
    // A dictionary page has no levels, so definition_levels stays empty.
    auto whole = TRY(decompressed(body, codec, header.uncompressed_page_size, parts));
    parts.values = whole;
    return parts;
}

}  // namespace quorvex
