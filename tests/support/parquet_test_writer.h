// Test-only Parquet writer: Thrift compact encoding, page bodies and whole files
// assembled byte by byte, so that tests can build exactly the malformed input
// they need. Also reads a whole file back through the reader as text cells.
#pragma once

#include <zlib.h>
#include <zstd.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "input/parquet/column_chunk.h"
#include "input/parquet/encodings.h"
#include "input/parquet/file_metadata.h"
#include "input/parquet/pages.h"
#include "input/slab.h"

namespace quorvex::testing {

// ---- Thrift compact protocol ----

class ThriftWriter {
public:
    // The encoded bytes so far; callers read it when done or append raw bytes to it directly.
    std::string out;

    // Unsigned LEB128: seven bits per byte, low bits first, with the high bit set on every byte
    // but the last. For example, 300 gives 0xAC 0x02.
    void varint(uint64_t v) {
        while (v >= 0x80) {
            out += static_cast<char>((v & 0x7F) | 0x80);
            v >>= 7;
        }
        out += static_cast<char>(v);
    }
    // Maps signed to unsigned so that small magnitudes stay short: 0→0, -1→1, 1→2, -3→5. v >> 63
    // is all ones for a negative v.
    void zigzag(int64_t v) { varint((static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63)); }

    // Compact field header. When the id is 1 to 15 above the previous one, the delta goes in the
    // high nibble: the first field id 1 of type 5 is the byte 0x15. Otherwise the type byte is
    // followed by the id as a zigzag varint.
    void field(int16_t id, uint8_t type) {
        int delta = id - last_;
        if (delta > 0 && delta <= 15) {
            out += static_cast<char>((delta << 4) | type);
        } else {
            out += static_cast<char>(type);
            zigzag(id);
        }
        last_ = id;
    }
    void i32(int16_t id, int64_t v) {
        field(id, 5);
        zigzag(v);
    }
    void i64(int16_t id, int64_t v) {
        field(id, 6);
        zigzag(v);
    }
    // Compact booleans carry the value in the type nibble (1 true, 2 false) and have no payload
    // byte.
    void boolean(int16_t id, bool v) { field(id, v ? 1 : 2); }
    void binary(int16_t id, std::string_view s) {
        field(id, 8);
        varint(s.size());
        out += s;
    }
    // Field ids restart from 0 inside the nested struct; the outer id is saved for end_struct.
    void begin_struct(int16_t id) {
        field(id, 12);
        push();
    }
    // The stop byte closes the struct, and the enclosing struct's last field id is restored so its
    // next delta is correct.
    void end_struct() {
        out += '\0';
        pop();
    }
    // A list field; its struct elements are written with begin_element/end_struct.
    void list(int16_t id, uint8_t element_type, uint64_t count) {
        field(id, 9);
        list_header(element_type, count);
    }
    // A count under 15 shares the byte with the element type. For example, 20 elements of type 12
    // give 0xFC then 0x14.
    void list_header(uint8_t element_type, uint64_t count) {
        if (count < 15) {
            out += static_cast<char>((count << 4) | element_type);
        } else {
            out += static_cast<char>(0xF0 | element_type);
            varint(count);
        }
    }
    // List elements have no field header, only a fresh field-id scope.
    void begin_element() { push(); }
    // Ends the top-level struct, which was never pushed, so nothing is popped.
    void stop() { out += '\0'; }

private:
    void push() {
        stack_.push_back(last_);
        last_ = 0;
    }
    // An empty stack resets to 0, so an end_struct with no matching begin does not fail.
    void pop() {
        last_ = stack_.empty() ? 0 : stack_.back();
        if (!stack_.empty()) stack_.pop_back();
    }
    // Id of the previous field in the struct now being written.
    int16_t last_ = 0;
    std::vector<int16_t> stack_;
};

// ---- value encodings ----

inline std::string le32(uint32_t v) {
    std::string s(4, '\0');
    std::memcpy(s.data(), &v, 4);
    return s;
}
inline std::string le64(uint64_t v) {
    std::string s(8, '\0');
    std::memcpy(s.data(), &v, 8);
    return s;
}
// PLAIN int32: four bytes per value and no count. The number of values comes from the page header.
inline std::string plain_int32(const std::vector<int32_t>& v) {
    std::string s;
    for (int32_t x : v) s += le32(static_cast<uint32_t>(x));
    return s;
}
inline std::string plain_int64(const std::vector<int64_t>& v) {
    std::string s;
    for (int64_t x : v) s += le64(static_cast<uint64_t>(x));
    return s;
}
// PLAIN BYTE_ARRAY: each value is a four-byte length, then its bytes. For example, {"ab"} gives 02
// 00 00 00 'a' 'b'.
inline std::string plain_strings(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& x : v) s += le32(static_cast<uint32_t>(x.size())) + x;
    return s;
}
inline std::string varint_bytes(uint64_t v) {
    ThriftWriter w;
    w.varint(v);
    return w.out;
}
inline std::string zigzag_bytes(int64_t v) {
    ThriftWriter w;
    w.zigzag(v);
    return w.out;
}

