// The rows of a decoded (laid-out) side: each row's cells one after another in
// one text, every cell a header byte and its bytes, so that a row is read back
// from where it starts without any per-cell array beside the text:
//
//     h < 0xF8      the cell's h bytes follow
//     0xF8          a three-byte little-endian length follows, then the bytes
//     0xF9          a four-byte little-endian distance d follows: the cell is the
//                   same as the inline cell whose header lies d bytes before this
//                   header (a value repeated from an earlier row of the same piece)
//     0xFA          a field too large for a handle (no bytes)
//     0xFB          null (no bytes)
//
// A side's text is made of pieces that lie one after another with zero bytes
// between them; a reference never leaves its piece. Rows are found by their
// first byte (the key index's offsets); `checkpoints` name the first byte of
// every kCheckpointRows-th row of each piece and of each piece's first row, so
// that any row can be found by walking from the checkpoint before it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "input/slab.h"

namespace quorvex {

inline constexpr uint8_t kCellLongLength = 0xF8;
inline constexpr uint8_t kCellReference = 0xF9;
inline constexpr uint8_t kCellOversized = 0xFA;
inline constexpr uint8_t kCellNull = 0xFB;
inline constexpr uint64_t kCellShortLimit = 0xF8;  // inline lengths below this take one header byte
// Values at least this long that a piece repeats are written as references. A
// reference saves memory but costs a read elsewhere when the row is read, and a
// row holding one cannot be matched to another by its bytes alone: short values
// are always written in place.
inline constexpr uint64_t kCellReferenceBytes = 24;
inline constexpr uint64_t kMaxCellReferenceDistance = 0xFFFFFFFFull;
// A checkpoint at least every this many rows of a piece.
inline constexpr uint64_t kCheckpointRows = 256;

// Where a row starts: row number and the offset of its first byte.
struct RowCheckpoint {
    uint64_t row = 0;
    uint64_t offset = 0;
};

// The header and bytes an inline cell of `length` bytes takes.
inline constexpr uint64_t inline_cell_bytes(uint64_t length) {
    return length < kCellShortLimit ? 1 + length : 4 + length;
}

// Writes the header of an inline cell of `length` bytes (at most kMaxFieldLength)
// and returns where its bytes go.
inline char* write_inline_cell_header(char* at, uint64_t length) {
    if (length < kCellShortLimit) {
        *at = static_cast<char>(length);
        return at + 1;
    }
    at[0] = static_cast<char>(kCellLongLength);
    at[1] = static_cast<char>(length & 0xFF);
    at[2] = static_cast<char>((length >> 8) & 0xFF);
    at[3] = static_cast<char>((length >> 16) & 0xFF);
    return at + 4;
}

inline char* write_cell_reference(char* at, uint64_t distance) {
    at[0] = static_cast<char>(kCellReference);
    const uint32_t d = static_cast<uint32_t>(distance);
    std::memcpy(at + 1, &d, 4);
    return at + 5;
}

// The value length of the long cell whose header is at `at` (three bytes after it).
inline uint64_t long_cell_length(const unsigned char* text, uint64_t at) {
    return text[at + 1] | (uint64_t{text[at + 2]} << 8) | (uint64_t{text[at + 3]} << 16);
}

// The bytes of the cell whose header is at `at`, its header included.
inline uint64_t laid_out_cell_size(const unsigned char* text, uint64_t at) {
    const unsigned h = text[at];
    if (h < kCellShortLimit) return 1 + h;
    if (h == kCellLongLength) return 4 + long_cell_length(text, at);
    if (h == kCellReference) return 5;
    return 1;
}

// The handle of the inline cell whose header is at `at`.
inline FieldHandle read_inline_cell(const unsigned char* text, uint64_t at) {
    const unsigned h = text[at];
    if (h < kCellShortLimit) return pack_field_handle(at + 1, h, false);
    return pack_field_handle(at + 4, long_cell_length(text, at), false);
}

// Reads the `width` cells of the row whose first byte is at `at` into out[0..width)
// and returns the offset after the row.
inline uint64_t read_laid_out_row(const char* text, uint64_t at, uint64_t width, FieldHandle* out) {
    const auto* t = reinterpret_cast<const unsigned char*>(text);
    for (uint64_t c = 0; c < width; ++c) {
        const unsigned h = t[at];
        if (h < kCellShortLimit) {
            out[c] = pack_field_handle(at + 1, h, false);
            at += 1 + h;
        } else if (h == kCellLongLength) {
            const uint64_t length = long_cell_length(t, at);
            out[c] = pack_field_handle(at + 4, length, false);
            at += 4 + length;
        } else if (h == kCellReference) {
            uint32_t distance;
            std::memcpy(&distance, t + at + 1, 4);
            out[c] = read_inline_cell(t, at - distance);
            at += 5;
        } else {
            out[c] = h == kCellOversized ? kOversizedHandle : kNullHandle;
            at += 1;
        }
    }
    return at;
}

// The offset after the row whose first byte is at `at` (its cells are not read).
inline uint64_t skip_laid_out_row(const char* text, uint64_t at, uint64_t width) {
    const auto* t = reinterpret_cast<const unsigned char*>(text);
    for (uint64_t c = 0; c < width; ++c) at += laid_out_cell_size(t, at);
    return at;
}

// The offset after the `count` cells starting at `at`, their values unread;
// `oversized` is set when one of them is a field too large for a handle.
inline uint64_t skip_laid_out_cells(const char* text, uint64_t at, uint64_t count, bool& oversized) {
    const auto* t = reinterpret_cast<const unsigned char*>(text);
    for (uint64_t c = 0; c < count; ++c) {
        oversized |= t[at] == kCellOversized;
        at += laid_out_cell_size(t, at);
    }
    return at;
}

// The offset after the `width` cells starting at `at`, or nullopt when one of
// them is a reference to an earlier row (whose bytes name a place, not a value).
inline std::optional<uint64_t> laid_out_row_end_without_references(const char* text, uint64_t at, uint64_t width) {
    const auto* t = reinterpret_cast<const unsigned char*>(text);
    for (uint64_t c = 0; c < width; ++c) {
        if (t[at] == kCellReference) return std::nullopt;
        at += laid_out_cell_size(t, at);
    }
    return at;
}

// The first byte of row `row`, walking from the last checkpoint at or before it.
inline uint64_t laid_out_row_start(const char* text, std::span<const RowCheckpoint> checkpoints, uint64_t width,
                                   uint64_t row) {
    auto after = std::upper_bound(checkpoints.begin(), checkpoints.end(), row,
                                  [](uint64_t r, const RowCheckpoint& c) { return r < c.row; });
    check_invariant(after != checkpoints.begin(), "a laid-out row before the first checkpoint");
    const RowCheckpoint& from = *(after - 1);
    uint64_t at = from.offset;
    for (uint64_t r = from.row; r < row; ++r) at = skip_laid_out_row(text, at, width);
    return at;
}

// Lays out rows given as handles into `text` (rows × width, row-major; null and
// oversized handles are kept as such) as one piece of encoded rows starting at
// offset 0. Used where a side is not decoded piece by piece.
struct EncodedRows {
    std::string text;
    std::vector<RowCheckpoint> checkpoints;
};
Result<EncodedRows> encode_rows_from_handles(std::span<const FieldHandle> handles, std::string_view text, uint64_t rows,
                                             uint64_t width);

// Every row's cells, row-major (rows × width handles into `text`).
std::vector<FieldHandle> read_all_laid_out_rows(std::string_view text, std::span<const RowCheckpoint> checkpoints,
                                                uint64_t rows, uint64_t width);

}  // namespace quorvex
