/*
 * Checks the UTF-8 validator against a fixed table and against the repair function, where text
 * counts as valid exactly when repair_utf8 returns it unchanged. The table covers multi-byte
 * sequences that cross sixteen- and thirty-two-byte edges, sequences cut off at the very end,
 * overlong forms, surrogates, values past the top code point, and stray or doubled lead bytes. A
 * seeded random test then builds mixed strings and requires both views to agree on every one.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/unicode.h"

using namespace quorvex;

namespace {

// Valid text is what repairing leaves as it is.
bool valid_by_repair(const std::string& s) { return repair_utf8(s) == s; }

}  // namespace

TEST(Utf8Validity, Cases) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    // Each case is checked twice, once by the validator and once by repair, so the two must agree
    // on every entry. The label on each invalid row names the rule it breaks.
    const std::vector<Case> cases = {
        {"", true},
        {"plain ASCII text that runs past sixteen bytes", true},
        {"caf\xC3\xA9", true},
        {"0123456789abcde\xC3\xA9 across a block edge", true},
        {"0123456789abcd\xE2\x82\xAC across a block edge", true},
        {"0123456789abcdef0123456789abcd\xE2\x82\xAC", true},
        {"0123456789abcdef0123456789abcde\xC3", false},
        {"0123456789abcdef0123456789abcd\xE2\x82", false},
        {"emoji \xF0\x9F\x98\x80 and more text after it", true},
        {"\xE0\xA0\x80 lowest three-byte", true},
        {"\xE0\x80\x80 overlong three-byte", false},
        {"\xED\x9F\xBF below the surrogates", true},
        {"\xED\xA0\x80 a surrogate", false},
        {"\xC0\x80 overlong two-byte", false},
        {"\xC1\xBF overlong two-byte", false},
        {"\xF4\x90\x80\x80 past U+10FFFF", false},
        {"a stray continuation \x80 byte", false},
        {"Latin-1 caf\xE9 text", false},
        {"\xFF", false},
        {"\xC3\xA9\xC3", false},
        {"two leads \xC3\xC3\xA9", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
        EXPECT_EQ(valid_by_repair(c.bytes), c.valid) << c.bytes;
    }
}

TEST(Utf8Validity, AgreesWithRepairOnMixedText) {
    // The fixed seed makes every run draw the same 20000 strings, so a failure can be reproduced
    // from the printed bytes.
    std::mt19937_64 rng(11);
    const std::vector<std::string> pieces = {"a",
                                             "bcdefgh",
                                             ",",
                                             "\xC3\xA9",
                                             "\xE2\x82\xAC",
                                             "\xF0\x9F\x98\x80",
                                             "\xE0\xA0\x80",
                                             "\xE0\x80\x80",
                                             "\xED\x9F\xBF",
                                             "\xED\xA0\x80",
                                             "\xC0\x80",
                                             "\x80",
                                             "\xC3",
                                             "\xE2\x82",
                                             "\xF4\x90\x80\x80",
                                             "\xFF",
                                             "\xEF\xBF\xBD",
                                             "0123456789abcdef"};
    for (int round = 0; round < 20000; ++round) {
        std::string s;
        // Up to 23 pieces are joined, and a count of zero gives the empty string, which must count
        // as valid. For each piece, one draw in eight picks from the whole list, including the
        // broken sequences. Otherwise one in five picks index 17, the sixteen-byte ASCII run, and
        // the rest pick one of the first five pieces, all well formed. Most strings are therefore
        // valid, and the long run reaches block-sized stretches.
        const size_t count = rng() % 24;
        // Mostly the well-formed pieces, sometimes any piece.
        for (size_t i = 0; i < count; ++i)
            s += pieces[rng() % 8 == 0 ? rng() % pieces.size() : rng() % 5 == 0 ? 17 : rng() % 5];
        ASSERT_EQ(is_valid_utf8(s), valid_by_repair(s)) << s;
    }
}
