// The narrow Parquet reader's columns: one whole flat column read into value
// handles, one per row.
//
// A BYTE_ARRAY column of text (of any codec decompress.h decodes, PLAIN or
// dictionary-encoded values in version-1 data pages) is read raw, never rendered:
// a column that stays dictionary-encoded in every data page keeps its dictionary
// and one 32-bit index per row, so that the Parquet column engine can work on
// dictionary ids; otherwise every row gets a value handle. Handles point into the
// mapped file (uncompressed columns) or into the column's own buffer of expanded
// pages. A compressed page that does not decompress is left to the full reader.
//
// Any other flat column the full reader reads (other types, codecs, encodings,
// version-2 data pages) is decoded chunk by chunk through the full reader's
// decoder and renderer (column_chunk.h), each value's text (the text the turbo
// engine shows) written into the column's own buffer, and every row gets a value
// handle into it; a failure there is the full reader's, the file's path added.
// A chunk reader may ask for value bytes instead of texts (value_text.h), which
// cost no rendering and stand for the texts one to one.
// What neither reads is refused with the fall-back flag set.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/alloc.h"
#include "base/error.h"
#include "input/parquet/column_chunk.h"
#include "input/parquet/narrow_footer.h"

namespace quorvex {

// A value's bytes: bits 0-39 the offset of its first byte, bits 40-62 its length.
// Only bit 63 set means null.
//
// The offset and length bits are those of a FieldHandle (input/slab.h); the
// marks differ: a FieldHandle's bit 63 says a CSV field holds escapes, and its two
// highest values mark null and oversized fields, while a value here is never
// escaped, a value too long for the length bits is refused rather than marked,
// and null is bit 63 alone.
using ValueHandle = uint64_t;
inline constexpr ValueHandle kNullValueHandle = 0x8000000000000000ull;
inline constexpr uint32_t kNullDictionaryIndex = 0xFFFFFFFFu;
inline constexpr uint64_t kMaxValueLength = 0x7FFFFF;          // 8,388,607 bytes
inline constexpr uint64_t kMaxValueOffset = (1ull << 40) - 1;  // what 40 bits can address

inline constexpr ValueHandle pack_value_handle(uint64_t offset, uint64_t length) { return offset | (length << 40); }
inline constexpr bool is_null_value(ValueHandle h) { return (h >> 63) != 0; }
inline constexpr uint64_t value_offset(ValueHandle h) { return h & kMaxValueOffset; }
inline constexpr uint64_t value_length(ValueHandle h) { return (h >> 40) & kMaxValueLength; }

struct ParquetColumnValues {
    std::vector<ValueHandle> dictionary;  // every dictionary page's values, row groups appended in file order
    std::vector<uint32_t> indices;        // per row while dictionary-encoded: an index into dictionary, or null
    std::vector<ValueHandle> handles;     // per row otherwise
    UninitializedVector<char> expanded;   // the decompressed pages, page after page, or the rendered text
    bool dictionary_encoded = false;      // the rows are in indices
    bool value_bytes = false;             // the values are value bytes (value_text.h), not texts

    uint64_t rows() const { return dictionary_encoded ? indices.size() : handles.size(); }
};

// Reads column `column` (a schema index of the footer) of the whole file.
Result<ParquetColumnValues> read_parquet_column_values(std::string_view file, uint64_t column, std::string_view path);

// One column chunk (the column's part of one row group) read on its own, so that
// the chunks of a column can be read on several threads and dropped once used.
//
// A chunk reads as the whole-column reader reads it, with a dictionary of its own:
// its indices count from 0. Whatever the whole-column reader refuses in the chunk
// the chunk reader refuses too, though not always in the same words (the chunk
// does not see its neighbours' dictionaries); and limits that only the whole
// column can reach (its dictionary's length, its expanded bytes' offsets) are left
// to the caller. A caller that shows an error reads the column whole to word it.

// Where a compressed chunk's expanded bytes go when not into the chunk's own buffer:
// `capacity` bytes at `data`, whose first byte handles name as offset `base`.
// A chunk that expands to more than the window holds is refused. A chunk the full
// reader renders ignores the window: its text goes to the chunk's own buffer.
struct ExpandedWindow {
    char* data = nullptr;
    uint64_t capacity = 0;
    uint64_t base = 0;
};

// One worker's buffers, kept from chunk to chunk.
struct ChunkReadBuffers {
    // The last chunk read: its dictionary, its rows (indices into that dictionary
    // while dictionary_encoded, else handles) and, without a window, its expanded
    // pages. Handles name bytes in `values.expanded` when it is not empty,
    // else in the window or the file.
    ParquetColumnValues values;
    bool went_plain = false;  // a data page of the chunk was PLAIN
    bool rendered = false;    // the chunk was rendered by the full reader: its handles name `values.expanded`
    // Asked for: a chunk the full reader renders gets its values' value bytes
    // (value_text.h) where its column has them, not their texts.
    bool want_value_bytes = false;
    // Asked for: rows [row_from, row_to) of the chunk. Only its data pages that hold
    // any of them are read, those wholly before or past them passed over unread
    // (not with a window). The values then start at row `first_row` of the chunk.
    uint64_t row_from = 0;
    uint64_t row_to = UINT64_MAX;
    uint64_t first_row = 0;
    bool value_bytes = false;     // the chunk's values are value bytes (not when some values had none)
    uint64_t expanded_bytes = 0;  // what the chunk's compressed pages expanded to
    std::vector<uint8_t> levels;  // a page's definition levels: 1 where the row has a value
    std::vector<uint32_t> page_indices;
    std::vector<ValueHandle> page_values;
    DecodedColumn rendering;  // a chunk the full reader renders, before it moves to `values`
};

// Reads the chunk of column `column` in row group `group` of a footer already read
// from `file`; the codec is held to the first row group's.
Status read_parquet_column_chunk(std::string_view file, const ParquetFooter& footer, uint64_t column, uint64_t group,
                                 std::string_view path, ChunkReadBuffers& buffers,
                                 const ExpandedWindow* window = nullptr);

// Appends one handle per PLAIN BYTE_ARRAY value of `page`, whose first byte lies
// at `base` (in the file or in the expanded bytes).
Status decode_plain_byte_array_page(std::string_view page, uint64_t base, uint64_t count, std::vector<ValueHandle>& out,
                                    std::string_view path);

}  // namespace quorvex
