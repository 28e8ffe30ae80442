// Field handle conversions: unescaping, text, equality, report and compare values.
#include "input/slab.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/alloc.h"
#include "base/page_release.h"
#include "base/unicode.h"
#include "base/value_rules.h"

namespace quorvex {

void InputSlab::release_read_pages(uint64_t from, uint64_t to) const {
    // Only a mapping of the input file can be reread from disk; held or rendered bytes are the
    // only copy, so nothing is released.
    if (!is_mapped()) return;
    // Clamping to the slab's length keeps the range inside the text even when `to` runs past it.
    to = std::min(to, length_);
    if (from < to) release_mapped_pages(std::string_view(data_ + from, to - from));
}

namespace {

int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // -1 marks a non-hex byte; parse_four_hex_digits then fails without moving.
    return -1;
}

bool effectively_escaped(const InputSlab& slab, FieldHandle h) {
    // A flag means nothing in mode None: such a handle's bytes are read raw.
    return handle_escaped(h) && slab.mode() != EscapeMode::None;
}

// Raw bytes of a handle, or empty for null and oversized ones.
std::string_view raw_or_empty(const InputSlab& slab, FieldHandle h) {
    // Null and oversized handles carry no valid offset, so raw() must never see them.
    if (is_special_handle(h)) return {};
    return slab.raw(h);
}

// Decoded bytes of a flagged field into `out` (which must be empty).
void decode_into(const InputSlab& slab, FieldHandle h, std::string& out) {
    EscapedByteReader r = make_field_reader(slab, h);
    while (auto b = next_unescaped_byte(r)) out.push_back(static_cast<char>(*b));
}

}  // namespace

EscapedByteReader make_field_reader(const InputSlab& slab, FieldHandle h) {
    std::string_view raw = raw_or_empty(slab, h);
    // An unflagged handle reads raw even in Csv or Json mode: the scanner flagged only fields that
    // need decoding.
    return make_bytes_reader(raw, effectively_escaped(slab, h) ? slab.mode() : EscapeMode::None);
}

bool parse_four_hex_digits(EscapedByteReader& r, uint16_t& value) {
    // The first test stops the unsigned subtraction from wrapping when position lies past length.
    if (r.position > r.length || r.length - r.position < 4) return false;
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) {
        int d = hex_value(static_cast<unsigned char>(r.bytes[r.position + static_cast<uint64_t>(i)]));
        if (d < 0) return false;
        // For example, the digits "00e9" give 0 → 0 → 14 → 0xE9.
        v = v * 16 + static_cast<unsigned>(d);
    }
    r.position += 4;
    value = static_cast<uint16_t>(v);
    return true;
}

bool decode_unicode_escape(EscapedByteReader& r, uint32_t& code_point) {
    uint16_t high;
    if (!parse_four_hex_digits(r, high)) return false;
    code_point = high;
    // Any non-high-surrogate, a lone low surrogate included, is returned as it is.
    if (high < 0xD800 || high > 0xDBFF) return true;
    // A high surrogate: join a following \uDC00-\uDFFF escape.
    if (r.length - r.position >= 6 && r.bytes[r.position] == '\\' && r.bytes[r.position + 1] == 'u') {
        // The probe reads ahead on a copy, so a following escape that is not a low surrogate is
        // left unread and the high surrogate stands alone.
        EscapedByteReader probe = r;
        probe.position += 2;
        uint16_t low;
        if (parse_four_hex_digits(probe, low) && low >= 0xDC00 && low <= 0xDFFF) {
            code_point = 0x10000 + ((static_cast<uint32_t>(high) - 0xD800) << 10) + (low - 0xDC00u);
            r.position = probe.position;
        }
    }
    return true;
}

