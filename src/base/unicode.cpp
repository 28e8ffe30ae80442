#include "base/unicode.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorvex {

namespace {

// Length of the well-formed sequence that starts at bytes[i], or 0 with `bad`
// set to the length of the maximal invalid subpart.
size_t well_formed_length(std::string_view s, size_t i, size_t& bad) {
    auto b = [&](size_t k) -> int { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : -1; };
    int c = b(0);
    bad = 1;
    if (c < 0x80) return 1;
    int need;
    int lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF)
        need = 1;
    else if (c == 0xE0) {
        need = 2;
        lo = 0xA0;
    } else if (c == 0xED) {
        need = 2;
        hi = 0x9F;
    } else if (c >= 0xE1 && c <= 0xEF)
        need = 2;
    else if (c == 0xF0) {
        need = 3;
        lo = 0x90;
    } else if (c == 0xF4) {
        need = 3;
        hi = 0x8F;
    } else if (c >= 0xF1 && c <= 0xF3)
        need = 3;
    else
        return 0;
    for (int k = 1; k <= need; ++k) {
        int d = b(static_cast<size_t>(k));
        int l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (d < l || d > h) {
            bad = static_cast<size_t>(k);
            return 0;
        }
    }
    return static_cast<size_t>(need) + 1;
}

bool all_ascii(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

#if defined(__SSE2__)
// ASCII and the two- and three-byte sequences whose second byte may be any
// continuation byte (leads C2-DF, E1-EC, EE-EF), sixteen bytes at a time: true
// when the bytes hold nothing else and are well formed; false when the full
// rules must decide (also for fewer than sixteen bytes that are not all ASCII).
bool is_plain_utf8(const char* text, size_t n) {
    const __m128i below_c0 = _mm_set1_epi8(static_cast<char>(0xC0)), after_c1 = _mm_set1_epi8(static_cast<char>(0xC1)),
                  before_e0 = _mm_set1_epi8(static_cast<char>(0xE0)),
                  before_f0 = _mm_set1_epi8(static_cast<char>(0xF0)), ed = _mm_set1_epi8(static_cast<char>(0xED));
    const auto mask = [](__m128i m) { return static_cast<uint32_t>(_mm_movemask_epi8(m)); };
    uint32_t carry = 0;  // continuation bytes the leads before want at the start of the next bytes
    // The `width` bytes of `v` from byte `skip` on (earlier ones were checked before).
    const auto check = [&](__m128i v, unsigned skip, unsigned width) {
        const uint32_t high = mask(v) >> skip;
        if ((high | carry) == 0) return true;
        // Signed bytes: 0x80-0xBF < 0xC0 < 0xC1 < 0xE0 < 0xF0, and ASCII above them all.
        const uint32_t continuation = mask(_mm_cmplt_epi8(v, below_c0)) >> skip;
        const uint32_t lead2 = mask(_mm_and_si128(_mm_cmpgt_epi8(v, after_c1), _mm_cmplt_epi8(v, before_e0))) >> skip;
        const uint32_t lead3 =
            mask(_mm_andnot_si128(_mm_cmpeq_epi8(v, ed),
                                  _mm_and_si128(_mm_cmpgt_epi8(v, before_e0), _mm_cmplt_epi8(v, before_f0)))) >>
            skip;
        if ((high & ~(continuation | lead2 | lead3)) != 0) return false;
        const uint32_t wanted = ((lead2 | lead3) << 1) | (lead3 << 2) | carry;
        if ((wanted & ((1u << width) - 1)) != continuation) return false;
        carry = wanted >> width;
        return true;
    };
    size_t i = 0;
    for (; i + 16 <= n; i += 16)
        if (!check(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i)), 0, 16)) return false;
    if (i < n) {
        // The last bytes: the final sixteen, read again from where the blocks stopped.
        if (n < 16) return all_ascii(std::string_view(text, n));
        const auto rest = static_cast<unsigned>(n - i);
        if (!check(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + n - 16)), 16 - rest, rest)) return false;
    }
    return carry == 0;
}
#endif

