// CSV field scanning and eight-byte searches.
#include "input/csv_field.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/error.h"

namespace quorvex {

namespace {

// The set bits of a match mask, without relying on a popcount instruction.
inline uint64_t mask_bit_count(uint64_t x) {
    // Sums the set bits by the usual halving steps: pairs of bits, then nibbles, then bytes, and
    // the final multiply gathers the byte sums into the top byte. A word mask with matches at
    // bytes 0 and 5 (0x0000800000000080) yields 2.
    x = x - ((x >> 1) & 0x5555555555555555ull);
    x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return (x * 0x0101010101010101ull) >> 56;
}

// find_either_byte_counting a word at a time.
uint64_t find_either_byte_counting_by_words(const char* text, uint64_t from, uint64_t limit, char a, char b, char c,
                                            uint64_t& count) {
    const uint64_t pa = broadcast_byte(static_cast<unsigned char>(a));
    const uint64_t pb = broadcast_byte(static_cast<unsigned char>(b));
    const uint64_t pc = broadcast_byte(static_cast<unsigned char>(c));
    // Steps eight bytes at a time; the last step may cover fewer than eight, and it is loaded as a
    // partial word so nothing at or past `limit` is read.
    for (uint64_t i = from; i < limit; i += 8) {
        const uint64_t n = limit - i;
        const uint64_t w = n >= 8 ? load_word(text + i) : load_partial_word(text + i, n);
        // Drops the zero padding of a partial word, which would match when a, b or c is the zero
        // byte.
        const uint64_t in = first_bytes_mask(n);
        const uint64_t m = byte_match_mask2(w, pa, pb) & in;
        const uint64_t counted = byte_match_mask(w, pc) & in;
        if (m) {
            // m & (~m + 1) isolates the first match bit, and subtracting 1 keeps only the bits of
            // earlier bytes. So a `c` byte at the match position itself is not counted. Example:
            // match at byte 2 (bit 23), `c` at byte 0 (bit 7): the low mask is 0x7FFFFF, so count
            // grows by 1.
            count += mask_bit_count(counted & ((m & (~m + 1)) - 1));
            return i + first_match_index(m);
        }
        // No match in this word, so every `c` byte in its valid bytes counts before the search
        // goes on.
        count += mask_bit_count(counted);
    }
    return limit;
}

}  // namespace

#if defined(__SSE2__)

namespace {

// An unaligned 16-byte load: the caller must have 16 readable bytes at p.
inline __m128i load16(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
// Unlike the word masks, this mask has bit j for byte j, so std::countr_zero gives the byte index
// directly, with no shift by 3.
inline uint64_t match16(__m128i bytes, __m128i a) {
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, a)));
}
// One bit per byte of the 64 bytes at p equal to a or b.
inline uint64_t match64_either(const char* p, __m128i a, __m128i b) {
    // Bit 16k + j stands for byte p + 16k + j, and all 64 bytes at p are read.
    uint64_t m = 0;
    for (int k = 0; k < 4; ++k) {
        const __m128i v = load16(p + 16 * k);
        m |= static_cast<uint64_t>(
                 static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, a), _mm_cmpeq_epi8(v, b)))))
             << (16 * k);
    }
    return m;
}

}  // namespace

uint64_t find_byte(const char* text, uint64_t from, uint64_t limit, char a) {
    const __m128i pa = _mm_set1_epi8(a);
    uint64_t i = from;
    // Two 16-byte blocks per step, then single blocks. Fewer than 16 bytes are left to the word
    // search, which never reads past `limit`.
    for (; i + 32 <= limit; i += 32) {
        const uint64_t m = match16(load16(text + i), pa) | match16(load16(text + i + 16), pa) << 16;
        if (m) return i + static_cast<uint64_t>(std::countr_zero(m));
    }
    for (; i + 16 <= limit; i += 16) {
        const uint64_t m = match16(load16(text + i), pa);
        if (m) return i + static_cast<uint64_t>(std::countr_zero(m));
    }
    // The tail uses the word-mask form, where matches sit on bit 7 of each byte.
    const uint64_t pw = broadcast_byte(static_cast<unsigned char>(a));
    return find_by_word_mask(text, i, limit, [=](uint64_t w) { return byte_match_mask(w, pw); });
}