// Values packed LSB first at `width` bits each, padded to whole bytes.
inline std::string bit_pack(const std::vector<uint64_t>& values, unsigned width) {
    // For example, {1,2,3} at width 2 set bits 0, 3, 4 and 5 of one byte, giving 0x39.
    std::string out((values.size() * width + 7) / 8, '\0');
    uint64_t bit = 0;
    for (uint64_t v : values) {
        for (unsigned b = 0; b < width; ++b, ++bit)
            if ((v >> b) & 1) out[bit / 8] = static_cast<char>(out[bit / 8] | (1 << (bit % 8)));
    }
    return out;
}
// An RLE run of `count` copies of `value`.
inline std::string rle_run(uint64_t count, uint32_t value, unsigned width) {
    // The header's low bit 0 marks an RLE run, and the value takes ceil(width/8) little-endian
    // bytes. For example, 5 copies of 1 at width 1 give 0x0A 0x01.
    std::string s = varint_bytes(count << 1);
    for (unsigned i = 0; i < (width + 7) / 8; ++i) s += static_cast<char>((value >> (8 * i)) & 0xFF);
    return s;
}
// A bit-packed run of the values (padded with zeros to groups of eight).
inline std::string packed_run(std::vector<uint64_t> values, unsigned width) {
    while (values.size() % 8) values.push_back(0);
    // The header counts groups of eight with low bit 1. Three values pad to one group: header
    // 0x03, then `width` bytes.
    return varint_bytes(((values.size() / 8) << 1) | 1) + bit_pack(values, width);
}
// Definition levels of a v1 page: a length prefix and the hybrid stream.
inline std::string v1_levels(const std::string& hybrid) { return le32(static_cast<uint32_t>(hybrid.size())) + hybrid; }
// Levels for the given presence flags as one bit-packed run.
inline std::string presence_levels(const std::vector<bool>& present) {
    // Width 1 suits a maximum definition level of 1: a present value is level 1, a null is level
    // 0.
    std::vector<uint64_t> v(present.begin(), present.end());
    return packed_run(v, 1);
}

