/*
 * Tests the input slab's field handles: how an offset, a length and an escaped flag pack into one
 * word, with reserved words such as the null and oversized handles, how each escape mode decodes
 * raw bytes, and the text, equality, display and compare values read through a handle. Each test
 * builds a slab from a string with slab_of, sets its escape mode, then reads fields through
 * handles packed by hand, most often one covering the whole slab. A handle is always read against
 * a slab, and that slab's mode together with the handle's flag decides whether escapes are
 * decoded.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input/slab.h"

using namespace quorvex;

namespace {

// The slab takes the moved string as its own buffer and gets its escape mode afterwards, so every
// case can pair the same raw bytes with any mode.
InputSlab slab_of(std::string bytes, EscapeMode mode) {
    InputSlab s = InputSlab::from_buffer(std::move(bytes));
    s.set_mode(mode);
    return s;
}

// The whole slab as one field.
FieldHandle whole(const InputSlab& s, bool escaped) { return pack_field_handle(0, s.size(), escaped); }

// Pulls bytes one at a time until next_unescaped_byte gives an empty optional, so the result is
// the whole raw span with its escapes decoded under the mode.
std::string decode_all(std::string_view raw, EscapeMode mode) {
    EscapedByteReader r = make_bytes_reader(raw, mode);
    std::string out;
    while (auto b = next_unescaped_byte(r)) out.push_back(static_cast<char>(*b));
    return out;
}

// U+FFFD, the replacement character, in UTF-8; repaired text is compared against runs of it.
const std::string kFffd = "\xEF\xBF\xBD";

}  // namespace

// A length one past kMaxFieldLength does not pack but gives kOversizedHandle, while an empty field
// at offset 7 still packs to an ordinary handle distinct from kNullHandle, so an empty cell and a
// missing one stay apart.
TEST(FieldHandle, Packing) {
    // The largest field a slab of at most 2^40 - 1 bytes can hold never packs to a
    // reserved word (only an offset + length beyond the slab limit could).
    FieldHandle h = pack_field_handle(kMaxSlabBytes - kMaxFieldLength, kMaxFieldLength, true);
    EXPECT_EQ(handle_offset(h), kMaxSlabBytes - kMaxFieldLength);
    EXPECT_EQ(handle_length(h), kMaxFieldLength);
    EXPECT_TRUE(handle_escaped(h));
    EXPECT_FALSE(is_special_handle(h));
    EXPECT_EQ(pack_field_handle(5, kMaxFieldLength + 1, true), kOversizedHandle);
    FieldHandle empty = pack_field_handle(7, 0, false);
    EXPECT_FALSE(is_special_handle(empty));
    EXPECT_NE(empty, kNullHandle);
    EXPECT_TRUE(is_special_handle(kNullHandle));
    EXPECT_TRUE(is_special_handle(kOversizedHandle));
}

TEST(EscapedByteReader, DecodesEachMode) {
    struct Case {
        EscapeMode mode;
        std::string raw, want;
    };
    const std::vector<Case> cases = {
        {EscapeMode::Csv, "a\"\"b", "a\"b"},
        {EscapeMode::Csv, "a\"b", "a\"b"},
        {EscapeMode::Csv, "ab\"", "ab\""},
        {EscapeMode::Csv, "\"\"\"\"", "\"\""},
        {EscapeMode::Json, "a\\\"b", "a\"b"},
        {EscapeMode::Json, "\\\\\\/\\b\\f\\n\\r\\t", "\\/\b\f\n\r\t"},
        {EscapeMode::Json, "caf\\u00e9", "caf\xC3\xA9"},
        {EscapeMode::Json, "\\u00E9\\u00e9", "\xC3\xA9\xC3\xA9"},
        {EscapeMode::Json, "\\u0041", "A"},
        {EscapeMode::Json, "\\u20AC", "\xE2\x82\xAC"},
        {EscapeMode::Json, "\\uD83D\\uDE00", "\xF0\x9F\x98\x80"},
        {EscapeMode::Json, "\\ud83d\\ude00!", "\xF0\x9F\x98\x80!"},
        {EscapeMode::Json, "\\uD83Dx",
         "\xED\xA0\xBD"
         "x"},
        {EscapeMode::Json, "\\uD83D\\u0041",
         "\xED\xA0\xBD"
         "A"},
        {EscapeMode::Json, "\\uDE00", "\xED\xB8\x80"},
        {EscapeMode::Json, "\\uZZ12", "\\uZZ12"},
        {EscapeMode::Json, "\\u12", "\\u12"},
        {EscapeMode::Json, "\\q", "\\q"},
        {EscapeMode::Json, "ab\\", "ab\\"},
        {EscapeMode::Json, "\\", "\\"},
        {EscapeMode::None, "a\\\"b\"\"", "a\\\"b\"\""},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_all(c.raw, c.mode), c.want) << c.raw;
}

// Special handles read as empty text rather than failing, and a range ending exactly at the slab's
// end is allowed, even a zero length at offset 3 of a three-byte slab.
TEST(FieldText, NullOversizedAndRanges) {
    InputSlab s = slab_of("abc", EscapeMode::Csv);
    EXPECT_EQ(field_handle_to_string(s, kNullHandle), "");
    EXPECT_EQ(field_handle_to_string(s, kOversizedHandle), "");
    EXPECT_EQ(field_handle_to_string(s, pack_field_handle(1, 2, false)), "bc");
    EXPECT_EQ(field_handle_to_string(s, pack_field_handle(3, 0, false)), "");
    // A handle past the slab is a broken invariant, never a read out of bounds.
    EXPECT_THROW(field_handle_to_string(s, pack_field_handle(2, 2, false)), InternalFailure);
    // Offset 4 is past the end although the length is zero, so it throws like the range from 2 to
    // 4 above.
    EXPECT_THROW(field_handle_to_string(s, pack_field_handle(4, 0, false)), InternalFailure);
}

// Escapes are decoded only when the handle is flagged and the slab has a mode; the result is then
// repaired as UTF-8, so an unflagged field still loses its invalid bytes, and a lone JSON
// surrogate, decoded to three bytes that are not valid UTF-8, shows as three replacement
// characters.
TEST(FieldText, UnescapesAndRepairsUtf8) {
    struct Case {
        EscapeMode mode;
        std::string raw;
        bool flagged;
        std::string want;
    };
    const std::vector<Case> cases = {
        {EscapeMode::Csv, "a\"\"b", true, "a\"b"},
        {EscapeMode::Csv, "a\"\"b", false, "a\"\"b"},
        {EscapeMode::Json, "\\u00e9", true, "\xC3\xA9"},
        {EscapeMode::Json, "\\u00e9", false, "\\u00e9"},
        {EscapeMode::None, "a\"\"b", true, "a\"\"b"},  // flag ignored without a mode
        {EscapeMode::Csv, "x\xFFy", false, "x" + kFffd + "y"},
        {EscapeMode::Json, "\\uD83Dx", true, kFffd + kFffd + kFffd + "x"},
        {EscapeMode::Json, "\\uD83D\\u0041", true, kFffd + kFffd + kFffd + "A"},
    };
    for (const auto& c : cases) {
        InputSlab s = slab_of(c.raw, c.mode);
        EXPECT_EQ(field_handle_to_string(s, whole(s, c.flagged)), c.want) << c.raw;
    }
}

// Equality is on the decoded bytes, not on the shown text: a CSV doubled quote, a JSON escaped
// quote and a plain quote all read as a"b, whatever the modes of the two slabs.
TEST(FieldEquality, DecodedBytesAcrossModes) {
    InputSlab csv = slab_of("a\"\"b", EscapeMode::Csv);
    InputSlab json = slab_of("a\\\"b", EscapeMode::Json);
    InputSlab plain = slab_of("a\"b", EscapeMode::Csv);
    InputSlab plain_json = slab_of("a\"b", EscapeMode::Json);
    InputSlab none = slab_of("a\"\"b", EscapeMode::None);
    FieldHandle hc = whole(csv, true), hj = whole(json, true), hp = whole(plain, false), hpj = whole(plain_json, false);
    EXPECT_TRUE(field_handles_equal(csv, hc, json, hj));
    EXPECT_TRUE(field_handles_equal(json, hj, csv, hc));
    EXPECT_TRUE(field_handles_equal(plain, hp, csv, hc));
    EXPECT_TRUE(field_handles_equal(json, hj, plain_json, hpj));
    EXPECT_TRUE(field_handles_equal(plain, hp, plain_json, hpj));
    EXPECT_FALSE(field_handles_equal(csv, whole(csv, false), json, hj));  // unflagged reads raw
    // Mode None leaves the doubled quote, so its four bytes differ from the three of a"b even with
    // the flag set.
    EXPECT_FALSE(field_handles_equal(none, whole(none, true), plain, hp));
    // Prefixes and lengths.
    EXPECT_FALSE(field_handles_equal(csv, hc, plain, pack_field_handle(0, 2, false)));
    // Both orders are checked, so a field that matches the start of a longer one is unequal either
    // way round.
    EXPECT_FALSE(field_handles_equal(plain, pack_field_handle(0, 2, false), csv, hc));
    // Different invalid bytes differ although both would show U+FFFD.
    InputSlab bad = slab_of("\xFF\xFE", EscapeMode::Csv);
    EXPECT_FALSE(field_handles_equal(bad, pack_field_handle(0, 1, false), bad, pack_field_handle(1, 1, false)));
    // Null and oversized second fields read as empty.
    InputSlab empty = slab_of("", EscapeMode::Csv);
    FieldHandle e = pack_field_handle(0, 0, false);
    // An empty field equals both special handles, but an oversized handle does not equal a
    // non-empty field.
    EXPECT_TRUE(field_handles_equal(empty, e, empty, kNullHandle));
    EXPECT_TRUE(field_handles_equal(empty, e, empty, kOversizedHandle));
    EXPECT_FALSE(field_handles_equal(plain, hp, plain, kOversizedHandle));
    // A flagged empty field on a JSON slab decodes to nothing and so equals an empty CSV field.
    EXPECT_TRUE(field_handles_equal(empty, e, json, pack_field_handle(0, 0, true)));
}

TEST(DisplayText, NormalisesUnderSettings) {
    ValueRules plain;
    ValueRules trim;
    trim.trim = true;
    ValueRules trim_null = trim;
    trim_null.empty_is_null = true;
    ValueRules lower;
    lower.ignore_case = true;
    ValueRules all = trim_null;
    all.ignore_case = true;
    struct Case {
        std::string raw;
        EscapeMode mode;
        bool flagged;
        const ValueRules* settings;
        std::optional<std::string> want;
        std::optional<std::string> compared = want;  // the compare value, when it differs from what is shown
    };
    const std::vector<Case> cases = {
        {"abc", EscapeMode::Csv, false, &plain, "abc"},
        {"", EscapeMode::Csv, false, &plain, std::nullopt},
        {"   ", EscapeMode::Csv, false, &plain, "   "},
        {"   ", EscapeMode::Csv, false, &trim, std::nullopt},
        {"   ", EscapeMode::Csv, false, &trim_null, std::nullopt},
        {" Ab ", EscapeMode::Csv, false, &trim, "Ab"},
        {" \xC3\x89t\xC3\xA9 ", EscapeMode::Csv, false, &all, "\xC3\xA9t\xC3\xA9"},
        {"ABC", EscapeMode::Csv, false, &lower, "abc"},
        {"A\"\"B", EscapeMode::Csv, true, &lower, "a\"b"},
        {" \\u00C9 ", EscapeMode::Json, true, &all, "\xC3\xA9"},
        // Invalid UTF-8 is repaired where it is shown; cells compare by the bytes as read.
        {"x\xFF", EscapeMode::Csv, false, &plain, "x" + kFffd, "x\xFF"},
        {" X\xFF ", EscapeMode::Csv, false, &all, "x" + kFffd, "x\xFF"},
        {"\xFE", EscapeMode::Csv, false, &lower, kFffd, "\xFE"},
    };
    for (const auto& c : cases) {
        InputSlab s = slab_of(c.raw, c.mode);
        FieldHandle h = whole(s, c.flagged);
        auto shown = field_handle_to_display_text(s, h, *c.settings, "a report cell");
        // The outer optional must be present before its inner value is compared; the inner value
        // is empty where the field shows nothing.
        ASSERT_TRUE(shown.has_value()) << c.raw;
        EXPECT_EQ(*shown, c.want) << c.raw;
        // The compare value applies the same trim and case rules but keeps invalid bytes, so "
        // X\xFF " compares as x\xFF while it shows as x followed by U+FFFD.
        EXPECT_EQ(field_handle_to_compare_value(s, h, *c.settings), c.compared) << c.raw;
    }
    InputSlab s = slab_of("abc", EscapeMode::Csv);
    // Null and oversized handles give no value to show and none to compare, even under rules that
    // trim and fold case.
    for (FieldHandle special : {kNullHandle, kOversizedHandle}) {
        EXPECT_EQ(*field_handle_to_display_text(s, special, plain, "x"), std::nullopt);
        EXPECT_EQ(field_handle_to_compare_value(s, special, all), std::nullopt);
    }
}

// After a move, the handle packed against the old slab reads the same bytes from the new one, and
// the mode travels with them.
TEST(InputSlab, MoveKeepsOwnedBytes) {
    InputSlab a = slab_of("hello", EscapeMode::Json);
    FieldHandle h = pack_field_handle(1, 3, false);
    InputSlab b = std::move(a);
    EXPECT_EQ(field_handle_to_string(b, h), "ell");
    EXPECT_EQ(b.mode(), EscapeMode::Json);
}