uint64_t find_either_byte(const char* text, uint64_t from, uint64_t limit, char a, char b) {
    const __m128i pa = _mm_set1_epi8(a), pb = _mm_set1_epi8(b);
    uint64_t i = from;
    for (; i + 32 <= limit; i += 32) {
        const __m128i v0 = load16(text + i), v1 = load16(text + i + 16);
        // Bytes 16 to 31 move to bits 16 to 31, so the lowest set bit is the earliest match across
        // both blocks.
        const uint64_t m = (match16(v0, pa) | match16(v0, pb)) | (match16(v1, pa) | match16(v1, pb)) << 16;
        if (m) return i + static_cast<uint64_t>(std::countr_zero(m));
    }
    for (; i + 16 <= limit; i += 16) {
        const __m128i v = load16(text + i);
        const uint64_t m = match16(v, pa) | match16(v, pb);
        if (m) return i + static_cast<uint64_t>(std::countr_zero(m));
    }
    const uint64_t wa = broadcast_byte(static_cast<unsigned char>(a)),
                   wb = broadcast_byte(static_cast<unsigned char>(b));
    return find_by_word_mask(text, i, limit, [=](uint64_t w) { return byte_match_mask2(w, wa, wb); });
}

uint64_t common_prefix_length(const char* a, const char* b, uint64_t n) {
    uint64_t i = 0;
    for (; i + 16 <= n; i += 16) {
        // 0xFFFF means all 16 bytes are equal. Otherwise the lowest zero bit of `same`, the lowest
        // set bit of ~same, is the first differing byte.
        const uint32_t same = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(load16(a + i), load16(b + i))));
        if (same != 0xFFFF) return i + static_cast<uint64_t>(std::countr_zero(~same));
    }
    while (i < n && a[i] == b[i]) ++i;
    return i;
}

uint64_t find_bare_json_value_end(const char* text, uint64_t from, uint64_t limit) {
    const __m128i comma = _mm_set1_epi8(','), brace = _mm_set1_epi8('}'), space = _mm_set1_epi8(' '),
                  tab = _mm_set1_epi8('\t'), lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
    uint64_t i = from;
    // Compares each 16-byte block against all six end bytes at once. The bytewise loop below
    // covers the last fewer than 16.
    for (; i + 16 <= limit; i += 16) {
        const __m128i v = load16(text + i);
        const __m128i any = _mm_or_si128(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, comma), _mm_cmpeq_epi8(v, brace)),
                                                      _mm_or_si128(_mm_cmpeq_epi8(v, space), _mm_cmpeq_epi8(v, tab))),
                                         _mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr)));
        const uint32_t m = static_cast<uint32_t>(_mm_movemask_epi8(any));
        if (m) return i + static_cast<uint64_t>(std::countr_zero(m));
    }
    for (; i < limit; ++i) {
        const char c = text[i];
        if (c == ',' || c == '}' || c == ' ' || c == '\t' || c == '\n' || c == '\r') return i;
    }
    return limit;
}

uint64_t count_byte(const char* text, uint64_t from, uint64_t limit, char c) {
    const __m128i pc = _mm_set1_epi8(c);
    uint64_t count = 0, i = from;
    // Passing `pc` twice turns the either-of-two match into a single-byte count, 64 bytes per
    // step.
    for (; i + 64 <= limit; i += 64) count += static_cast<uint64_t>(std::popcount(match64_either(text + i, pc, pc)));
    const uint64_t pw = broadcast_byte(static_cast<unsigned char>(c));
    for (; i + 8 <= limit; i += 8)
        count += static_cast<uint64_t>(std::popcount(byte_match_mask(load_word(text + i), pw)));
    // Fewer than eight bytes remain. They are read as a partial word and masked to n bytes, so
    // padding never counts, even when `c` is zero.
    if (i < limit) {
        uint64_t n = limit - i;
        count += static_cast<uint64_t>(
            std::popcount(byte_match_mask(load_partial_word(text + i, n), pw) & first_bytes_mask(n)));
    }
    return count;
}

