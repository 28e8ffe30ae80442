/*
 * Steps over JSON text without parsing it. skip_json_value picks a path from the value's first
 * byte: a string runs to its closing quote, an array or object goes to find_json_container_end,
 * and a bare value runs to the first byte that value_end flags. find_json_container_end jumps from
 * one structural byte to the next, scanning a word at a time. It steps over strings whole and
 * keeps a running depth.
 */
#include "input/json_value_skip.h"

namespace quorvex {

namespace {

// Bytes that end a bare JSON value inside an object member (and in skip_json_value
// also ']').
struct ByteClass {
    bool member_end[256] = {};
    bool value_end[256] = {};
    constexpr ByteClass() {
        for (unsigned char c : {'\t', '\n', '\r', ' ', ',', '}'}) member_end[c] = value_end[c] = true;
        value_end[static_cast<unsigned char>(']')] = true;
    }
};
constexpr ByteClass kByteClass;

// The next '"', '[', ']', '{' or '}' at or after `from`.
uint64_t find_json_structural(const char* text, uint64_t from, uint64_t limit) {
    const uint64_t quote = broadcast_byte('"'), open = broadcast_byte('{'), close = broadcast_byte('}');
    // The quote is matched in the unfolded word, because '"' is 0x22 and would also match byte
    // 0x02 once folded; 0x5B '[' folds to 0x7B '{'.
    const uint64_t fold = broadcast_byte(0x20);  // '[' | 0x20 == '{', ']' | 0x20 == '}'
    auto mask = [&](uint64_t w) {
        uint64_t f = w | fold;
        return byte_match_mask(w, quote) | byte_match_mask(f, open) | byte_match_mask(f, close);
    };
    return find_by_word_mask(text, from, limit, mask);
}

}  // namespace

uint64_t find_json_container_end(const char* text, uint64_t text_length, uint64_t offset, uint64_t limit) {
    if (limit > text_length) limit = text_length;
    int64_t depth = 0;
    uint64_t i = offset;
    while (i < limit) {
        uint64_t j = find_json_structural(text, i, limit);
        if (j >= limit) return limit;
        char c = text[j];
        if (c == '"') {
            bool escaped = false;
            // A string is stepped over whole, so a bracket inside it, as in "a}b", never changes
            // the depth.
            uint64_t close = find_json_string_end(text, j + 1, limit, escaped);
            if (close >= limit) return limit;
            i = close + 1;
        } else if (c == '[' || c == '{') {
            ++depth;
            i = j + 1;
        } else {
            // Brackets are counted, not paired: for "[{}]" the depth goes 1, 2, 1, 0 and the
            // result is the offset after ']'.
            if (--depth <= 0) return j + 1;
            i = j + 1;
        }
    }
    return limit;
}

uint64_t skip_json_value(const char* text, uint64_t text_length, uint64_t offset, uint64_t limit) {
    if (limit > text_length) limit = text_length;
    if (offset >= limit) return limit;
    char c = text[offset];
    if (c == '"') {
        bool escaped = false;
        uint64_t close = find_json_string_end(text, offset + 1, limit, escaped);
        return close >= limit ? limit : close + 1;
    }
    if (c == '[' || c == '{') return find_json_container_end(text, text_length, offset, limit);
    uint64_t p = offset;
    while (p < limit && !kByteClass.value_end[static_cast<unsigned char>(text[p])]) ++p;
    return p;
}

}  // namespace quorvex