// DELTA_BINARY_PACKED of the values with one block of 128 values in 4
// miniblocks (values beyond 129 take more blocks).
inline std::string delta_encode(const std::vector<int64_t>& values, uint64_t block = 128, uint64_t miniblocks = 4) {
    // Header: block size, miniblock count, value count, and the first value as zigzag. With no
    // values or one value, no block follows.
    std::string out = varint_bytes(block) + varint_bytes(miniblocks) + varint_bytes(values.size()) +
                      zigzag_bytes(values.empty() ? 0 : values[0]);
    // Values per miniblock, 32 by default.
    uint64_t per = block / miniblocks;
    size_t i = 1;
    while (i < values.size()) {
        std::vector<int64_t> deltas;
        // Deltas are taken in unsigned arithmetic, so a difference that overflows int64 wraps
        // instead of being undefined.
        for (size_t j = i; j < values.size() && deltas.size() < block; ++j)
            deltas.push_back(
                static_cast<int64_t>(static_cast<uint64_t>(values[j]) - static_cast<uint64_t>(values[j - 1])));
        // deltas is never empty here because i is below values.size().
        int64_t min_delta = deltas[0];
        for (int64_t d : deltas) min_delta = std::min(min_delta, d);
        out += zigzag_bytes(min_delta);
        std::string widths, bodies;
        // A miniblock with no deltas still gets a width byte (0) but no body.
        for (uint64_t m = 0; m < miniblocks; ++m) {
            size_t from = m * per;
            if (from >= deltas.size()) {
                widths += '\0';
                continue;
            }
            std::vector<uint64_t> u;
            uint64_t maxu = 0;
            // A partly filled miniblock is padded with zeros to a full `per`. For example, {5,7,6}
            // gives deltas {2,-1} and min -1, so the padded values {3,0,…} take width 2 and
            // miniblock 0's body is 8 bytes.
            for (size_t k = from; k < from + per; ++k) {
                uint64_t v =
                    k < deltas.size() ? static_cast<uint64_t>(deltas[k]) - static_cast<uint64_t>(min_delta) : 0;
                u.push_back(v);
                maxu = std::max(maxu, v);
            }
            // The smallest bit count that holds maxu; 0 when every adjusted delta is 0.
            unsigned width = 0;
            while (width < 64 && (maxu >> width) != 0) ++width;
            widths += static_cast<char>(width);
            bodies += bit_pack(u, width);
        }
        out += widths + bodies;
        i += deltas.size();
    }
    return out;
}

// ---- compression for test bodies ----

inline std::string snappy_literal(std::string_view data) {
    // Snappy's length varint, then literal elements of up to 60 bytes, whose tag keeps the length
    // in one byte. For example, 100 bytes give 0x64, tag 0xEC with 60 bytes, then tag 0x9C with 40
    // bytes.
    std::string out = varint_bytes(data.size());
    size_t pos = 0;
    while (pos < data.size()) {
        size_t n = std::min<size_t>(data.size() - pos, 60);
        out += static_cast<char>((n - 1) << 2);
        out += data.substr(pos, n);
        pos += n;
    }
    return out;
}
// One LZ4 sequence of literals with no match. A length of 15 or more fills the token nibble and
// continues in 255s. For example, 300 gives 0xF0, 0xFF, 0x1E, then the data.
inline std::string lz4_literal(std::string_view data) {
    std::string out;
    size_t n = data.size();
    if (n < 15) {
        out += static_cast<char>(n << 4);
    } else {
        out += static_cast<char>(0xF0);
        size_t rest = n - 15;
        while (rest >= 255) {
            out += static_cast<char>(0xFF);
            rest -= 255;
        }
        out += static_cast<char>(rest);
    }
    out += data;
    return out;
}
// A window of 15 + 16 asks zlib for the gzip wrapper. The extra 32 bytes leave room for one
// Z_FINISH call to complete the stream.
inline std::string gzip_compress(std::string_view data) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, data.size()) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}
// One zstd frame at level 3.
inline std::string zstd_compress(std::string_view data) {
    std::string out(ZSTD_compressBound(data.size()), '\0');
    size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
    out.resize(n);
    return out;
}

// A page body compressed by the codec of a chunk's codec code: 0 none, 1 Snappy,
// 2 gzip, 6 zstd, 7 LZ4_RAW.
inline std::string compress_as(int codec, const std::string& raw) {
    // Any other codec code leaves the body as it is.
    switch (codec) {
        case 1:
            return snappy_literal(raw);
        case 2:
            return gzip_compress(raw);
        case 6:
            return zstd_compress(raw);
        case 7:
            return lz4_literal(raw);
        default:
            return raw;
    }
}

// ---- files ----

struct TestColumn {
    std::string name;
    // 1 is INT32 and 6 is BYTE_ARRAY in the builders below.
    int type = 1;        // physical type code
    int repetition = 0;  // 0 required, 1 optional, 2 repeated
    std::optional<int> converted;
    std::optional<int> scale;
    // Written only when nonzero.
    int type_length = 0;
    // Nonzero makes this a group element: build_parquet_file gives it no chunk, and its children
    // follow it depth first.
    int num_children = 0;
    // Writes the logicalType union's members into an open struct (field 10).
    void (*logical)(ThriftWriter&) = nullptr;
};