uint64_t find_either_byte_counting(const char* text, uint64_t from, uint64_t limit, char a, char b, char c,
                                   uint64_t& count) {
    const __m128i pa = _mm_set1_epi8(a), pb = _mm_set1_epi8(b), pc = _mm_set1_epi8(c);
    uint64_t i = from;
    // Counts `c` per 16-byte block until the first block holding a or b. The remainder, under 16
    // bytes, goes to the word version with the same running `count`.
    for (; i + 16 <= limit; i += 16) {
        const __m128i v = load16(text + i);
        const uint64_t m = match16(v, pa) | match16(v, pb);
        const uint64_t counted = match16(v, pc);
        if (m) {
            count += mask_bit_count(counted & ((m & (~m + 1)) - 1));
            return i + static_cast<uint64_t>(std::countr_zero(m));
        }
        count += mask_bit_count(counted);
    }
    return find_either_byte_counting_by_words(text, i, limit, a, b, c, count);
}

uint64_t either_byte_block_mask(const char* text, uint64_t base, uint64_t limit, char a, char b) {
    const __m128i pd = _mm_set1_epi8(a), plf = _mm_set1_epi8(b);
    // Holds the zero-padded copy when the block runs past `limit`. It must outlive the match
    // below, since readable_block may return it.
    alignas(16) char tail[kTerminatorBlock];
    uint64_t n;
    const uint64_t m = match64_either(readable_block(text, base, limit, tail, n), pd, plf);
    // With 64 text bytes the whole mask is kept, and 1ull << 64 is never formed. Otherwise only
    // bits below n stay: base 100 and limit 110 give n = 10 and a mask of 0x3FF.
    return n == kTerminatorBlock ? m : m & ((1ull << n) - 1);
}

#else

uint64_t common_prefix_length(const char* a, const char* b, uint64_t n) {
    uint64_t i = 0;
    while (i < n && a[i] == b[i]) ++i;
    return i;
}

uint64_t find_bare_json_value_end(const char* text, uint64_t from, uint64_t limit) {
    for (uint64_t i = from; i < limit; ++i) {
        const char c = text[i];
        if (c == ',' || c == '}' || c == ' ' || c == '\t' || c == '\n' || c == '\r') return i;
    }
    return limit;
}

uint64_t find_byte(const char* text, uint64_t from, uint64_t limit, char a) {
    const uint64_t pa = broadcast_byte(static_cast<unsigned char>(a));
    uint64_t i = from;
    for (; i + 16 <= limit; i += 16) {
        uint64_t m0 = byte_match_mask(load_word(text + i), pa);
        uint64_t m1 = byte_match_mask(load_word(text + i + 8), pa);
        // Bytes in the first word come earlier, so m0 is checked before m1.
        if (m0 | m1) return m0 ? i + first_match_index(m0) : i + 8 + first_match_index(m1);
    }
    return find_by_word_mask(text, i, limit, [=](uint64_t w) { return byte_match_mask(w, pa); });
}

uint64_t find_either_byte(const char* text, uint64_t from, uint64_t limit, char a, char b) {
    const uint64_t pa = broadcast_byte(static_cast<unsigned char>(a));
    const uint64_t pb = broadcast_byte(static_cast<unsigned char>(b));
    uint64_t i = from;
    for (; i + 16 <= limit; i += 16) {
        uint64_t m0 = byte_match_mask2(load_word(text + i), pa, pb);
        uint64_t m1 = byte_match_mask2(load_word(text + i + 8), pa, pb);
        if (m0 | m1) return m0 ? i + first_match_index(m0) : i + 8 + first_match_index(m1);
    }
    return find_by_word_mask(text, i, limit, [=](uint64_t w) { return byte_match_mask2(w, pa, pb); });
}

uint64_t count_byte(const char* text, uint64_t from, uint64_t limit, char c) {
    const uint64_t pc = broadcast_byte(static_cast<unsigned char>(c));
    uint64_t count = 0, i = from;
    for (; i + 8 <= limit; i += 8)
        count += static_cast<uint64_t>(std::popcount(byte_match_mask(load_word(text + i), pc)));
    if (i < limit) {
        uint64_t n = limit - i;
        count += static_cast<uint64_t>(
            std::popcount(byte_match_mask(load_partial_word(text + i, n), pc) & first_bytes_mask(n)));
    }
    return count;
}

