// Stepping over JSON text: the blanks between tokens, strings, and whole values
// (a string, an array or object with everything inside it, or a bare value).
#pragma once

#include <cstdint>

#include "input/csv_field.h"

namespace quorvex {

// The white space between JSON tokens: TAB, LF, CR and space.
inline constexpr bool is_json_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The first byte at or after `p` that is not a blank; the limit when none is.
inline uint64_t skip_json_blanks(const char* text, uint64_t p, uint64_t limit) {
    while (p < limit && is_json_blank(text[p])) ++p;
    return p;
}

// The closing quote of a JSON string whose content starts at `p`, or the limit.
// Sets `escaped` when a backslash was crossed.
inline uint64_t find_json_string_end(const char* text, uint64_t p, uint64_t limit, bool& escaped) {
    for (;;) {
        uint64_t q = find_either_byte(text, p, limit, '"', '\\');
        if (q >= limit) return limit;
        if (text[q] == '"') return q;
        escaped = true;
        if (q + 1 >= limit) return limit;
        p = q + 2;
    }
}

// The same with a cursor over the row's quotes and backslashes, so that the many
// short strings of a row cost one block scan between them.
inline uint64_t find_json_string_end(EitherByteCursor& quotes, const char* text, uint64_t p, uint64_t limit,
                                     bool& escaped) {
    for (;;) {
        uint64_t q = quotes.next_at_or_after(p);
        if (q >= limit) return limit;
        if (text[q] == '"') return q;
        escaped = true;
        if (q + 1 >= limit) return limit;
        p = q + 2;
    }
}

// The offset after one JSON value at `offset` (the limit when cut off): a string
// to after its closing quote, an array or object to after its matching bracket,
// anything else to the first TAB, LF, CR, space, ',', ']' or '}'.
uint64_t skip_json_value(const char* text, uint64_t text_length, uint64_t offset, uint64_t limit);
// The offset after the array or object at `offset`: brackets are counted (not
// paired by kind) and strings stepped over; the limit when it does not close.
uint64_t find_json_container_end(const char* text, uint64_t text_length, uint64_t offset, uint64_t limit);

}  // namespace quorvex
