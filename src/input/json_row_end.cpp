// The end of a flat NDJSON object row, from 64-byte blocks of byte classes.
#include "input/json_row_end.h"

#include <bit>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "input/csv_field.h"

namespace quorvex {

#if defined(__SSE2__)

namespace {

// Bit j set when an odd number of bits 0..j of `x` are set.
inline uint64_t prefix_xor(uint64_t x) {
    x ^= x << 1;
    x ^= x << 2;
    x ^= x << 4;
    x ^= x << 8;
    x ^= x << 16;
    x ^= x << 32;
    return x;
}

// One bit per byte of a 64-byte block, for each class the test needs.
struct BlockClasses {
    uint64_t quote = 0, backslash = 0, lf = 0, open = 0, colon = 0, before_string = 0;
};

// How one width of vector reads a block: the mask of the bytes at p equal to c
// (bit j for byte p + j), and the same after ORing 0x20 into each byte. No vector
// crosses a call, so the template below, which is not built for AVX2 itself, may
// call the AVX2 helpers; they run only under the AVX2 entry point.
struct Sse2Lanes {
    static constexpr int kWidth = 16;
    static uint64_t equal(const char* p, char c) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(c))));
    }
    static uint64_t equal_folded(const char* p, char c) {
        const __m128i v = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_set1_epi8(0x20));
        return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(c))));
    }
};

#if defined(__x86_64__)
// Called only from the function built for AVX2 (below), so never run without it.
struct Avx2Lanes {
    static constexpr int kWidth = 32;
    [[gnu::target("avx2")]] static uint64_t equal(const char* p, char c) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(c))));
    }
    [[gnu::target("avx2")]] static uint64_t equal_folded(const char* p, char c) {
        const __m256i v =
            _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), _mm256_set1_epi8(0x20));
        return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(c))));
    }
};
#endif

template <class Lanes>
BlockClasses classify(const char* p) {
    BlockClasses c;
#if !defined(__clang__)  // clang unrolls it unasked, and warns when asked
#pragma GCC unroll 4
#endif
    for (int k = 0; k < 64 / Lanes::kWidth; ++k) {
        const char* q = p + Lanes::kWidth * k;
        const int shift = Lanes::kWidth * k;
        const uint64_t open = Lanes::equal_folded(q, '{');  // '[' | 0x20 == '{'
        const uint64_t colon = Lanes::equal(q, ':');
        c.quote |= Lanes::equal(q, '"') << shift;
        c.backslash |= Lanes::equal(q, '\\') << shift;
        c.lf |= Lanes::equal(q, '\n') << shift;
        c.open |= open << shift;
        c.colon |= colon << shift;
        c.before_string |= (open | colon | Lanes::equal(q, ',') | Lanes::equal(q, ' ')) << shift;
    }
    return c;
}

inline bool may_open_string(char c) { return c == ',' || c == ':' || c == '{' || c == '[' || c == ' '; }

// With `names`, also the member names it passes (FlatRowNames).
template <class Lanes>
std::optional<uint64_t> row_end_in_blocks(const char* text, uint64_t from, uint64_t limit, FlatRowNames* names) {
    // What the byte before each block was: one that may open a string, a quote.
    uint64_t after_opener = from > 0 && may_open_string(text[from - 1]) ? 1 : 0;
    uint64_t after_quote = from > 0 && text[from - 1] == '"' ? 1 : 0;
    uint64_t in_string = 0;              // all ones while a string is open across a block's start
    uint64_t escape_carry = 0;           // 1 when the block's first byte is escaped
    uint64_t last_opening = UINT64_MAX;  // the latest opening quote before the block
    for (uint64_t base = from; base < limit; base += kTerminatorBlock) {
        alignas(32) char tail[kTerminatorBlock];
        uint64_t n;
        const BlockClasses c = classify<Lanes>(readable_block(text, base, limit, tail, n));
        const uint64_t valid = n == kTerminatorBlock ? ~0ull : (1ull << n) - 1;
        const uint64_t lf = c.lf & valid;
        const uint64_t before_lf = lf != 0 ? (lf & (0 - lf)) - 1 : valid;
        // A backslash that is not itself escaped escapes the byte after it, as the
        // walk reads strings; backslashes are few, so they are taken one by one.
        uint64_t escaped = escape_carry;
        escape_carry = 0;
        for (uint64_t b = c.backslash & before_lf; b != 0; b &= b - 1) {
            const int j = std::countr_zero(b);
            if (((escaped >> j) & 1) != 0) continue;
            if (j == 63)
                escape_carry = 1;
            else
                escaped |= 2ull << j;
        }
        const uint64_t real_quotes = c.quote & ~escaped;
        const uint64_t quotes = real_quotes & before_lf;
        const uint64_t inside = prefix_xor(quotes) ^ in_string;  // opening quotes included
        const uint64_t outside = ~inside & ~quotes & before_lf;
        if ((c.backslash & outside) != 0) return std::nullopt;  // only strings may hold one
        if ((quotes & inside & ~((c.before_string << 1) | after_opener)) != 0) return std::nullopt;
        if ((c.open & outside) != 0) return std::nullopt;
        if ((c.colon & outside & ~((real_quotes << 1) | after_quote)) != 0) return std::nullopt;
        if (names != nullptr) {
            // Each ':' outside a string stands right after a closing quote: the
            // name's, which opened at the latest opening quote before it.
            const uint64_t opening = quotes & inside;
            names->backslash = names->backslash || (c.backslash & before_lf) != 0;
            for (uint64_t colons = c.colon & outside; colons != 0; colons &= colons - 1) {
                const int j = std::countr_zero(colons);
                const uint64_t earlier = opening & ((1ull << j) - 1);
                const uint64_t open =
                    earlier != 0 ? base + 63 - static_cast<uint64_t>(std::countl_zero(earlier)) : last_opening;
                if (open == UINT64_MAX || names->count == FlatRowNames::kCapacity) return std::nullopt;
                names->start[names->count] = open + 1;
                names->end[names->count] = base + static_cast<uint64_t>(j) - 1;
                ++names->count;
            }
            if (opening != 0) last_opening = base + 63 - static_cast<uint64_t>(std::countl_zero(opening));
        }
        if ((std::popcount(quotes) & 1) != 0) in_string = ~in_string;
        if (lf != 0) {
            const uint64_t at = base + static_cast<uint64_t>(std::countr_zero(lf));
            if (in_string != 0) return std::nullopt;
            uint64_t last = at;
            while (last > from && (text[last - 1] == ' ' || text[last - 1] == '\t' || text[last - 1] == '\r')) --last;
            if (last == from || text[last - 1] != '}') return std::nullopt;
            return at + 1;
        }
        after_opener = c.before_string >> 63;
        after_quote = real_quotes >> 63;
    }
    return limit;
}

