/*
 * Checks how command-line words become CompareSettings. parse_command_args first checks the words
 * against the list of known option names, build_compare_settings turns the options into typed
 * values, and validate_compare_settings then checks ranges and picks the engine. Each stage
 * reports only its first failing check, in a fixed order. The file also covers how a requested
 * thread count is capped by the machine and how engine names are parsed.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "base/parallel.h"
#include "cli/compare_settings.h"

using namespace quorvex;

namespace {

// All option names the parser accepts, long and short.
const std::vector<std::string_view> kAll = {
    "help",       "h",        "key",     "k",      "compare",   "c",           "ignore",
    "i",          "profile",  "p",       "config", "trim",      "ignore-case", "empty-is-null",
    "tolerance",  "max-rows", "threads", "memory", "delimiter", "encoding",    "engine",
    "export-dir", "summary",  "out",     "o",      "json",      "no-compress", "fail-on-dups",
    "markdown"};

// A parse error is returned as it is, and only parsed options reach build_compare_settings.
Result<CompareSettings> build(std::vector<std::string> args) {
    auto p = parse_command_args(args, kAll);
    if (!p) return std::unexpected(p.error());
    return build_compare_settings(p->options);
}

TEST(Settings, BuildingErrorsInTheirOrder) {
    // Number checks come before the key check, since a bad --tolerance without --key reports the
    // tolerance. --max-rows is reported before --threads when both are bad. nan, inf and the
    // overflowing 1e400 are rejected as numbers. --summary conflicts with --out and --export-dir,
    // and a profile with a missing config file fails on the file.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, "--key (or a profile with key) is required"},
        {{"--key="}, "--key (or a profile with key) is required"},
        {{"-k", "id", "--tolerance", "abc"}, "--tolerance must be a number, got: abc"},
        {{"-k", "id", "--tolerance", "nan"}, "--tolerance must be a number, got: nan"},
        {{"-k", "id", "--tolerance", "inf"}, "--tolerance must be a number, got: inf"},
        {{"-k", "id", "--tolerance", "1e400"}, "--tolerance must be a number, got: 1e400"},
        {{"-k", "id", "--max-rows", "x", "--threads", "y"}, "--max-rows must be a number, got: x"},
        {{"-k", "id", "--threads", "-1"}, "--threads must be a number, got: -1"},
        {{"-k", "id", "--memory", "1.5G"}, "--memory must be a size such as 512M or 8G, got: 1.5G"},
        {{"--tolerance", "x"}, "--tolerance must be a number, got: x"},
        {{"-k", "id", "--summary", "-o", "r.html", "--json", "s.json"},
         "--summary writes no report; --out asks for one"},
        {{"-k", "id", "--summary", "--export-dir", "x"}, "--summary writes no export; --export-dir asks for one"},
        {{"-k", "id", "-p", "nightly", "--config", "/nonexistent/q.toml"},
         "config file not found: /nonexistent/q.toml"},
    };
    for (const auto& [args, message] : cases) {
        auto s = build(args);
        ASSERT_FALSE(s) << message;
        EXPECT_EQ(s.error().message, message);
    }
}

TEST(Settings, CommandLineValues) {
    // "a, b" is split on the comma with spaces dropped, and a second -k appends z. "+7" is read as
    // 7. 512MiB is 512 × 1024 × 1024 = 536870912. "semicolon" names ';'. " TURBO " is trimmed and
    // matched without case. keep_rows stays on when no summary is asked for.
    auto s = build({"--key",
                    "a, b",
                    "-k",
                    "z",
                    "-c",
                    "y",
                    "-i",
                    "x",
                    "--trim",
                    "--ignore-case",
                    "--empty-is-null",
                    "--tolerance",
                    "1e-3",
                    "--max-rows",
                    "+7",
                    "--threads",
                    "3",
                    "--memory",
                    "512MiB",
                    "--delimiter",
                    "semicolon",
                    "--encoding",
                    "latin1",
                    "--engine",
                    " TURBO ",
                    "--export-dir",
                    "out"});
    ASSERT_TRUE(s);
    EXPECT_EQ(s->key, (std::vector<std::string>{"a", "b", "z"}));  // -k given twice joins
    EXPECT_EQ(s->compare, std::optional<std::vector<std::string>>(std::vector<std::string>{"y"}));
    EXPECT_EQ(s->ignore, std::vector<std::string>{"x"});
    EXPECT_TRUE(s->trim && s->ignore_case && s->empty_is_null);
    EXPECT_EQ(s->tolerance, 0.001);
    EXPECT_EQ(s->max_rows, 7u);
    EXPECT_EQ(s->threads, 3u);
    EXPECT_EQ(s->memory, 536870912u);
    EXPECT_EQ(s->delimiter, U';');
    EXPECT_EQ(s->encoding, "latin1");
    EXPECT_EQ(s->export_dir, "out");
    EXPECT_TRUE(s->keep_rows);
    EXPECT_EQ(validate_compare_settings(*s), EngineChoice::Turbo);

    // The delimiter is one code point, so a non-ASCII letter is allowed, and an empty delimiter
    // means none was chosen. --summary turns keep_rows off unless a Markdown summary needs the
    // rows.
    auto d = build({"-k", "id", "--delimiter", "é"});
    EXPECT_EQ(d->delimiter, U'é');
    auto empty = build({"-k", "id", "--delimiter", ""});
    EXPECT_EQ(empty->delimiter, std::nullopt);
    auto summary = build({"-k", "id", "--summary", "a", "b"});
    EXPECT_FALSE(summary->keep_rows);
    EXPECT_TRUE(build({"-k", "id", "--summary", "--json", "s.json"}));
    // The Markdown summary shows the first changed keys, so their rows are kept.
    EXPECT_TRUE(build({"-k", "id", "--summary", "--markdown", "-"})->keep_rows);
}

TEST(Settings, DriverChecksInTheirOrder) {
    // Each check starts from the defaults with key id, applies one change and returns the first
    // error message, or an empty string when validation passes.
    auto check = [](auto mutate) {
        CompareSettings s = make_default_compare_settings();
        s.key = {"id"};
        mutate(s);
        auto r = validate_compare_settings(s);
        return r ? std::string() : r.error().message;
    };
    // The order is key, then tolerance, then max_rows, then threads, then memory, so each case
    // also sets the next field wrong to show that the earlier one is reported. -0.0 is not
    // negative and passes. An unknown engine is named in lower case.
    EXPECT_EQ(check([](CompareSettings& s) {
                  s.key.clear();
                  s.max_rows = 0;
              }),
              "at least one key column is required");
    EXPECT_EQ(check([](CompareSettings& s) {
                  s.tolerance = -0.5;
                  s.max_rows = 0;
              }),
              "--tolerance must not be negative, got -0.5");
    EXPECT_EQ(check([](CompareSettings& s) { s.tolerance = -0.0; }), "");
    EXPECT_EQ(check([](CompareSettings& s) {
                  s.max_rows = 0;
                  s.threads = 0;
              }),
              "--max-rows must be positive, got 0");
    EXPECT_EQ(check([](CompareSettings& s) {
                  s.threads = 0;
                  s.memory = 0;
              }),
              "--threads must be positive, got 0");
    EXPECT_EQ(check([](CompareSettings& s) { s.memory = 0; }), "--memory must be positive, got 0");
    EXPECT_EQ(check([](CompareSettings& s) { s.engine = "Turbo2"; }),
              "unknown engine: turbo2. Choose one of auto, turbo, sortmerge, native");
    CompareSettings s = make_default_compare_settings();
    s.key = {"id"};
    // Validation fills an empty encoding with utf-8 and an empty engine with auto in the settings
    // themselves, so it must get a mutable object.
    s.encoding = "";
    s.engine = "";
    EXPECT_EQ(validate_compare_settings(s), EngineChoice::Auto);
    EXPECT_EQ(s.encoding, "utf-8");
    EXPECT_EQ(s.engine, "auto");
}

// A worker count beyond what the machine can use runs as a few workers per
// processor, never above the fixed ceiling.
TEST(Settings, ThreadCountIsCapped) {
    // The ceiling is the processor count times kWorkersPerProcessor, but no more than kMaxWorkers.
    // The default resolves to one worker per processor up to kMaxWorkers, and any request above
    // the ceiling, even UINT64_MAX, is lowered to it.
    const uint64_t processors = std::max<uint64_t>(available_parallelism(), 1);
    const uint64_t most = max_useful_workers();
    EXPECT_EQ(most, std::min(processors * kWorkersPerProcessor, kMaxWorkers));
    CompareSettings s = make_default_compare_settings();
    EXPECT_EQ(resolve_thread_count(s), std::min(processors, kMaxWorkers));
    for (uint64_t requested : {uint64_t{1}, uint64_t{3}, most, most + 1, uint64_t{100000}, UINT64_MAX}) {
        s.threads = requested;
        EXPECT_EQ(resolve_thread_count(s), std::min(requested, most)) << requested;
    }
}

TEST(Settings, EngineNames) {
    struct Case {
        std::string text;
        EngineChoice choice;
        std::string name;
    };
    // Names match without case after surrounding tabs, spaces and a non-breaking space are
    // trimmed. A space inside a name, or a trailing character, is rejected.
    const std::vector<Case> good = {{"auto", EngineChoice::Auto, "auto"},
                                    {" TURBO\t", EngineChoice::Turbo, "turbo"},
                                    {"SortMerge", EngineChoice::Sortmerge, "sortmerge"},
                                    {"\u00a0native", EngineChoice::Native, "native"}};
    for (const auto& c : good) {
        EXPECT_EQ(parse_engine_name(c.text), c.choice) << c.text;
        EXPECT_EQ(format_engine_choice(c.choice), c.name);
    }
    EXPECT_FALSE(parse_engine_name("TURBO2"));
    EXPECT_FALSE(parse_engine_name("tur bo"));
}

}  // namespace