uint64_t find_either_byte_counting(const char* text, uint64_t from, uint64_t limit, char a, char b, char c,
                                   uint64_t& count) {
    return find_either_byte_counting_by_words(text, from, limit, a, b, c, count);
}

uint64_t either_byte_block_mask(const char* text, uint64_t base, uint64_t limit, char a, char b) {
    // Scans at most 64 bytes, stopping early at `limit`. Bit i - base marks byte i, the same
    // layout as the SSE version.
    const uint64_t end = std::min(limit, base + kTerminatorBlock);
    uint64_t mask = 0;
    for (uint64_t i = base; i < end; ++i)
        if (text[i] == a || text[i] == b) mask |= 1ull << (i - base);
    return mask;
}

#endif

uint64_t find_closing_quote(const char* text, uint64_t open, uint64_t limit, bool& saw_pair) {
    // The search starts after the opening quote. `saw_pair` is only ever set to true here, so the
    // caller must start it as false.
    uint64_t i = open + 1;
    for (;;) {
        uint64_t q = find_byte(text, i, limit, '"');
        if (q >= limit) return limit;
        // A quote followed by another quote is content, and both are stepped over. A quote at
        // limit - 1 has no next byte and closes the field. Example: for "a""b", with the opening
        // quote at 0, the pair at 2 and 3 is skipped and the quote at 5 is returned.
        if (q + 1 < limit && text[q + 1] == '"') {
            saw_pair = true;
            i = q + 2;
            continue;
        }
        return q;
    }
}

CsvField scan_csv_field(const char* text, uint64_t p, uint64_t limit, char delimiter) {
    CsvField f;
    if (p < limit && text[p] == '"') {
        bool pair = false;
        uint64_t close = find_closing_quote(text, p, limit, pair);
        f.start = p + 1;
        if (close < limit) {
            f.length = close - f.start;
            // Searches from after the closing quote, so any bytes between it and the delimiter or
            // LF are not content.
            f.terminator = find_either_byte(text, close + 1, limit, delimiter, '\n');
        } else {
            // Unterminated: the content stops one byte short of the limit, and an
            // opening quote that is the last byte leaves an empty field.
            uint64_t end = limit - 1;
            // Here p < limit, so limit - 1 does not underflow. For the text "abcd (five bytes) the
            // field has start 1 and length 3. A lone opening quote at the last byte gives length
            // 0.
            f.length = end > f.start ? end - f.start : 0;
            f.terminator = limit;
        }
        f.escaped = pair;
        return f;
    }
    f.start = p;
    f.terminator = find_either_byte(text, p, limit, delimiter, '\n');
    f.length = f.terminator - p;
    // One CR before any terminator is removed, and a CR just before `limit` is removed as well.
    // For the text ab\r\n, length goes from 3 to 2.
    if (f.length > 0 && text[f.terminator - 1] == '\r') --f.length;
    return f;
}

namespace {

// skip_csv_row_rest, counting the fields into `*fields` when it is given.
template <bool Count>
uint64_t skip_row_rest(const char* text, uint64_t field_start, uint64_t limit, char delimiter, uint64_t* fields) {
    // When the delimiter is the quote or LF, the fast search below cannot tell the roles apart, so
    // each field is scanned with the full grammar.
    if (delimiter == '"' || delimiter == '\n') {
        // Degenerate delimiters: walk the fields one by one.
        uint64_t p = field_start;
        for (;;) {
            CsvField f = scan_csv_field(text, p, limit, delimiter);
            if constexpr (Count) ++*fields;
            if (f.terminator >= limit) return limit;
            // f.terminator < limit here, so the byte is readable. An LF ends the row, and a
            // delimiter starts the next field.
            if (text[f.terminator] == '\n') return f.terminator + 1;
            p = f.terminator + 1;
        }
    }
    // Only LF and quotes matter: a quote opens a quoted section when it starts a
    // field (at the first field or right after a delimiter) and is ordinary text
    // anywhere else. Delimiters inside quoted sections are stepped over with them.
    if constexpr (Count) ++*fields;
    uint64_t i = field_start;
    for (;;) {
        uint64_t q;
        if constexpr (Count)
            q = find_either_byte_counting(text, i, limit, '\n', '"', delimiter, *fields);
        else
            q = find_either_byte(text, i, limit, '\n', '"');
        if (q >= limit) return limit;
        if (text[q] == '\n') return q + 1;
        // A quote opens a quoted section only at a field start. The first test comes first because
        // the byte before field_start need not be a delimiter and may lie before the text.
        if (q == field_start || text[q - 1] == delimiter) {
            bool pair = false;
            // Delimiters and LFs inside the quoted section are stepped over uncounted, since the
            // search resumes after the closing quote.
            uint64_t close = find_closing_quote(text, q, limit, pair);
            if (close >= limit) return limit;
            i = close + 1;
        } else {
            // A quote inside an unquoted field is ordinary text.
            i = q + 1;
        }
    }
}

}  // namespace

