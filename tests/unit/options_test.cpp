/*
 * Tests the command-line option parser against one fixed list of accepted names. The cases cover
 * how arguments split into options and positionals, which messages name a missing value or an
 * unknown option, which occurrence of a repeated option a lookup returns, how counts are parsed,
 * and how comma lists are split. Every case goes through the local parse helper, so all of them
 * see the same accepted names.
 */
#include <gtest/gtest.h>

#include "cli/option_parser.h"

using namespace quorvex;

namespace {

// Long and one-letter spellings are both listed. Names such as "nope" and "Key" are absent, so the
// error cases below are refused.
const std::vector<std::string_view> kAccepted = {"help", "h", "key", "k", "trim", "threads", "frobnicate", "csv"};

Result<ParsedArgs> parse(std::vector<std::string> args) { return parse_command_args(args, kAccepted); }

TEST(Options, SplitsOptionsAndPositionals) {
    // By the expectations, "--key" takes the next "-x" as its value even though it starts with a
    // dash. The bare "-" and "--" stay positionals, "---key=a=b" reads as key with value "a=b"
    // because it splits at the first '=', and "--frobnicate" takes "3".
    auto p = parse({"a.csv", "--key", "-x", "-", "--", "---key=a=b", "--trim=no", "b.csv", "--frobnicate", "3"});
    ASSERT_TRUE(p);
    EXPECT_EQ(p->positionals, (std::vector<std::string>{"a.csv", "-", "--", "b.csv"}));
    ASSERT_EQ(p->options.size(), 4u);
    EXPECT_EQ(p->options[0].name, "key");
    EXPECT_EQ(p->options[0].value, "-x");
    EXPECT_EQ(p->options[1].name, "key");
    EXPECT_EQ(p->options[1].value, "a=b");
    EXPECT_EQ(p->options[2].name, "trim");
    EXPECT_EQ(p->options[2].value, "no");
    EXPECT_EQ(p->options[3].value, "3");
}

TEST(Options, MissingValueNamesTheArgumentAsTyped) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"a.csv", "b.csv", "--key"}, "--key needs a value"},
        {{"-k"}, "-k needs a value"},
        {{"--help", "--key"}, "--key needs a value"},
        {{"--nope", "x"}, "unknown option: --nope"},
        {{"--nope=1"}, "unknown option: --nope"},
        {{"-Key", "a"}, "unknown option: --Key"},
    };
    for (const auto& [args, message] : cases) {
        auto p = parse(args);
        ASSERT_FALSE(p) << message;
        EXPECT_EQ(p.error().message, message);
    }
    // Unlike a trailing --key, a trailing --trim is accepted, so only some names demand a value.
    EXPECT_TRUE(parse({"a.csv", "b.csv", "--trim"}));
}

TEST(Options, FirstOccurrenceDecides) {
    // The -k and --key entries count as the same option when the lookup is also given 'k', so "a"
    // comes first. Asking for "key" alone skips the -k entry and finds "b". The later empty
    // "--key=" is never reached.
    auto p = parse({"-k", "a", "--key", "b", "--key="});
    ASSERT_TRUE(p);
    EXPECT_EQ(find_option_value(p->options, "key", 'k'), "a");
    EXPECT_EQ(find_option_value(p->options, "key"), "b");
    auto q = parse({"--trim", "--trim=x"});
    // The first --trim has no value, so the lookup gives nullopt even though a later --trim=x
    // carries one; has_option still sees it.
    EXPECT_EQ(find_option_value(q->options, "trim"), std::nullopt);
    EXPECT_TRUE(has_option(q->options, "trim"));
    EXPECT_FALSE(has_option(q->options, "key"));
    // One or two dashes work alike for these spellings. A value attached to --help does not stop
    // it being found under one of its two names.
    for (auto args : {std::vector<std::string>{"--h"}, {"-help"}, {"--help=1"}}) {
        auto r = parse(args);
        EXPECT_TRUE(has_option(r->options, "help") || has_option(r->options, "h"));
    }
}

TEST(Options, CountValues) {
    const std::vector<std::pair<std::string, std::optional<uint64_t>>> good = {
        {"+8", 8}, {"0", 0}, {"18446744073709551615", UINT64_MAX}};
    for (const auto& [text, want] : good) {
        auto p = parse({"--threads", text});
        auto v = parse_count_option(p->options, "threads");
        ASSERT_TRUE(v) << text;
        EXPECT_EQ(*v, want);
    }
    // A minus sign, trailing junk, a leading space, empty text and one past UINT64_MAX are all
    // refused with the same message quoting the text.
    for (std::string bad : {"-8", "8x", " 8", "", "18446744073709551616"}) {
        auto p = parse({"--threads", bad});
        auto v = parse_count_option(p->options, "threads");
        ASSERT_FALSE(v) << bad;
        EXPECT_EQ(v.error().message, "--threads must be a number, got: " + bad);
    }
    auto none = parse({});
    // An absent option is not an error; the result holds nullopt.
    EXPECT_EQ(*parse_count_option(none->options, "threads"), std::nullopt);
}

TEST(Options, CommaLists) {
    EXPECT_EQ(split_comma_list(" id ,, region ,"), (std::vector<std::string>{"id", "region"}));
    // No-break and ideographic spaces are trimmed like ASCII spaces.
    EXPECT_EQ(split_comma_list("\u00a0a\u3000,b"), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(split_comma_list("").empty());
}

}  // namespace