struct TestPage {
    int page_type = 0;  // 0 v1 data, 2 dictionary, 3 v2 data, 1 index
    // Written into the data or dictionary header. Index pages ignore it.
    int encoding = 0;
    int64_t num_values = 0;
    std::string body;                          // as stored in the file
    std::optional<int64_t> uncompressed_size;  // default: the body's size
    std::optional<int64_t> compressed_size;    // default: the body's size (what the header says)
    // v2 only
    int64_t def_length = 0;
    int64_t rep_length = 0;
    // Written only when set, as the v2 header's is_compressed flag.
    std::optional<bool> is_compressed;
};

struct TestChunk {
    // Written into the chunk's metadata only. Bodies are stored as given, so a caller compresses
    // them with compress_as.
    int codec = 0;
    std::vector<TestPage> pages;
    std::optional<int64_t> num_values;  // default: sum of data pages' num_values
    std::optional<int64_t> total_size;  // default: bytes of all pages
    bool dictionary_offset = false;     // write dictionary_page_offset at the first page
    // total_uncompressed_size as writers give it: the headers and the pages'
    // uncompressed sizes (default: bytes of all pages, as stored).
    bool uncompressed_total = false;
    // Written as the chunk's file_path when set.
    std::optional<std::string> file_path;
};

struct TestRowGroup {
    int64_t num_rows = 0;
    std::vector<TestChunk> chunks;
};

// PageHeader fields: 1 type, 2 uncompressed size, 3 compressed size. The nested header goes in
// field 5 (v1 data), 6 (index), 7 (dictionary) or 8 (v2 data).
inline std::string page_header(const TestPage& p) {
    ThriftWriter w;
    int64_t uncompressed = p.uncompressed_size.value_or(static_cast<int64_t>(p.body.size()));
    w.i32(1, p.page_type);
    w.i32(2, uncompressed);
    w.i32(3, p.compressed_size.value_or(static_cast<int64_t>(p.body.size())));
    if (p.page_type == 0 || p.page_type == 1) {
        if (p.page_type == 0) {
            w.begin_struct(5);
            w.i32(1, p.num_values);
            w.i32(2, p.encoding);
            // Definition and repetition level encodings, both 3 (RLE).
            w.i32(3, 3);
            w.i32(4, 3);
            w.end_struct();
        } else {
            w.begin_struct(6);
            w.end_struct();
        }
    } else if (p.page_type == 2) {
        w.begin_struct(7);
        w.i32(1, p.num_values);
        w.i32(2, p.encoding);
        w.end_struct();
    } else if (p.page_type == 3) {
        w.begin_struct(8);
        w.i32(1, p.num_values);
        // num_nulls 0, and num_rows equal to num_values, as for a flat column without nulls.
        w.i32(2, 0);
        w.i32(3, p.num_values);
        w.i32(4, p.encoding);
        w.i32(5, p.def_length);
        w.i32(6, p.rep_length);
        if (p.is_compressed) w.boolean(7, *p.is_compressed);
        w.end_struct();
    }
    w.stop();
    return w.out;
}

// SchemaElement fields in ascending id order, so that each header is a one-byte delta. Field 10
// holds the logicalType union written by the callback.
inline void write_schema_element(ThriftWriter& w, const TestColumn& c) {
    w.begin_element();
    w.i32(1, c.type);
    if (c.type_length) w.i32(2, c.type_length);
    w.i32(3, c.repetition);
    w.binary(4, c.name);
    if (c.num_children) w.i32(5, c.num_children);
    if (c.converted) w.i32(6, *c.converted);
    if (c.scale) w.i32(7, *c.scale);
    if (c.logical) {
        w.begin_struct(10);
        c.logical(w);
        w.end_struct();
    }
    w.end_struct();
}

