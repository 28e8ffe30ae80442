// Where an NDJSON object row ends, found without stepping over its members.
//
// Once a row's wanted members are read, the member walk only steps over the rest
// of the object to learn where the next row begins: after the first LF at or
// after the place where the walk stops. For the common flat row this can be read
// off the row's bytes in blocks instead: when the bytes from `from` (where the
// walk stands between members, outside any string) up to the first LF at or after
// it
//  - hold backslashes only inside strings (where each one that is not itself
//    escaped escapes the byte after it), and no '[' or '{' outside a string,
//  - hold an even number of unescaped quotes, each string opened right after ',',
//    ':', '{', '[' or a space,
//  - have every ':' outside a string right after a closing quote,
//  - end in '}' (then only spaces, TABs and CRs),
// then no bare value holds a quote, so the walk reads the same strings and stops
// at that '}' at the latest: the next row begins after the LF. Without an LF
// before the limit the row runs to the limit, whatever the walk does. Any other
// row gives nothing and is walked member by member.
#pragma once

#include <cstdint>
#include <optional>

namespace quorvex {

// The offset after the LF that ends the row (or the limit), or nothing when the
// row must be walked. `from` <= `limit`; reads nothing at or past the limit.
std::optional<uint64_t> flat_json_row_end(const char* text, uint64_t from, uint64_t limit);

// The member names a flat row holds after `from`: each one's bytes as written,
// [start, end) in the text. Every name the member walk would meet is there (a
// string that only looks like a name may be too).
struct FlatRowNames {
    static constexpr uint64_t kCapacity = 64;
    uint64_t start[kCapacity];
    uint64_t end[kCapacity];
    uint64_t count = 0;
    bool backslash = false;  // some byte of the rest of the row is a backslash
};

// flat_json_row_end that also fills `names`; nothing as well for a row with more
// names than they hold, or one whose first name opens before `from`.
std::optional<uint64_t> flat_json_row_end_noting_names(const char* text, uint64_t from, uint64_t limit,
                                                       FlatRowNames& names);

// The two ways it reads blocks, with the same answers: 16 bytes at a time, or 32
// where the processor has AVX2 (flat_json_row_end takes that one when it can).
// Call the AVX2 one only when flat_json_row_end_has_avx2().
std::optional<uint64_t> flat_json_row_end_sse2(const char* text, uint64_t from, uint64_t limit);
std::optional<uint64_t> flat_json_row_end_avx2(const char* text, uint64_t from, uint64_t limit);
bool flat_json_row_end_has_avx2();
std::optional<uint64_t> flat_json_row_end_noting_names_sse2(const char* text, uint64_t from, uint64_t limit,
                                                            FlatRowNames& names);
std::optional<uint64_t> flat_json_row_end_noting_names_avx2(const char* text, uint64_t from, uint64_t limit,
                                                            FlatRowNames& names);

}  // namespace quorvex