// Where the first invalid sequence of `bytes` starts; bytes.size() when they are
// valid UTF-8.
size_t first_invalid_at(std::string_view bytes) {
    const char* text = bytes.data();
    const size_t n = bytes.size();
#if defined(__SSE2__)
    if (is_plain_utf8(text, n)) return n;
#endif
    size_t i = 0, bad;
    while (i < n) {
        // Runs of ASCII eight bytes at a time, straight to the first byte above it.
        if (i + 8 <= n) {
            uint64_t w;
            std::memcpy(&w, text + i, 8);
            const uint64_t high = w & 0x8080808080808080ull;
            if (high == 0) {
                i += 8;
                continue;
            }
            i += static_cast<size_t>(std::countr_zero(high)) >> 3;
        } else if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        // Two- and three-byte sequences whose second byte may be any continuation
        // byte are checked here; the rest by their full rules.
        const auto c = static_cast<unsigned char>(text[i]);
        const auto continues = [&](size_t k) { return (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80; };
        if (c >= 0xC2 && c <= 0xDF && i + 2 <= n && continues(1)) {
            i += 2;
            continue;
        }
        if (c >= 0xE1 && c <= 0xEF && c != 0xED && i + 3 <= n && continues(1) && continues(2)) {
            i += 3;
            continue;
        }
        const size_t length = well_formed_length(bytes, i, bad);
        if (length == 0) return i;
        i += length;
    }
    return bytes.size();
}

// `bytes` with their first `valid` bytes known good, repaired.
std::string repaired_from(std::string_view bytes, size_t valid) {
    std::string out;
    out.reserve(bytes.size());
    out.append(bytes.substr(0, valid));
    size_t i = valid, bad;
    while (i < bytes.size()) {
        size_t n = well_formed_length(bytes, i, bad);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            i += bad;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) { return first_invalid_at(bytes) == bytes.size(); }

std::string repair_utf8(std::string_view bytes) { return repaired_from(bytes, first_invalid_at(bytes)); }

void repair_utf8_in_place(std::string& text) {
    const size_t valid = first_invalid_at(text);
    if (valid != text.size()) text = repaired_from(text, valid);
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

char32_t decode_utf8_at(std::string_view s, size_t& pos) {
    unsigned char c = static_cast<unsigned char>(s[pos]);
    auto cont = [&](size_t k) -> char32_t {
        return pos + k < s.size() ? static_cast<unsigned char>(s[pos + k]) & 0x3F : 0;
    };
    if (c < 0x80) {
        pos += 1;
        return c;
    }
    if (c < 0xE0) {
        char32_t cp = ((c & 0x1F) << 6) | cont(1);
        pos += 2;
        return cp;
    }
    if (c < 0xF0) {
        char32_t cp = ((c & 0x0F) << 12) | (cont(1) << 6) | cont(2);
        pos += 3;
        return cp;
    }
    char32_t cp = ((c & 0x07) << 18) | (cont(1) << 12) | (cont(2) << 6) | cont(3);
    pos += 4;
    return cp;
}

size_t count_chars(std::string_view utf8) {
    size_t n = 0;
    for (unsigned char c : utf8)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

std::optional<char32_t> first_scalar_value(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::string repaired = repair_utf8(text.substr(0, std::min<size_t>(4, text.size())));
    size_t pos = 0;
    return decode_utf8_at(repaired, pos);
}

bool is_white_space(char32_t cp) {
    if (cp < 0x80) return cp == ' ' || (cp >= 0x09 && cp <= 0x0D);
    return u_isUWhiteSpace(static_cast<UChar32>(cp));
}

namespace {
// The White_Space character that starts at text[i], as its byte length; 0 if none
// (invalid UTF-8 is never white space).
size_t white_space_at(std::string_view text, size_t i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) return is_white_space(c) ? 1 : 0;
    size_t bad;
    size_t n = well_formed_length(text, i, bad);
    if (n == 0) return 0;
    size_t p = i;
    return is_white_space(decode_utf8_at(text, p)) ? n : 0;
}
}  // namespace

std::string_view strip_white_space_end(std::string_view text) {
    size_t end = text.size();
    while (end > 0) {
        size_t start = end - 1;
        while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        if (white_space_at(text, start) != end - start) break;
        end = start;
    }
    return text.substr(0, end);
}

std::string_view strip_white_space(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size()) {
        size_t n = white_space_at(text, begin);
        if (n == 0) break;
        begin += n;
    }
    return strip_white_space_end(text.substr(begin));
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string to_lower(std::string_view text) {
    if (all_ascii(text)) return ascii_lower(text);
    // UTF-8 -> UTF-16 -> lower (root locale: full mapping, final sigma) -> UTF-8.
    UErrorCode status = U_ZERO_ERROR;
    int32_t len16 = 0;
    u_strFromUTF8WithSub(nullptr, 0, &len16, text.data(), static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
    status = U_ZERO_ERROR;
    std::vector<UChar> src(static_cast<size_t>(len16) + 1);
    u_strFromUTF8WithSub(src.data(), len16 + 1, &len16, text.data(), static_cast<int32_t>(text.size()), 0xFFFD, nullptr,
                         &status);
    if (U_FAILURE(status)) return std::string(text);
    std::vector<UChar> dst(static_cast<size_t>(len16) * 3 + 4);
    status = U_ZERO_ERROR;
    int32_t lower_len = u_strToLower(dst.data(), static_cast<int32_t>(dst.size()), src.data(), len16, "", &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        dst.resize(static_cast<size_t>(lower_len) + 1);
        status = U_ZERO_ERROR;
        lower_len = u_strToLower(dst.data(), static_cast<int32_t>(dst.size()), src.data(), len16, "", &status);
    }
    if (U_FAILURE(status)) return std::string(text);
    std::string out;
    int32_t len8 = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(nullptr, 0, &len8, dst.data(), lower_len, &status);
    out.resize(static_cast<size_t>(len8));
    status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), len8 + 1 > 0 ? len8 : 0, &len8, dst.data(), lower_len, &status);
    if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) return std::string(text);
    return out;
}

std::string to_lower_keeping_invalid(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return to_lower(bytes);
    std::string out;
    out.reserve(bytes.size());
    size_t i = 0, run = 0, bad;
    while (i < bytes.size()) {
        size_t n = well_formed_length(bytes, i, bad);
        if (n > 0) {
            i += n;
            continue;
        }
        out += to_lower(bytes.substr(run, i - run));
        out.append(bytes.substr(i, bad));
        i += bad;
        run = i;
    }
    out += to_lower(bytes.substr(run));
    return out;
}

}  // namespace quorvex
