/*
 * Checks how profile text sets the numeric flag and the absolute and relative tolerances, and how
 * apply_profile copies them into compare settings. Each test parses a one-profile text with
 * parse_profiles_text, reads the profile back through only_profile, and compares fields or the
 * exact refusal message.
 */
#include <gtest/gtest.h>

#include "cli/profiles.h"

using namespace quorvex;

namespace {

using Tolerances = std::vector<ColumnTolerance>;

// Returns the single parsed profile, or a static default-built one when parsing failed or gave
// another count, so a bad parse shows up as failing field checks rather than a crash.
const Profile& only_profile(const std::expected<ProfileMap, std::string>& parsed) {
    static const Profile none;
    if (!parsed || parsed->size() != 1) return none;
    return parsed->begin()->second;
}

// Only the literals true and false are accepted; a profile that leaves numeric out reads as false.
TEST(ProfileNumbers, NumericIsTrueOrFalse) {
    EXPECT_EQ(only_profile(parse_profiles_text("[profiles.x]\nnumeric = true\n")).numeric, true);
    EXPECT_EQ(only_profile(parse_profiles_text("[profiles.x]\nnumeric = false\n")).numeric, false);
    EXPECT_FALSE(only_profile(parse_profiles_text("[profiles.x]\ntrim = true\n")).numeric);
    auto refused = parse_profiles_text("[profiles.x]\nnumeric = 1\n");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "numeric must be true or false, got: 1");
}

// Both tolerances take a number for every column, the options' name=number
// entries (quoted or not) or an inline table.
TEST(ProfileNumbers, TolerancesForEveryColumnAndByName) {
    struct Case {
        std::string value;
        std::optional<double> every;
        Tolerances named;
    };
    // every is the tolerance for all columns and named the per-column list; quoting a bare number
    // changes nothing, "0.2, price=0.01" sets both at once, inline-table names may be quoted, and
    // 1e-3 reads as 0.001.
    const std::vector<Case> cases = {
        {"0.5", 0.5, {}},
        {"\"0.5\"", 0.5, {}},
        {"\"price=0.01,qty=0\"", std::nullopt, {{"price", 0.01}, {"qty", 0}}},
        {"price=0.01", std::nullopt, {{"price", 0.01}}},
        {"\"0.2, price=0.01\"", 0.2, {{"price", 0.01}}},
        {"{ price = 0.01, \"unit cost\" = 2 }", std::nullopt, {{"price", 0.01}, {"unit cost", 2}}},
        {"{price=1e-3} # per column", std::nullopt, {{"price", 0.001}}},
    };
    for (const Case& c : cases) {
        for (const std::string key : {"tolerance", "rel_tolerance"}) {
            SCOPED_TRACE(key + " = " + c.value);
            auto parsed = parse_profiles_text("[profiles.x]\n" + key + " = " + c.value + "\n");
            ASSERT_TRUE(parsed) << parsed.error();
            const Profile& p = only_profile(parsed);
            const bool rel = key == "rel_tolerance";
            EXPECT_EQ(rel ? p.rel_tolerance : p.tolerance, c.every);
            EXPECT_EQ(rel ? p.column_rel_tolerances : p.column_tolerances, c.named);
            // Setting one kind of tolerance leaves the other kind's whole-column value unset.
            EXPECT_FALSE(rel ? p.tolerance : p.rel_tolerance);
        }
    }
}

TEST(ProfileNumbers, RefusesToleranceValuesThatAreNotNumbers) {
    // Entry messages repeat the value with blanks removed, as in "price=0.1,=2"; an empty inline
    // table is refused as not a number, with an empty value after "got: ".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"tolerance = -1", "tolerance must not be negative, got -1"},
        {"rel_tolerance = inf", "rel_tolerance must be a number, got: inf"},
        {"tolerance = \"price=x\"", "tolerance must be column=number entries, got: price=x"},
        {"rel_tolerance = { price = 0.1, =2 }", "rel_tolerance must be column=number entries, got: price=0.1,=2"},
        {"tolerance = {}", "tolerance must be a number, got: "},
    };
    for (const auto& [line, message] : cases) {
        auto parsed = parse_profiles_text("[profiles.x]\n" + line + "\n");
        ASSERT_FALSE(parsed) << line;
        EXPECT_EQ(parsed.error(), message);
    }
}

TEST(ProfileNumbers, AppliedToTheSettings) {
    auto parsed = parse_profiles_text(
        "[profiles.x]\nnumeric = true\ntolerance = \"0.5,price=0.01\"\nrel_tolerance = { qty = 0.001 }\n");
    ASSERT_TRUE(parsed) << parsed.error();
    CompareSettings s = make_default_compare_settings();
    apply_profile(only_profile(parsed), s);
    EXPECT_TRUE(s.numeric);
    EXPECT_EQ(s.tolerance, 0.5);
    EXPECT_EQ(s.column_tolerances, (Tolerances{{"price", 0.01}}));
    // The profile names only qty for the relative tolerance, so the whole-column relative
    // tolerance stays at 0.
    EXPECT_EQ(s.rel_tolerance, 0);
    EXPECT_EQ(s.column_rel_tolerances, (Tolerances{{"qty", 0.001}}));
}

}  // namespace
