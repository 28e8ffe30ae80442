/*
 * Decodes one Parquet column chunk into a ColumnValues by appending one 64-bit word per row, plus
 * segment kinds, null flags, text and dictionary entries. decode_column_values hands two callbacks
 * to read_chunk_pages. The dictionary callback renders the chunk's dictionary through the
 * ValueRenderer and appends its handles to out.dictionary, recording where they start. The data
 * callback decodes each page by its encoding: dictionary indices are offset to that start, plain
 * numeric and byte-array values are kept typed or copied, and every other encoding is rendered
 * into field handles. For optional columns it then spreads the present values over their rows,
 * marks the nulls, and merges the page's kind into the segment list.
 */
#include "input/parquet/column_values.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

#include "input/parquet/chunk_pages.h"
#include "input/parquet/column_chunk.h"
#include "input/parquet/encodings.h"
#include "input/parquet/pages.h"
#include "input/parquet/value_text.h"

namespace quorvex {

namespace {

constexpr std::string_view kLabelColumnValues = "one value per row of a Parquet column";
constexpr std::string_view kLabelColumnText = "a Parquet column's text";

std::unexpected<RunError> plain_short() { return fail("a plain-encoded Parquet page ends mid-value"); }

// Extends the last segment when it has the same kind, so that consecutive pages of one kind form a
// single segment. For example, two Integer pages of 100 rows and then a Handle page give the
// segments {200, Integer} and {300, Handle}.
void add_segment(ColumnValues& out, ColumnValues::Kind kind, uint64_t end) {
    if (!out.segments.empty() && out.segments.back().kind == kind) {
        out.segments.back().end = end;
        return;
    }
    out.segments.push_back(ColumnValues::Segment{end, kind});
}

// The dictionary of the chunk being read: where its entries start in the
// column's list, and how many it has.
struct ChunkDictionary {
    bool present = false;
    uint64_t base = 0;
    uint64_t size = 0;
    // Set when the renderer keeps fewer handles than the dictionary has entries; every index then
    // maps to the entry at base.
    bool shared = false;  // zero-width values: one entry stands for all
};

// Dictionary indices: the same checks and messages as the renderer's path.
Status decode_indices(std::string_view section, uint64_t present, const ChunkDictionary& dict, uint64_t* words) {
    if (!dict.present && present > 0)
        return fail("a Parquet page is dictionary-encoded but its column chunk has no dictionary");
    // An empty section fails even when no values are present; only after this check does a page
    // with zero present values succeed.
    if (section.empty()) return fail("a dictionary-encoded Parquet page is empty");
    if (present == 0) return {};
    RleHybridDecoder decoder(section.substr(1), static_cast<uint8_t>(section[0]));
    uint32_t batch[1024];
    uint64_t done = 0;
    while (done < present) {
        // Decodes in batches of at most 1024; for example, 2500 present values take batches of
        // 1024, 1024 and 452.
        const size_t n = static_cast<size_t>(std::min<uint64_t>(present - done, 1024));
        TRY(decoder.next_batch(batch, n));
        for (size_t i = 0; i < n; ++i) {
            if (batch[i] >= dict.size) return fail("a Parquet page indexes past the end of its dictionary");
            words[done + i] = dict.base + (dict.shared ? 0 : batch[i]);
        }
        done += n;
    }
    return {};
}

// Plain values kept typed (or, for byte arrays, copied into the column's text).
// False when the page is not of a kind read here.
bool is_kept_plain(const ParquetColumnInfo& column) {
    switch (column.physical_type) {
        case PhysicalType::Boolean:
        case PhysicalType::Int32:
        case PhysicalType::Int64:
        case PhysicalType::Float:
        case PhysicalType::Double:
            return true;
        case PhysicalType::ByteArray:
            return column.rendering.kind != RenderKind::Decimal;
        default:
            return false;
    }
}

// Writes `count` words and returns their kind. The plain_page_holds check comes first so that the
// fixed-width reads below stay within `bytes`.
Result<ColumnValues::Kind> decode_kept_plain(std::string_view bytes, uint64_t count, const ParquetColumnInfo& column,
                                             uint64_t* words, std::string& text) {
    const char* p = bytes.data();
    const size_t n = bytes.size();
    if (!plain_page_holds(column, n, count)) return plain_short();
    switch (column.physical_type) {
        case PhysicalType::Boolean:
            // Booleans are bit-packed with the least significant bit first, so value i is bit i%8
            // of byte i/8; for example, i = 10 reads bit 2 of byte 1.
            for (uint64_t i = 0; i < count; ++i) words[i] = (static_cast<unsigned char>(p[i >> 3]) >> (i & 7)) & 1;
            return ColumnValues::Kind::Boolean;
        case PhysicalType::ByteArray: {
            // The values are at most the section's bytes.
            const size_t base = text.size();
            try {
                // Grows the text by the whole section, an upper bound because the length prefixes
                // take bytes too; the excess is trimmed once the walk is done.
                text.resize(base + n);
            } catch (const std::exception&) {
                return std::unexpected(make_out_of_memory_error(kLabelColumnText, base + n));
            }
            char* to = text.data() + base;
            uint64_t at = 0, i = 0;
            const PlainBytesEnd end = walk_plain_byte_arrays(bytes, count, [&](uint64_t from, uint64_t length) {
                std::memcpy(to + at, p + from, static_cast<size_t>(length));
                // The handle's offset counts from the start of the column's text, so it stays
                // valid as later pages append more.
                words[i++] = pack_field_handle(base + at, length, false);
                at += length;
                return true;
            });
            if (end != PlainBytesEnd::Done) return plain_short();
            text.resize(static_cast<size_t>(base + at));
            return ColumnValues::Kind::Handle;
        }
        case PhysicalType::Int32:
            for (uint64_t i = 0; i < count; ++i)
                words[i] = static_cast<uint64_t>(static_cast<int64_t>(plain_value_at<int32_t>(p, i)));
            return ColumnValues::Kind::Integer;
        case PhysicalType::Float:
            for (uint64_t i = 0; i < count; ++i) words[i] = plain_value_at<uint32_t>(p, i);
            return ColumnValues::Kind::Float32;
        case PhysicalType::Int64:
            // INT64 and DOUBLE values are eight bytes each, so the page's bytes are already the
            // words' layout.
            std::memcpy(words, p, static_cast<size_t>(8 * count));
            return ColumnValues::Kind::Integer;
        case PhysicalType::Double:
            std::memcpy(words, p, static_cast<size_t>(8 * count));
            return ColumnValues::Kind::Float64;
        default:
            check_invariant(false, "a plain Parquet page of a kind not kept");
            return ColumnValues::Kind::Handle;
    }
}

}  // namespace

Result<uint64_t> decode_column_values(std::string_view file, const ParquetColumnInfo& column,
                                      const ColumnChunkInfo& chunk, uint64_t group_rows, ColumnValues& out) {
    ValueRenderer renderer(column, out.text);
    ChunkDictionary dictionary;
    ParquetDictionary rendered;  // the renderer's view of the dictionary (for other encodings)
    std::vector<FieldHandle> handles;
    auto on_dictionary = [&](const PageHeaderInfo& header, const PageParts& parts) -> Status {
        TRY(load_dictionary(parts.values, header.num_values, renderer, rendered));
        dictionary.present = true;
        dictionary.base = out.dictionary.size();
        dictionary.size = rendered.size;
        // A dictionary of zero-width values keeps fewer handles than entries; decode_indices then
        // maps every index to its first entry.
        dictionary.shared = rendered.handles.size() != rendered.size;
        TRY(try_reserve_more(out.dictionary, rendered.handles.size(), kLabelColumnValues));
        out.dictionary.insert(out.dictionary.end(), rendered.handles.begin(), rendered.handles.end());
        return {};
    };
    auto on_data = [&](const LoadedDataPage& page) -> Status {
        const uint64_t rows = page.rows, present = page.present;
        TRY(try_reserve_growing(out.words, rows, kLabelColumnValues));
        // The row number of this page's first word; null flags and segment ends are measured from
        // it.
        const uint64_t base = out.words.size();
        out.words.resize(static_cast<size_t>(base + rows));
        uint64_t* words = out.words.data() + base;
        ColumnValues::Kind kind;
        uint64_t got = present;
        const int32_t encoding = page.header.encoding;
        const std::string_view values = page.parts.values;
        if (encoding == kEncodingPlainDictionary || encoding == kEncodingRleDictionary) {
            TRY(decode_indices(values, present, dictionary, words));
            kind = ColumnValues::Kind::Dictionary;
        } else if (encoding == kEncodingPlain && is_kept_plain(column)) {
            kind = TRY(decode_kept_plain(values, present, column, words, out.text));
        } else {
            handles.clear();
            TRY(decode_page_values(encoding, values, present, rendered, renderer, handles));
            // Handles beyond `present` are ignored, and a shortfall fails the check below.
            got = std::min<uint64_t>(handles.size(), present);
            std::copy(handles.begin(), handles.begin() + static_cast<std::ptrdiff_t>(got), words);
            kind = ColumnValues::Kind::Handle;
        }
        if (got < present)
            return std::unexpected(RunError("a Parquet page holds fewer values than its levels promise"));
        if (column.optional) {
            // Pads nulls with zeros up to base when it is shorter, so that its indices line up
            // with the rows of words.
            if (out.nulls.size() < base) out.nulls.resize(static_cast<size_t>(base), 0);
            out.nulls.resize(static_cast<size_t>(base + rows), 0);
            // The values were decoded densely into the first `present` words; only when some rows
            // are null do they need spreading out.
            if (present < rows) {
                // Lay the values out against the levels, from the back, in place.
                const uint64_t fill = kind == ColumnValues::Kind::Handle ? kNullHandle : 0;
                uint64_t next = present;
                uint8_t* nulls = out.nulls.data() + base;
                // Walking back, each value's destination r is never below its source, so no value
                // is overwritten before it is moved. For example, with 4 rows, flags 1,0,1,0 and 2
                // present: r=3 is null, r=2 takes word 1, r=1 is null, and r=0 keeps word 0.
                for (uint64_t r = rows; r-- > 0;) {
                    if (page.flags[r]) {
                        words[r] = words[--next];
                    } else {
                        words[r] = fill;
                        nulls[r] = 1;
                    }
                }
            }
        }
        add_segment(out, kind, base + rows);
        return {};
    };
    // Passes the range 0 to UINT64_MAX so that the chunk's whole row range is read, page by page,
    // through the two callbacks.
    return read_chunk_pages(file, column, chunk, group_rows, 0, UINT64_MAX, on_dictionary, on_data);
}

}  // namespace quorvex