// A whole file: magic, pages, footer, footer length, magic. `columns` is the
// schema below the root, depth first; the root's child count is `root_children`
// (default: every column, a flat file). Each row group holds one chunk per leaf.
inline std::string build_parquet_file(const std::vector<TestColumn>& columns, const std::vector<TestRowGroup>& groups,
                                      std::optional<int64_t> file_rows = std::nullopt,
                                      std::optional<int64_t> root_children = std::nullopt) {
    // Chunks are matched to leaves by position, to take each chunk's physical type.
    std::vector<const TestColumn*> leaves;
    for (const auto& c : columns)
        if (c.num_children == 0) leaves.push_back(&c);
    std::string file = "PAR1";
    // Where each chunk landed in the file, for its ColumnMetaData: offsets of the first page and
    // the first non-dictionary page, stored bytes, data values, and headers plus uncompressed
    // bodies.
    struct Placed {
        int64_t first = 0, data = 0, size = 0, values = 0, expanded = 0;
        bool dict = false;
    };
    std::vector<std::vector<Placed>> placed;
    int64_t rows = 0;
    for (const auto& g : groups) {
        rows += g.num_rows;
        placed.emplace_back();
        for (const auto& chunk : g.chunks) {
            Placed p;
            p.first = static_cast<int64_t>(file.size());
            p.data = -1;
            for (const auto& page : chunk.pages) {
                if (page.page_type != 2 && p.data < 0) p.data = static_cast<int64_t>(file.size());
                // Only data pages (v1 and v2) add to num_values; a zero or negative count adds
                // nothing.
                if ((page.page_type == 0 || page.page_type == 3) && page.num_values > 0) p.values += page.num_values;
                const std::string header = page_header(page);
                p.expanded += static_cast<int64_t>(header.size()) +
                              page.uncompressed_size.value_or(static_cast<int64_t>(page.body.size()));
                file += header + page.body;
            }
            // A chunk with no data page, or with no pages at all, gets its first offset as
            // data_page_offset.
            if (p.data < 0) p.data = p.first;
            p.size = static_cast<int64_t>(file.size()) - p.first;
            p.dict = chunk.dictionary_offset;
            placed.back().push_back(p);
        }
    }
    ThriftWriter w;
    w.i32(1, 1);
    // FileMetaData field 1 is version 1. Field 2 is the schema list: the root element named
    // "schema" with no type, then every column.
    w.list(2, 12, columns.size() + 1);
    w.begin_element();
    w.binary(4, "schema");
    w.i32(5, root_children.value_or(static_cast<int64_t>(columns.size())));
    w.end_struct();
    for (const auto& c : columns) write_schema_element(w, c);
    w.i64(3, file_rows.value_or(rows));
    w.list(4, 12, groups.size());
    for (size_t gi = 0; gi < groups.size(); ++gi) {
        const auto& g = groups[gi];
        w.begin_element();
        w.list(1, 12, g.chunks.size());
        for (size_t ci = 0; ci < g.chunks.size(); ++ci) {
            const auto& chunk = g.chunks[ci];
            const Placed& p = placed[gi][ci];
            w.begin_element();
            if (chunk.file_path) w.binary(1, *chunk.file_path);
            w.i64(2, p.first);
            // ColumnMetaData fields: 1 type, 2 encodings (one entry, 0), 3 path_in_schema (one
            // entry, "x"), 4 codec, 5 num_values, 6 and 7 the uncompressed and compressed totals,
            // 9 data_page_offset, and 11 dictionary_page_offset when asked for.
            w.begin_struct(3);
            // Chunks beyond the number of leaves get type 1.
            w.i32(1, ci < leaves.size() ? leaves[ci]->type : 1);
            w.list(2, 5, 1);
            w.zigzag(0);
            w.list(3, 8, 1);
            w.varint(1);
            w.out += "x";
            w.i32(4, chunk.codec);
            w.i64(5, chunk.num_values.value_or(p.values));
            w.i64(6, chunk.uncompressed_total ? p.expanded : p.size);
            w.i64(7, chunk.total_size.value_or(p.size));
            w.i64(9, p.data);
            if (p.dict) w.i64(11, p.first);
            // The first end_struct closes the ColumnMetaData, the second the ColumnChunk element.
            w.end_struct();
            w.end_struct();
        }
        // RowGroup field 2 (total_byte_size) is written as 0, and field 3 is the group's row
        // count.
        w.i64(2, 0);
        w.i64(3, g.num_rows);
        w.end_struct();
    }
    w.stop();
    file += w.out;
    // The footer length as four bytes, then the closing magic.
    file += le32(static_cast<uint32_t>(w.out.size()));
    file += "PAR1";
    return file;
}

