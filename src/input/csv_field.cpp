// CSV field scanning and eight-byte searches.
#include "input/csv_field.h"

#include "base/error.h"

namespace quorvex {

namespace {

// Bit 7 of every byte at index k or above inside a word.
inline uint64_t bytes_from_mask(uint64_t k) { return k >= 8 ? 0 : (kHighBits & (~0ull << (8 * k))); }

}  // namespace

uint64_t find_byte(const char* text, uint64_t from, uint64_t limit, char a) {
    const uint64_t pa = broadcast_byte(static_cast<unsigned char>(a));
    uint64_t i = from;
    for (; i + 16 <= limit; i += 16) {
        uint64_t m0 = byte_match_mask(load_word(text + i), pa);
        uint64_t m1 = byte_match_mask(load_word(text + i + 8), pa);
        if (m0 | m1) return m0 ? i + first_match_index(m0) : i + 8 + first_match_index(m1);
    }
    for (; i + 8 <= limit; i += 8) {
        uint64_t m = byte_match_mask(load_word(text + i), pa);
        if (m) return i + first_match_index(m);
    }
    if (i < limit) {
        uint64_t n = limit - i;
        uint64_t m = byte_match_mask(load_partial_word(text + i, n), pa) & first_bytes_mask(n);
        if (m) return i + first_match_index(m);
    }
    return limit;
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
    for (; i + 8 <= limit; i += 8) {
        uint64_t m = byte_match_mask2(load_word(text + i), pa, pb);
        if (m) return i + first_match_index(m);
    }
    if (i < limit) {
        uint64_t n = limit - i;
        uint64_t m = byte_match_mask2(load_partial_word(text + i, n), pa, pb) & first_bytes_mask(n);
        if (m) return i + first_match_index(m);
    }
    return limit;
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

uint64_t find_closing_quote(const char* text, uint64_t open, uint64_t limit, bool& saw_pair) {
    uint64_t i = open + 1;
    for (;;) {
        uint64_t q = find_byte(text, i, limit, '"');
        if (q >= limit) return limit;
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
            f.terminator = find_either_byte(text, close + 1, limit, delimiter, '\n');
        } else {
            // Unterminated: the content stops one byte short of the limit, and an
            // opening quote that is the last byte leaves an empty field.
            uint64_t end = limit - 1;
            f.length = end > f.start ? end - f.start : 0;
            f.terminator = limit;
        }
        f.escaped = pair;
        return f;
    }
    f.start = p;
    f.terminator = find_either_byte(text, p, limit, delimiter, '\n');
    f.length = f.terminator - p;
    if (f.length > 0 && text[f.terminator - 1] == '\r') --f.length;
    return f;
}

uint64_t skip_csv_row_rest(const char* text, uint64_t field_start, uint64_t limit, char delimiter) {
    if (delimiter == '"' || delimiter == '\n') {
        // Degenerate delimiters: walk the fields one by one.
        uint64_t p = field_start;
        for (;;) {
            CsvField f = scan_csv_field(text, p, limit, delimiter);
            if (f.terminator >= limit) return limit;
            if (text[f.terminator] == '\n') return f.terminator + 1;
            p = f.terminator + 1;
        }
    }
    // Only LF and quotes matter: a quote opens a quoted section when it starts a
    // field (at the first field or right after a delimiter) and is ordinary text
    // anywhere else. Delimiters inside quoted sections are stepped over with them.
    uint64_t i = field_start;
    for (;;) {
        uint64_t q = find_either_byte(text, i, limit, '\n', '"');
        if (q >= limit) return limit;
        if (text[q] == '\n') return q + 1;
        if (q == field_start || text[q - 1] == delimiter) {
            bool pair = false;
            uint64_t close = find_closing_quote(text, q, limit, pair);
            if (close >= limit) return limit;
            i = close + 1;
        } else {
            i = q + 1;
        }
    }
}

uint64_t TerminatorCursor::next_at_or_after(uint64_t pos) {
    if (pos >= limit) return limit;
    uint64_t base;
    if (next_scan == mask_base + 8 && pos >= mask_base && pos < next_scan) {
        uint64_t m = cached_mask & bytes_from_mask(pos - mask_base);
        if (m) return mask_base + first_match_index(m);
        base = next_scan;
    } else {
        base = pos;
    }
    for (; base < limit; base += 8) {
        uint64_t m;
        if (base + 8 <= limit) {
            m = byte_match_mask2(load_word(text + base), delimiter_pattern, lf_pattern);
        } else {
            uint64_t n = limit - base;
            m = byte_match_mask2(load_partial_word(text + base, n), delimiter_pattern, lf_pattern) &
                first_bytes_mask(n);
        }
        mask_base = base;
        next_scan = base + 8;
        cached_mask = m;
        if (m) return base + first_match_index(m);
    }
    return limit;
}

SkipResult skip_csv_fields(TerminatorCursor& cursor, const char* text, uint64_t text_length, uint64_t offset,
                           uint64_t limit, char delimiter, uint64_t count, bool lf_ends_last) {
    check_invariant(
        cursor.text == text && cursor.delimiter == delimiter && cursor.limit <= text_length && limit <= cursor.limit,
        "a terminator cursor used on another text");
    if (count == 0) return {true, offset};
    uint64_t p = offset;
    for (uint64_t f = 0; f < count; ++f) {
        uint64_t from = p;
        if (p < limit && text[p] == '"') {
            bool pair = false;
            uint64_t close = find_closing_quote(text, p, limit, pair);
            if (close >= limit) return {false, limit};
            from = close + 1;
        }
        uint64_t t = cursor.next_at_or_after(from);
        if (t >= limit) return {false, t};
        bool last = f + 1 == count;
        if (text[t] == delimiter) {
            // ok
        } else if (text[t] == '\n' && last && lf_ends_last) {
            // ok
        } else {
            return {false, t};
        }
        p = t + 1;
    }
    return {true, p};
}

}  // namespace quorvex