using RowEndFunction = std::optional<uint64_t> (*)(const char*, uint64_t, uint64_t);
using RowNamesFunction = std::optional<uint64_t> (*)(const char*, uint64_t, uint64_t, FlatRowNames&);

RowEndFunction pick_row_end() { return flat_json_row_end_has_avx2() ? flat_json_row_end_avx2 : flat_json_row_end_sse2; }
RowNamesFunction pick_row_names() {
    return flat_json_row_end_has_avx2() ? flat_json_row_end_noting_names_avx2 : flat_json_row_end_noting_names_sse2;
}

}  // namespace

[[gnu::flatten]] std::optional<uint64_t> flat_json_row_end_sse2(const char* text, uint64_t from, uint64_t limit) {
    return row_end_in_blocks<Sse2Lanes>(text, from, limit, nullptr);
}

[[gnu::flatten]] std::optional<uint64_t> flat_json_row_end_noting_names_sse2(const char* text, uint64_t from,
                                                                             uint64_t limit, FlatRowNames& names) {
    names.count = 0;
    names.backslash = false;
    return row_end_in_blocks<Sse2Lanes>(text, from, limit, &names);
}

#if defined(__x86_64__)
bool flat_json_row_end_has_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

[[gnu::target("avx2"), gnu::flatten]] std::optional<uint64_t> flat_json_row_end_avx2(const char* text, uint64_t from,
                                                                                     uint64_t limit) {
    return row_end_in_blocks<Avx2Lanes>(text, from, limit, nullptr);
}

[[gnu::target("avx2"), gnu::flatten]] std::optional<uint64_t> flat_json_row_end_noting_names_avx2(const char* text,
                                                                                                  uint64_t from,
                                                                                                  uint64_t limit,
                                                                                                  FlatRowNames& names) {
    names.count = 0;
    names.backslash = false;
    return row_end_in_blocks<Avx2Lanes>(text, from, limit, &names);
}
#else
bool flat_json_row_end_has_avx2() { return false; }
std::optional<uint64_t> flat_json_row_end_avx2(const char* text, uint64_t from, uint64_t limit) {
    return flat_json_row_end_sse2(text, from, limit);
}
std::optional<uint64_t> flat_json_row_end_noting_names_avx2(const char* text, uint64_t from, uint64_t limit,
                                                            FlatRowNames& names) {
    return flat_json_row_end_noting_names_sse2(text, from, limit, names);
}
#endif

std::optional<uint64_t> flat_json_row_end(const char* text, uint64_t from, uint64_t limit) {
    static const RowEndFunction row_end = pick_row_end();
    return row_end(text, from, limit);
}

std::optional<uint64_t> flat_json_row_end_noting_names(const char* text, uint64_t from, uint64_t limit,
                                                       FlatRowNames& names) {
    static const RowNamesFunction row_names = pick_row_names();
    return row_names(text, from, limit, names);
}

#else

std::optional<uint64_t> flat_json_row_end(const char*, uint64_t, uint64_t) { return std::nullopt; }
std::optional<uint64_t> flat_json_row_end_sse2(const char*, uint64_t, uint64_t) { return std::nullopt; }
std::optional<uint64_t> flat_json_row_end_avx2(const char*, uint64_t, uint64_t) { return std::nullopt; }
bool flat_json_row_end_has_avx2() { return false; }
std::optional<uint64_t> flat_json_row_end_noting_names(const char*, uint64_t, uint64_t, FlatRowNames&) {
    return std::nullopt;
}
std::optional<uint64_t> flat_json_row_end_noting_names_sse2(const char*, uint64_t, uint64_t, FlatRowNames&) {
    return std::nullopt;
}
std::optional<uint64_t> flat_json_row_end_noting_names_avx2(const char*, uint64_t, uint64_t, FlatRowNames&) {
    return std::nullopt;
}

#endif

}  // namespace quorvex