uint64_t skip_csv_row_rest(const char* text, uint64_t field_start, uint64_t limit, char delimiter) {
    return skip_row_rest<false>(text, field_start, limit, delimiter, nullptr);
}

uint64_t skip_csv_row_rest_counting(const char* text, uint64_t field_start, uint64_t limit, char delimiter,
                                    uint64_t& fields) {
    return skip_row_rest<true>(text, field_start, limit, delimiter, &fields);
}

uint64_t EitherByteCursor::next_at_or_after(uint64_t pos) {
    if (pos >= limit) return limit;
    uint64_t base;
    // The cache holds only after a block scan, which sets next_scan to mask_base + 64, and only
    // when pos lies in that block.
    if (next_scan == mask_base + kTerminatorBlock && pos >= mask_base && pos < next_scan) {
        // Clears the matches before pos, where pos - mask_base < 64. Example: mask_base 128 with
        // bits 3 and 40 cached and pos 140 leave bit 40, so 168 is returned.
        const uint64_t m = cached_mask & (~0ull << (pos - mask_base));
        if (m) return mask_base + static_cast<uint64_t>(std::countr_zero(m));
        base = next_scan;
    } else {
        // Outside the cached block, scanning restarts at pos itself, so blocks are not aligned to
        // multiples of 64.
        base = pos;
    }
    // Each scanned block replaces the cache, so the next call near the returned offset reuses its
    // mask.
    for (; base < limit; base += kTerminatorBlock) {
        const uint64_t m = either_byte_block_mask(text, base, limit, first, second);
        mask_base = base;
        next_scan = base + kTerminatorBlock;
        cached_mask = m;
        if (m) return base + static_cast<uint64_t>(std::countr_zero(m));
    }
    return limit;
}

SkipResult skip_csv_fields(TerminatorCursor& cursor, const char* text, uint64_t text_length, uint64_t offset,
                           uint64_t limit, char delimiter, uint64_t count, bool lf_ends_last) {
    check_invariant(
        cursor.text == text && cursor.delimiter == delimiter && cursor.limit <= text_length && limit <= cursor.limit,
        "a terminator cursor used on another text");
    // With zero fields nothing is read, and the offset comes back as a success.
    if (count == 0) return {true, offset};
    uint64_t p = offset;
    for (uint64_t f = 0; f < count; ++f) {
        uint64_t from = p;
        // For a quoted field the terminator is looked for only after its closing quote, so
        // delimiters and LFs inside quotes are ignored. An unclosed quote fails at `limit`.
        if (p < limit && text[p] == '"') {
            bool pair = false;
            uint64_t close = find_closing_quote(text, p, limit, pair);
            if (close >= limit) return {false, limit};
            from = close + 1;
        }
        uint64_t t = cursor.next_at_or_after(from);
        // The cursor may run to its own limit, past `limit`, and such a terminator fails at its
        // own offset.
        if (t >= limit) return {false, t};
        bool last = f + 1 == count;
        // Only the delimiter ends a field, or an LF ending the last field when lf_ends_last is
        // set. An LF on an earlier field fails at that LF.
        if (text[t] == delimiter) {
            // ok
        } else if (text[t] == '\n' && last && lf_ends_last) {
            // ok
        } else {
            return {false, t};
        }
        // The next field starts right after its terminator, and after the last field this is the
        // offset returned.
        p = t + 1;
    }
    return {true, p};
}

}  // namespace quorvex
