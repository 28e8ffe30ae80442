// CSV field scanning and the eight-bytes-at-a-time byte searches under it.
//
// Every search here takes a text, a start offset and a limit, reads only bytes
// below the limit, and returns the offset of the first matching byte at or after
// the start, or the limit when there is none. Matches are exact: the word tricks
// used never report a byte that does not match (the classic "has zero byte"
// shortcut can flag the byte after a real match; the form used here cannot).
//
// CSV grammar (header and data rows alike):
//  - A field that begins with a double quote is quoted. Its content runs to the
//    first double quote that is not followed by another; a doubled quote is part
//    of the content, and so are line feeds and delimiters. Without a closing quote
//    before the limit the content ends one byte before the limit (never before it
//    starts). A quoted field's handle is flagged when its content holds a quote.
//    Bytes between the closing quote and the next delimiter or LF are dropped.
//  - Any other field is unquoted and runs to the next delimiter or LF (or the
//    limit); a double quote inside it is an ordinary byte. One trailing CR is
//    removed from a non-empty unquoted field.
//  - A row ends at its first LF outside a quoted field. Row ends are fixed by this
//    grammar alone, never by which columns a caller wants.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "input/slab.h"

namespace quorvex {

// ---------------------------------------------------------------------------
// Word tricks (little-endian: byte i of the text is bits 8i..8i+7 of the word).

inline constexpr uint64_t kLowSevenBits = 0x7F7F7F7F7F7F7F7Full;
inline constexpr uint64_t kHighBits = 0x8080808080808080ull;

inline constexpr uint64_t broadcast_byte(unsigned char c) { return 0x0101010101010101ull * c; }

// Bit 7 of each byte that is zero in `t`, exactly (no borrow between bytes).
inline constexpr uint64_t zero_byte_mask(uint64_t t) {
    return ~(((t & kLowSevenBits) + kLowSevenBits) | t | kLowSevenBits);
}
// Bit 7 of each byte of `w` equal to the byte broadcast in `pattern`.
inline constexpr uint64_t byte_match_mask(uint64_t w, uint64_t pattern) { return zero_byte_mask(w ^ pattern); }
// Bit 7 of each byte of `w` equal to either pattern.
inline constexpr uint64_t byte_match_mask2(uint64_t w, uint64_t p1, uint64_t p2) {
    uint64_t t1 = w ^ p1, t2 = w ^ p2;
    return ~((((t1 & kLowSevenBits) + kLowSevenBits) | t1) & (((t2 & kLowSevenBits) + kLowSevenBits) | t2)) & kHighBits;
}

inline uint64_t load_word(const char* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}
// The bytes from p up to p + n (n < 8) in the low bytes of a word, the rest zero.
inline uint64_t load_partial_word(const char* p, uint64_t n) {
    uint64_t w = 0;
    std::memcpy(&w, p, static_cast<size_t>(n));
    return w;
}
// Bit 7 of each of the first n bytes (n <= 8).
inline constexpr uint64_t first_bytes_mask(uint64_t n) {
    return n >= 8 ? kHighBits : kHighBits & ((1ull << (8 * n)) - 1);
}
inline uint64_t first_match_index(uint64_t mask) { return static_cast<uint64_t>(std::countr_zero(mask)) >> 3; }

// The first byte at or after `from`, before `limit`, whose bit 7 `mask(word)` sets,
// reading a word at a time (the last few bytes as a partial word: nothing past
// `limit` is read, and its zero padding never matches).
template <class Mask>
inline uint64_t find_by_word_mask(const char* text, uint64_t from, uint64_t limit, Mask mask) {
    uint64_t i = from;
    for (; i + 8 <= limit; i += 8) {
        const uint64_t m = mask(load_word(text + i));
        if (m) return i + first_match_index(m);
    }
    if (i < limit) {
        const uint64_t n = limit - i;
        const uint64_t m = mask(load_partial_word(text + i, n)) & first_bytes_mask(n);
        if (m) return i + first_match_index(m);
    }
    return limit;
}

// First byte equal to `a` (or to `a` or `b`), at or after `from`, before `limit`.
uint64_t find_byte(const char* text, uint64_t from, uint64_t limit, char a);
uint64_t find_either_byte(const char* text, uint64_t from, uint64_t limit, char a, char b);
// First TAB, LF, CR, space, ',' or '}' (the end of a bare JSON value inside an
// object) at or after `from`, before `limit`.
uint64_t find_bare_json_value_end(const char* text, uint64_t from, uint64_t limit);
// The number of leading bytes that a[0, n) and b[0, n) have in common.
uint64_t common_prefix_length(const char* a, const char* b, uint64_t n);
// Number of bytes equal to `c` in text[from, limit).
uint64_t count_byte(const char* text, uint64_t from, uint64_t limit, char c);
// find_either_byte that also adds to `count` the bytes equal to `c` it passes
// before the match (a row's delimiters, counted on the search for its end).
uint64_t find_either_byte_counting(const char* text, uint64_t from, uint64_t limit, char a, char b, char c,
                                   uint64_t& count);

// ---------------------------------------------------------------------------
// CSV fields.

// One scanned field: its content and its terminator.
struct CsvField {
    uint64_t start = 0;       // first content byte
    uint64_t length = 0;      // content length
    bool escaped = false;     // quoted and holding a doubled quote
    uint64_t terminator = 0;  // offset of the delimiter or LF that ends it, or the limit
};

// The field that starts at `p` (p <= limit).
CsvField scan_csv_field(const char* text, uint64_t p, uint64_t limit, char delimiter);
inline FieldHandle csv_field_handle(const CsvField& f) { return pack_field_handle(f.start, f.length, f.escaped); }

// The end of a quoted field's content: the offset of its closing quote, or the
// limit when it has none. `open` is the offset of the opening quote. Sets
// `saw_pair` when a doubled quote was crossed.
uint64_t find_closing_quote(const char* text, uint64_t open, uint64_t limit, bool& saw_pair);

// Steps over the rest of a row from the start of a field: returns the offset
// after the row's LF, or the limit. Follows the field grammar exactly (a quote
// opens a quoted section only at the start of a field), so the row ends where a
// field-by-field scan would end it.
uint64_t skip_csv_row_rest(const char* text, uint64_t field_start, uint64_t limit, char delimiter);
// The same, also adding to `fields` the fields stepped over (the one at
// `field_start` and each one after a delimiter outside quoted sections).
uint64_t skip_csv_row_rest_counting(const char* text, uint64_t field_start, uint64_t limit, char delimiter,
                                    uint64_t& fields);

// ---------------------------------------------------------------------------
// Terminator cursor: hands out the offsets of delimiter and LF bytes in
// increasing order, caching the matches of the 64-byte block it last scanned, so
// that successive short fields cost one block scan between them. Belongs to one
// caller.
inline constexpr uint64_t kTerminatorBlock = 64;

// The 64-byte block of text at `base` (base < limit), readable whole: the text
// itself when the block lies before the limit, else its bytes up to the limit
// copied into `tail` and zero-padded, so that nothing at or past the limit is
// read. `n` is how many of its bytes are the text's.
inline const char* readable_block(const char* text, uint64_t base, uint64_t limit, char (&tail)[kTerminatorBlock],
                                  uint64_t& n) {
    n = limit - base < kTerminatorBlock ? limit - base : kTerminatorBlock;
    if (n == kTerminatorBlock) return text + base;
    std::memset(tail, 0, sizeof tail);
    std::memcpy(tail, text + base, static_cast<size_t>(n));
    return tail;
}

// One bit per byte of text[base, min(base + 64, limit)) equal to a or b (bit j
// for byte base + j); reads nothing at or past the limit.
uint64_t either_byte_block_mask(const char* text, uint64_t base, uint64_t limit, char a, char b);
// The same for the delimiter and LF.
inline uint64_t terminator_block_mask(const char* text, uint64_t base, uint64_t limit, char delimiter) {
    return either_byte_block_mask(text, base, limit, delimiter, '\n');
}

// Hands out the offsets of two kinds of bytes in increasing order from one block
// scan: a later request inside the cached block costs a few bit operations.
struct EitherByteCursor {
    const char* text = nullptr;
    uint64_t limit = 0;
    uint64_t mask_base = 0;    // offset of the cached block
    uint64_t cached_mask = 0;  // its matches (bit j for byte mask_base + j)
    uint64_t next_scan = 0;    // where the next block starts
    char first = 0;
    char second = 0;