// The footer's metadata bytes of a file whose magic and length are sound.
inline std::string_view footer_bytes(std::string_view file) {
    uint32_t length;
    // The last eight bytes are the footer length and "PAR1". For example, a 100-byte file with
    // length 40 has its footer at bytes 52 to 91. Nothing is checked.
    std::memcpy(&length, file.data() + file.size() - 8, 4);
    return file.substr(file.size() - 8 - length, length);
}

// Every cell of the file as text (nullopt for null), row-major, or the error.
struct TestTable {
    std::vector<std::string> names;
    std::vector<std::vector<std::optional<std::string>>> rows;
};

inline Result<TestTable> read_parquet_table(std::string_view file) {
    auto meta = read_parquet_metadata(footer_bytes(file));
    if (!meta) return std::unexpected(meta.error());
    TestTable table;
    std::vector<DecodedColumn> columns(meta->columns.size());
    // Each column's chunks from every row group are appended to one DecodedColumn, so its handles
    // run over all rows in file order.
    for (size_t c = 0; c < meta->columns.size(); ++c) {
        table.names.push_back(meta->columns[c].name);
        for (const auto& group : meta->row_groups) {
            uint64_t group_rows = static_cast<uint64_t>(group.num_rows);
            auto added =
                decode_column_chunk(file, meta->columns[c], group.chunks[c], group_rows, UINT64_MAX, columns[c]);
            if (!added) return std::unexpected(added.error());
            // A chunk must yield exactly its group's row count; otherwise the handles would no
            // longer line up with the rows.
            if (*added != group_rows)
                return std::unexpected(make_row_group_yield_error(meta->columns[c].name, *added, group_rows));
        }
    }
    table.rows.resize(meta->total_rows);
    for (uint64_t r = 0; r < meta->total_rows; ++r) {
        for (size_t c = 0; c < columns.size(); ++c) {
            // A handle is null, oversized, or an offset and length into the column's text.
            FieldHandle h = columns[c].handles[r];
            if (h == kNullHandle) {
                table.rows[r].push_back(std::nullopt);
            } else if (h == kOversizedHandle) {
                table.rows[r].push_back(std::string("<oversized>"));
            } else {
                table.rows[r].push_back(columns[c].text.substr(handle_offset(h), handle_length(h)));
            }
        }
    }
    return table;
}

// ---- builders of hand-made columns and pages ----

inline TestColumn int32_column(std::string name, bool optional = false) {
    TestColumn c;
    c.name = std::move(name);
    c.type = 1;
    c.repetition = optional ? 1 : 0;
    return c;
}

// BYTE_ARRAY with no converted or logical type.
inline TestColumn string_column(std::string name, bool optional = false) {
    TestColumn c = int32_column(std::move(name), optional);
    c.type = 6;
    return c;
}

// num_values is the row count, which matches the values only for a flat required column.
inline TestPage v1(int64_t rows, std::string body, int encoding = kEncodingPlain) {
    TestPage p;
    p.page_type = 0;
    p.num_values = rows;
    p.encoding = encoding;
    p.body = std::move(body);
    return p;
}

// A dictionary page whose num_values is the number of entries in `plain`.
inline TestPage dictionary(int64_t count, std::string plain, int encoding = kEncodingPlain) {
    TestPage p;
    p.page_type = 2;
    p.num_values = count;
    p.encoding = encoding;
    p.body = std::move(plain);
    return p;
}

// An index page with an empty header struct and an arbitrary body.
inline TestPage index_page() {
    TestPage p;
    p.page_type = 1;
    p.body = "index bytes";
    return p;
}

}  // namespace quorvex::testing
