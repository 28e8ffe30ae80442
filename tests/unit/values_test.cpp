/*
 * Tests the cell value rules: which texts count as numbers, when two cells are equal under a
 * numeric tolerance, and how trimming, case folding and empty-is-null normalise a cell. It also
 * tests how normalising raw bytes treats invalid UTF-8. The raw-byte test ties
 * normalize_cell_bytes to normalize_owned_cell: repairing the raw result must equal normalising
 * the repaired input, under all eight rule combinations.
 */
#include <gtest/gtest.h>

#include <random>

#include "base/unicode.h"
#include "base/value_rules.h"

using namespace quorvex;

namespace {

// Builds rules positionally as trim, ignore case, empty-is-null, with the fourth field zero, so
// each case reads as three flags.
ValueRules switches(bool trim, bool ignore_case, bool empty_is_null) {
    return ValueRules{trim, ignore_case, empty_is_null, 0};
}

TEST(Values, NumericTest) {
    // Accepted forms include surrounding white space (also non-ASCII spaces), a leading sign, a
    // bare leading or trailing point, and exponents in either case. The parsed values are compared
    // exactly as doubles.
    const std::vector<std::pair<std::string, double>> numeric = {
        {" 42 ", 42}, {"+.5", 0.5}, {"5.", 5}, {"1e5", 1e5}, {"-3.25E-2", -0.0325}, {"\u00a07\u2003", 7}};
    for (const auto& [text, value] : numeric) {
        auto n = is_numeric_cell(text);
        EXPECT_TRUE(n.numeric) << text;
        EXPECT_EQ(n.value, value) << text;
    }
    // Rejected forms are lone signs or exponents, a second point, hex, digit separators, nan and
    // inf, a value beyond double range, blank text and inner spaces.
    for (std::string text : {"-", "e5", "1e", "1.2.3", "0x10", "1_000", "nan", "inf", "1e400", "", "  ", "+", "1 2"})
        EXPECT_FALSE(is_numeric_cell(text).numeric) << text;
    EXPECT_FALSE(is_numeric_cell(std::nullopt).numeric);
}

TEST(Values, CellEquality) {
    struct Case {
        std::optional<std::string> a, b;
        double tolerance;
        bool equal;
    };
    // With tolerance 0.01, 1.000 against 1.005 differs by 0.005 and is equal, while against 1.02
    // it differs by 0.02 and is not. A zero or negative-zero tolerance leaves 1.0 and 1.00
    // unequal, so numbers match by value only under a positive tolerance. A non-number never
    // matches a number, and empty text is not null.
    const std::vector<Case> cases = {
        {"1.000", "1.005", 0.01, true},
        {"1.000", "1.02", 0.01, false},
        {"abc", "abc", 0.01, true},
        {"1.0", "1.00", 0, false},
        {std::nullopt, std::nullopt, 0, true},
        {"", std::nullopt, 0, false},
        {"1", "2", -0.0, false},
        {"1", "1.0", 0.5, true},
        {"x", "1", 5, false},
    };
    for (const auto& c : cases) {
        std::optional<std::string_view> a, b;
        if (c.a) a = *c.a;
        if (c.b) b = *c.b;
        ValueRules rules;
        rules.tolerance = c.tolerance;
        EXPECT_EQ(compared_cells_equal(a, b, rules.run_number_rule()), c.equal)
            << c.a.value_or("null") << " " << c.b.value_or("null");
    }
}

TEST(Values, Normalisation) {
    struct Case {
        Cell in;
        ValueRules s;
        Cell out;
    };
    // Trimming white-space-only text gives null even with empty-is-null off, while untrimmed
    // blanks stay as they are. Case folding is the full kind: one capital can fold to two code
    // points, and the Greek word ends in final sigma.
    const std::vector<Case> cases = {
        {"  ", switches(true, false, true), std::nullopt},
        {"  ", switches(false, false, true), "  "},
        {"  ", switches(true, false, false), std::nullopt},
        {"", switches(false, false, true), std::nullopt},
        {" a\u3000", switches(true, false, false), "a"},
        {"STRASSE", switches(false, true, false), "strasse"},
        {"ΟΔΟΣ", switches(false, true, false), "οδος"},
        {"İ", switches(false, true, false), "i\u0307"},
        {std::nullopt, switches(true, true, true), std::nullopt},
        {" X ", switches(false, false, false), " X "},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_owned_cell(c.in, c.s), c.out) << c.in.value_or("null");
}

// Normalising raw bytes keeps every invalid sequence as it is, and shows (once
// repaired) what normalising the repaired text gives.
TEST(Values, NormalisationOfRawBytes) {
    // Trimming and folding work around invalid bytes without dropping them. A capital sigma after
    // a letter folds to final sigma, while one between invalid bytes folds to the ordinary small
    // sigma.
    EXPECT_EQ(normalize_cell_bytes(" \xff ", switches(true, false, false)), "\xff");
    EXPECT_EQ(normalize_cell_bytes("\xC3\x84\xfe", switches(false, true, false)), "\xC3\xA4\xfe");
    EXPECT_EQ(normalize_cell_bytes("\xfeΣ\xff", switches(false, true, false)), "\xfeσ\xff");
    EXPECT_EQ(normalize_cell_bytes("ΑΣ\xff", switches(false, true, false)), "ας\xff");
    EXPECT_EQ(normalize_cell_bytes(" \u3000", switches(true, false, true)), std::nullopt);
    // Cells that differ only in which invalid byte they hold stay different under every rule.
    EXPECT_NE(normalize_cell_bytes("a\xff", switches(true, true, true)),
              normalize_cell_bytes("a\xfe", switches(true, true, true)));

    std::mt19937_64 rng(5);
    const std::vector<std::string> pieces = {"A",    "b",    " ",        "\xC3\x89", "\xCE\xA3",     "\xE2\x80\x83",
                                             "\xff", "\xC3", "\xE2\x80", "\x80",     "\xF0\x9F\x98", "\xED\xA0\x80",
                                             "Z"};
    for (int round = 0; round < 2000; ++round) {
        std::string bytes;
        for (size_t i = rng() % 8; i > 0; --i) bytes += pieces[rng() % pieces.size()];
        if (bytes.empty()) continue;
        // The three bits of the counter give all eight combinations of trim, ignore case and
        // empty-is-null. A null on one side must match a null on the other.
        for (int rules = 0; rules < 8; ++rules) {
            ValueRules s = switches(rules & 1, rules & 2, rules & 4);
            Cell raw = normalize_cell_bytes(bytes, s);
            Cell repaired = normalize_owned_cell(repair_utf8(bytes), s);
            EXPECT_EQ(raw ? Cell(repair_utf8(*raw)) : Cell(), repaired) << bytes << " rules " << rules;
        }
    }
}

TEST(Unicode, RepairAndStrip) {
    // A surrogate's three bytes become three replacement characters, but a four-byte sequence cut
    // short becomes one. White-space stripping leaves invalid bytes in place and removes line
    // separators, tabs and NEL.
    EXPECT_EQ(repair_utf8("a\xED\xA0\x80z"), "a\uFFFD\uFFFD\uFFFDz");
    EXPECT_EQ(repair_utf8("\xF0\x9F\x98"), "\uFFFD");
    EXPECT_EQ(repair_utf8("ok é"), "ok é");
    EXPECT_TRUE(is_valid_utf8("é"));
    EXPECT_FALSE(is_valid_utf8("\xC3"));
    EXPECT_EQ(strip_white_space("\xC3 a \xC3"), "\xC3 a \xC3");
    EXPECT_EQ(strip_white_space("\u2028\t x\u0085"), "x");
}

}  // namespace