    EitherByteCursor() = default;
    EitherByteCursor(const char* t, uint64_t lim, char a, char b, uint64_t from)
        : text(t), limit(lim), next_scan(from), first(a), second(b) {}

    // The first byte equal to either at or after `pos`, or the limit.
    uint64_t next_at_or_after(uint64_t pos);
};

// The delimiters and LFs of a CSV text.
struct TerminatorCursor : EitherByteCursor {
    char delimiter = ',';

    TerminatorCursor() = default;
    TerminatorCursor(const char* t, uint64_t lim, char delim, uint64_t row_start)
        : EitherByteCursor(t, lim, delim, '\n', row_start), delimiter(delim) {}
};

struct SkipResult {
    bool ok = false;
    uint64_t offset = 0;  // success: after the last terminator; failure: where it failed
};

// Steps over `count` fields from `offset`, each ending at the delimiter, the last
// one also at LF when `lf_ends_last`. A terminator at or past `limit`, or an LF
// that ends any other field, is a failure at that offset. The cursor must have
// been made over this text with this delimiter; limit <= its limit.
SkipResult skip_csv_fields(TerminatorCursor& cursor, const char* text, uint64_t text_length, uint64_t offset,
                           uint64_t limit, char delimiter, uint64_t count, bool lf_ends_last);

}  // namespace quorvex