// The caller receives byte 0 now; the rest wait in pending. For example, U+00E9 queues C3 A9 and
// returns 0xC3.
unsigned char queue_code_point_utf8(EscapedByteReader& r, uint32_t cp) {
    unsigned char out[4];
    int n;
    if (cp < 0x80) {
        out[0] = static_cast<unsigned char>(cp);
        n = 1;
    } else if (cp < 0x800) {
        out[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
        out[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        n = 2;
    } else if (cp < 0x10000) {
        out[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
        out[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        n = 3;
    } else {
        out[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
        out[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
        out[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        out[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        n = 4;
    }
    std::memcpy(r.pending, out, static_cast<size_t>(n));
    r.pending_count = static_cast<uint8_t>(n);
    // next_pending starts at 1 because byte 0 is the return value.
    r.next_pending = 1;
    return out[0];
}

std::optional<unsigned char> next_unescaped_byte_slow(EscapedByteReader& r, unsigned char c) {
    // c is a backslash and another raw byte follows.
    unsigned char d = static_cast<unsigned char>(r.bytes[r.position++]);
    switch (d) {
        case '"':
        case '\\':
        case '/':
            return d;
        case 'b':
            return 0x08;
        case 'f':
            return 0x0C;
        case 'n':
            return 0x0A;
        case 'r':
            return 0x0D;
        case 't':
            return 0x09;
        case 'u': {
            uint32_t cp;
            if (decode_unicode_escape(r, cp)) return queue_code_point_utf8(r, cp);
            break;
        }
        default:
            break;
    }
    // A malformed escape passes through: the backslash now, d next.
    r.pending[0] = d;
    r.pending_count = 1;
    // d is queued at index 0 so that the next call returns it before any further raw byte.
    r.next_pending = 0;
    return c;
}

std::string decode_field_bytes(const InputSlab& slab, FieldHandle h) {
    if (is_special_handle(h)) return {};
    // An unflagged field is copied raw, invalid UTF-8 included.
    if (!effectively_escaped(slab, h)) return std::string(slab.raw(h));
    std::string out;
    out.reserve(8);
    decode_into(slab, h, out);
    return out;
}

std::string field_handle_to_string(const InputSlab& slab, FieldHandle h) {
    if (is_special_handle(h)) return {};
    // Raw bytes go through repair so that invalid UTF-8 comes back as U+FFFD.
    if (!effectively_escaped(slab, h)) return repair_utf8(slab.raw(h));
    std::string decoded = decode_field_bytes(slab, h);
    repair_utf8_in_place(decoded);
    return decoded;
}

bool field_handles_equal(const InputSlab& a, FieldHandle ha, const InputSlab& b, FieldHandle hb) {
    // When neither side needs decoding, the raw bytes are compared directly; an empty view is not
    // passed to memcmp, since its data pointer may be null.
    if (!effectively_escaped(a, ha) && !effectively_escaped(b, hb)) {
        std::string_view ra = raw_or_empty(a, ha), rb = raw_or_empty(b, hb);
        return ra.size() == rb.size() && (ra.empty() || std::memcmp(ra.data(), rb.data(), ra.size()) == 0);
    }
    // Otherwise both sides are decoded in step, byte by byte, with no buffer; they are equal only
    // when both run out together.
    EscapedByteReader x = make_field_reader(a, ha), y = make_field_reader(b, hb);
    for (;;) {
        auto cx = next_unescaped_byte(x);
        auto cy = next_unescaped_byte(y);
        if (!cx || !cy) return !cx && !cy;
        if (*cx != *cy) return false;
    }
}

Result<std::optional<std::string>> field_handle_to_display_text(const InputSlab& slab, FieldHandle h,
                                                                const ValueRules& rules, std::string_view label) {
    // Only the null handle is absent here; an oversized one reads as empty and then becomes absent
    // at the empty check.
    if (h == kNullHandle) return std::optional<std::string>();
    std::string text;
    try {
        std::string_view raw = raw_or_empty(slab, h);
        if (effectively_escaped(slab, h)) {
            std::string decoded;
            // Reserving the raw length is enough, since decoding never lengthens a field, and a
            // reserve failure comes back as a labelled RunError.
            TRY(try_reserve_more(decoded, raw.size(), label));
            decode_into(slab, h, decoded);
            repair_utf8_in_place(decoded);
            text = std::move(decoded);
        } else if (is_valid_utf8(raw)) {
            TRY(try_reserve_more(text, raw.size(), label));
            text.assign(raw);
        } else {
            text = repair_utf8(raw);
        }
        // Empty text is absent before any normalisation, so "" and null show alike.
        if (text.empty()) return std::optional<std::string>();
        if (!rules.normalises()) return std::optional<std::string>(std::move(text));
        return normalize_owned_cell(std::move(text), rules);
    } catch (const std::bad_alloc&) {
        // The error's size is the field's length, or 0 for a null or oversized handle.
        return std::unexpected(make_out_of_memory_error(label, is_special_handle(h) ? 0 : handle_length(h)));
    }
}

std::optional<std::string> field_handle_to_compare_value(const InputSlab& slab, FieldHandle h,
                                                         const ValueRules& rules) {
    if (h == kNullHandle) return std::nullopt;
    // The bytes as read, invalid UTF-8 included: two different invalid sequences
    // stay different (only the texts shown are repaired).
    std::string bytes = decode_field_bytes(slab, h);
    // An empty field is absent just like null, so the two compare equal.
    if (bytes.empty()) return std::nullopt;
    return normalize_cell_bytes(bytes, rules);
}

}  // namespace quorvex
