// The Parquet column engine against the turbo engine on random pairs of
// Parquet files written by the test-only writer: text files in every layout the
// narrow reader reads raw (PLAIN and dictionary pages, dictionaries giving way to
// PLAIN, required and optional columns, every codec, several row groups), and
// typed files it reads through the full reader's decoder (integers,
// doubles, booleans, DELTA pages, every codec, version-2 pages), random value
// rules, thread counts and row caps. Both engines must give the same counts
// line, the same JSON summary and the same report sections, and with an export
// folder the same export files.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine_outputs.h"
#include "harness.h"
#include "number_note.h"
#include "report_cut_note.h"
#include "test_parts.h"
#include "test_scale.h"
#include "text_parquet_builder.h"

using e2e::report_sections;
using e2e::run_quorvex;
using e2e::RunOptions;
using e2e::TempDir;
using e2e::without_run_details;
using namespace quorvex::testing;
using quorvex::kEncodingPlain;

namespace {

// Values that collide under the value rules: case, blanks, empty, numbers.
const std::vector<std::string> kPool = {"",     "a",  "A",   " a",   "a ", "b",   "1",    "1.0",         "1.00",
                                        "1.05", "2",  "-3",  "é",    "É",  "x,y", "q\"q", "line\nbreak", "中文",
                                        "😀",    "zz", "1e3", "1000", "+1", "n/a"};

struct Pair {
    std::string a;
    std::string b;
    std::vector<std::string> names;
};

// Long values that rows repeat (the turbo engine writes a value repeated within
// a piece of a decoded side as a reference to its first place), some differing
// only in their last byte, one past the one-byte length of a decoded cell, with
// short ones among them.
const std::vector<std::string> kLongPool = {std::string(24, 'v'),
                                            std::string(23, 'v') + "w",
                                            "a value long enough to be repeated by reference",
                                            "a value long enough to be repeated by referencE",
                                            "A VALUE LONG ENOUGH TO BE REPEATED BY REFERENCE",
                                            "  padded value long enough to be repeated  ",
                                            std::string(300, 'x'),
                                            std::string(299, 'x') + "y",
                                            "1",
                                            "1.0",
                                            "",
                                            "x"};

std::string rows_text(std::mt19937_64& rng, bool unique_keys, size_t i, const std::vector<std::string>& pool) {
    if (unique_keys) return "k" + std::to_string(i);
    return pool[rng() % pool.size()];
}

TextTable random_table(std::mt19937_64& rng, size_t rows, size_t columns, const std::vector<bool>& optional,
                       bool unique_keys, size_t key_offset, const std::vector<std::string>& pool = kPool) {
    TextTable table;
    for (size_t r = 0; r < rows; ++r) {
        std::vector<TextCell> row;
        for (size_t c = 0; c < columns; ++c) {
            if (optional[c] && rng() % 9 == 0) {
                row.push_back(std::nullopt);
            } else if (c == 0) {
                row.push_back(rows_text(rng, unique_keys, r + key_offset, pool));
            } else {
                row.push_back(pool[rng() % pool.size()]);
            }
        }
        table.push_back(std::move(row));
    }
    return table;
}

// B: A's rows with some removed, some changed, some added, some duplicated, shuffled.
TextTable derive_b(std::mt19937_64& rng, const TextTable& a, size_t columns, const std::vector<bool>& optional,
                   bool unique_keys, const std::vector<std::string>& pool = kPool) {
    TextTable b;
    for (const auto& row : a) {
        if (rng() % 10 == 0) continue;
        auto copy = row;
        if (rng() % 4 == 0) {
            const size_t c = 1 + rng() % (columns - 1);
            copy[c] = optional[c] && rng() % 3 == 0 ? TextCell() : TextCell(pool[rng() % pool.size()]);
        }
        b.push_back(std::move(copy));
        if (rng() % 25 == 0) b.push_back(b.back());
    }
    auto extra = random_table(rng, 1 + rng() % 8, columns, optional, unique_keys, 100000, pool);
    b.insert(b.end(), extra.begin(), extra.end());
    std::shuffle(b.begin(), b.end(), rng);
    return b;
}

// The columns of a random pair: "id" first, then c1, c2, ...; each optional or not.
struct RandomColumns {
    std::vector<std::string> names;
    std::vector<bool> optional;
};

RandomColumns random_columns(std::mt19937_64& rng) {
    const size_t columns = 2 + rng() % 4;
    RandomColumns out;
    for (size_t c = 0; c < columns; ++c) {
        out.names.push_back(c == 0 ? "id" : "c" + std::to_string(c));
        out.optional.push_back(rng() % 2 == 0);
    }
    return out;
}

TextFileLayout random_layout(std::mt19937_64& rng, const std::vector<std::string>& names,
                             const std::vector<bool>& optional) {
    TextFileLayout layout;
    for (size_t c = 0; c < names.size(); ++c)
        layout.columns.push_back({names[c], optional[c], static_cast<TextEncoding>(rng() % 3)});
    layout.codec = static_cast<int>(rng() % 2);
    layout.rows_per_group = 20 + rng() % 200;
    layout.rows_per_page = 5 + rng() % 60;
    return layout;
}

// A random pair of text tables of values from `pool`: the columns (random_columns),
// A of `least_rows` and up to `more_rows` more rows, B derived from A.
struct RandomTextPair {
    std::vector<std::string> names;
    std::vector<bool> optional;
    TextTable a;
    TextTable b;
};

RandomTextPair random_text_pair(std::mt19937_64& rng, size_t least_rows, size_t more_rows,
                                const std::vector<std::string>& pool) {
    RandomTextPair pair;
    auto [names, optional] = random_columns(rng);
    pair.names = std::move(names);
    pair.optional = std::move(optional);
    const size_t columns = pair.names.size();
    const bool unique_keys = rng() % 3 != 0;
    const size_t rows = least_rows + rng() % more_rows;
    pair.a = random_table(rng, rows, columns, pair.optional, unique_keys, 0, pool);
    pair.b = derive_b(rng, pair.a, columns, pair.optional, unique_keys, pool);
    return pair;
}

std::string counts_without_time(const std::string& out) {
    size_t bar = out.rfind(" | ");
    return bar == std::string::npos ? out : out.substr(0, bar);
}

using Env = std::map<std::string, std::optional<std::string>>;

e2e::RunResult run_with(const TempDir& dir, std::vector<std::string> args, const std::vector<std::string>& more,
                        const Env& env = {}) {
    args.insert(args.end(), more.begin(), more.end());
    RunOptions run{args, dir.path()};
    run.env = env;
    return run_quorvex(run);
}

// The column engine's row groups cut into stretches of a few rows (each read
// from the pages that hold its rows) in odd rounds; as they come in even ones.
Env slices_for_round(size_t round) {
    if (round % 2 == 0) return {};
    return {{"QUORVEX_PARQUET_SLICE_ROWS", std::to_string(1 + round % 7)}};
}

// Runs `args` with the engine the inputs choose (its run into `chosen`, with
// `env`) and with `--engine turbo`, and expects the same exit status, counts,
// summary and report sections.
void expect_same_as_turbo(const TempDir& dir, const std::vector<std::string>& args, e2e::RunResult& chosen,
                          const Env& env = {}) {
    chosen = run_with(dir, args, {"-o", "p.html", "--json", "p.json"}, env);
    const e2e::RunResult& parquet = chosen;
    auto turbo = run_with(dir, args, {"-o", "t.html", "--json", "t.json", "--engine", "turbo"});
    ASSERT_TRUE(e2e::nothing_or_number_note(e2e::without_cut_note(turbo.err))) << turbo.err;
    ASSERT_EQ(parquet.err, turbo.err);
    EXPECT_EQ(parquet.status, turbo.status);
    EXPECT_EQ(counts_without_time(parquet.out), counts_without_time(turbo.out));
    EXPECT_EQ(without_run_details(dir.read("p.json")), without_run_details(dir.read("t.json")));
    EXPECT_EQ(report_sections(dir.read("p.html")), report_sections(dir.read("t.html")));
}

// The three export files a run wrote into folder "x".
std::vector<std::string> read_exports(const TempDir& dir) {
    std::vector<std::string> files;
    for (const char* name : {"added.csv", "removed.csv", "changed.csv"})
        files.push_back(dir.read(std::string("x/") + name));
    return files;
}

// Runs `args` with --export-dir as the inputs choose (with `env`) and with
// `--engine turbo`, and expects the Parquet column engine to run and the same
// counts, summary, report sections and export files byte for byte.
void expect_same_export_as_turbo(const TempDir& dir, const std::vector<std::string>& args, const Env& env = {}) {
    auto parquet = run_with(dir, args, {"-o", "p.html", "--json", "p.json", "--export-dir", "x"}, env);
    const std::vector<std::string> parquet_files = read_exports(dir);
    auto turbo = run_with(dir, args, {"-o", "t.html", "--json", "t.json", "--export-dir", "x", "--engine", "turbo"});
    ASSERT_EQ(parquet.err, turbo.err);
    EXPECT_EQ(parquet.status, turbo.status);
    EXPECT_NE(parquet.out.find("| parquet "), std::string::npos) << parquet.out;
    EXPECT_EQ(counts_without_time(parquet.out), counts_without_time(turbo.out));
    EXPECT_EQ(without_run_details(dir.read("p.json")), without_run_details(dir.read("t.json")));
    EXPECT_EQ(report_sections(dir.read("p.html")), report_sections(dir.read("t.html")));
    const std::vector<std::string> turbo_files = read_exports(dir);
    for (size_t i = 0; i < turbo_files.size(); ++i) {
        EXPECT_NE(parquet_files[i].find('\n'), std::string::npos);
        EXPECT_TRUE(parquet_files[i] == turbo_files[i]) << "export file " << i << " differs from the turbo engine's:\n"
                                                        << parquet_files[i] << "\n---\n"
                                                        << turbo_files[i];
    }
}

// 24 random rounds, dealt out over four parts.
class RandomParquetPairs : public ::testing::TestWithParam<e2e::TestPart> {};

TEST_P(RandomParquetPairs, AgreeWithTurbo) {
    std::mt19937_64 rng(20250611);
    const std::vector<std::vector<std::string>> option_sets = {
        {},
        {"--trim"},
        {"--ignore-case", "--empty-is-null"},
        {"--tolerance", "0.1"},
        {"--trim", "--ignore-case", "--tolerance", "0.5", "--max-rows", "3"},
        {"--max-rows", "1"},
    };
    for (size_t round = 0; round < scaled_cases(24); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const auto [names, optional] = random_columns(rng);
        const size_t columns = names.size();
        const bool unique_keys = rng() % 3 != 0;
        const size_t rows = rng() % 5 == 0 ? rng() % 4 : 50 + rng() % 400;
        TextTable a = random_table(rng, rows, columns, optional, unique_keys, 0);
        TextTable b = derive_b(rng, a, columns, optional, unique_keys);

        const TextFileLayout layout_a = random_layout(rng, names, optional);
        const TextFileLayout layout_b = random_layout(rng, names, optional);
        std::vector<std::string> keys = {"id"};
        if (columns > 2 && rng() % 3 == 0) keys.push_back(names[1 + rng() % (columns - 1)]);
        std::string key = keys[0];
        for (size_t i = 1; i < keys.size(); ++i)
            if (keys[i] != keys[0]) key += "," + keys[i];

        const auto& options = option_sets[static_cast<size_t>(round) % option_sets.size()];
        std::vector<std::string> common = {"compare", "a.parquet", "b.parquet", "-k", key, "--no-compress"};
        common.insert(common.end(), options.begin(), options.end());
        if (rng() % 2) {
            common.push_back("--threads");
            common.push_back(std::to_string(1 + rng() % 8));
        }
        if (!GetParam().holds(round)) continue;

        TempDir dir;
        dir.write("a.parquet", build_text_parquet(a, layout_a));
        dir.write("b.parquet", build_text_parquet(b, layout_b));
        e2e::RunResult parquet;
        ASSERT_NO_FATAL_FAILURE(expect_same_as_turbo(dir, common, parquet, slices_for_round(round)));
        EXPECT_NE(parquet.out.find("| parquet "), std::string::npos) << parquet.out;
        auto summary = run_with(dir, common, {"--summary"});
        EXPECT_EQ(counts_without_time(summary.out), counts_without_time(parquet.out));
    }
}

QUORVEX_TEST_PARTS(ParquetEngineDiff, RandomParquetPairs, 4);

// The export files of random pairs, as the turbo engine writes them: nulls,
// repeated keys, value rules, columns left out by --ignore, a column each file
// alone has, and row caps that cut the report but never the export.
class RandomParquetExports : public ::testing::TestWithParam<e2e::TestPart> {};

TEST_P(RandomParquetExports, AgreeWithTurbo) {
    std::mt19937_64 rng(20261216);
    const std::vector<std::vector<std::string>> option_sets = {
        {},
        {"--trim", "--max-rows", "2"},
        {"--ignore-case", "--empty-is-null"},
        {"--ignore", "c1"},
        {"--trim", "--ignore-case", "--tolerance", "0.5", "--max-rows", "1"},
        {"--max-rows", "1", "--ignore-case"},
    };
    for (size_t round = 0; round < scaled_cases(16); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        auto [names, optional] = random_columns(rng);
        // A last column each file has under its own name: not compared, exported on its side.
        const bool one_sided = rng() % 2 == 0;
        if (one_sided) optional.push_back(rng() % 2 == 0);
        const size_t columns = optional.size();
        const bool unique_keys = rng() % 3 != 0;
        const size_t rows = rng() % 5 == 0 ? rng() % 4 : 30 + rng() % 200;
        const auto& pool = round % 4 == 3 ? kLongPool : kPool;
        TextTable a = random_table(rng, rows, columns, optional, unique_keys, 0, pool);
        TextTable b = derive_b(rng, a, columns, optional, unique_keys, pool);
        std::vector<std::string> names_a = names, names_b = names;
        if (one_sided) {
            names_a.push_back("only_a");
            names_b.push_back("only_b");
        }
        std::vector<std::string> args = {"compare", "a.parquet", "b.parquet", "-k", "id", "--no-compress"};
        // --ignore leaves a compared column only where there are two.
        const auto& options = option_sets[round % option_sets.size()];
        if (options.empty() || options.front() != "--ignore" || names.size() > 2)
            args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {"--threads", std::to_string(1 + rng() % 8)});
        const TextFileLayout layout_a = random_layout(rng, names_a, optional);
        const TextFileLayout layout_b = random_layout(rng, names_b, optional);
        if (!GetParam().holds(round)) continue;

        TempDir dir;
        dir.write("a.parquet", build_text_parquet(a, layout_a));
        dir.write("b.parquet", build_text_parquet(b, layout_b));
        ASSERT_NO_FATAL_FAILURE(expect_same_export_as_turbo(dir, args, slices_for_round(round)));
    }
}

QUORVEX_TEST_PARTS(ParquetEngineDiff, RandomParquetExports, 4);

// Text columns whose numbers compare exactly by value (--numeric without a
// tolerance) are compared by row groups, each text that reads as a number coded
// as that number: every spelling of a number, blanks around it, signs and
// exponents, beside texts that only look like numbers, under the rules that
// normalise texts too; the outputs and exports are turbo's.
TEST(ParquetEngineDiff, TextNumbersCompareAsTurboComparesThem) {
    // clang-format off
    const std::vector<std::string> pool = {
        "1", "1.0", "01", "+1", " 1 ", "1e0", "1E0", "0", "-0", "+0", "0.0", ".5", "0.5", "5e-1", "2",
        "2.000000000000000001", "9007199254740993", "9007199254740992", "-3", "1e3", "1000",
        "abc", "ABC", " abc", "", "  ", "1,0", "1.0.0", "-", "e5", "1e400", "NaN", "inf", "中文", "é", "É"};
    // clang-format on
    std::mt19937_64 rng(20261217);
    const std::vector<std::vector<std::string>> option_sets = {
        {"--numeric"},
        {"--numeric", "--trim", "--ignore-case", "--empty-is-null"},
        {"--numeric", "--max-rows", "2"},
        {"--numeric", "--ignore-case"},
    };
    for (size_t round = 0; round < 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const RandomTextPair pair = random_text_pair(rng, 40, 300, pool);
        const TextFileLayout layout_a = random_layout(rng, pair.names, pair.optional);
        const TextFileLayout layout_b = random_layout(rng, pair.names, pair.optional);
        const auto& options = option_sets[round % option_sets.size()];
        std::vector<std::string> args = {"compare", "a.parquet", "b.parquet", "-k", "id", "--no-compress"};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {"--threads", std::to_string(1 + rng() % 8)});

        TempDir dir;
        dir.write("a.parquet", build_text_parquet(pair.a, layout_a));
        dir.write("b.parquet", build_text_parquet(pair.b, layout_b));
        e2e::RunResult parquet;
        ASSERT_NO_FATAL_FAILURE(expect_same_as_turbo(dir, args, parquet));
        EXPECT_NE(parquet.out.find("| parquet "), std::string::npos) << parquet.out;
        ASSERT_NO_FATAL_FAILURE(expect_same_export_as_turbo(dir, args));
    }
}

// Rows that repeat long values: the turbo engine's decoded rows then hold
// references to earlier rows, and a row is proved equal to another by its bytes
// only when it holds none. Both engines must still agree on every pair.
TEST(ParquetEngineDiff, RepeatedLongValuesAgreeWithTurbo) {
    std::mt19937_64 rng(20261214);
    for (size_t round = 0; round < scaled_cases(12); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const RandomTextPair pair = random_text_pair(rng, 50, 400, kLongPool);
        TempDir dir;
        dir.write("a.parquet", build_text_parquet(pair.a, random_layout(rng, pair.names, pair.optional)));
        dir.write("b.parquet", build_text_parquet(pair.b, random_layout(rng, pair.names, pair.optional)));
        std::vector<std::string> common = {"compare", "a.parquet", "b.parquet", "-k", "id", "--no-compress"};
        if (round % 3 == 1) common.push_back("--ignore-case");
        if (round % 3 == 2) common.push_back("--trim");
        common.push_back("--threads");
        common.push_back(std::to_string(1 + rng() % 8));
        e2e::RunResult parquet;
        ASSERT_NO_FATAL_FAILURE(expect_same_as_turbo(dir, common, parquet));
    }
}

// Two rows that each repeat an earlier row's value, at the same distance, are
// byte for byte alike, yet their values differ: the turbo engine must not take
// them for the same row.
TEST(ParquetEngineDiff, RowsRepeatingDifferentValuesAtTheSameDistanceDiffer) {
    const std::string one(30, 'p'), two(30, 'q');
    const TextTable a = {{"k0", one}, {"k1", two}, {"k2", one}, {"k3", two}};
    const TextTable b = {{"k0", two}, {"k1", one}, {"k2", two}, {"k3", two}};
    TextFileLayout layout;
    layout.columns = {{"id", false, TextEncoding::Plain}, {"v", false, TextEncoding::Dictionary}};
    TempDir dir;
    dir.write("a.parquet", build_text_parquet(a, layout));
    dir.write("b.parquet", build_text_parquet(b, layout));
    for (const char* engine : {"turbo", "auto"}) {
        SCOPED_TRACE(engine);
        auto run = run_quorvex(
            RunOptions{{"compare", "a.parquet", "b.parquet", "-k", "id", "--summary", "--engine", engine}, dir.path()});
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(counts_without_time(run.out).substr(0, run.out.find(" | added")),
                  "A 4 rows | B 4 rows | matched 4 (changed 3)");
    }
}

// Text cells holding bytes that are not UTF-8, in keys and in compared values: the
// Parquet column engine compares them by their bytes and shows them repaired
// (U+FFFD), exactly as the turbo engine does, with and without compression, in
// the report and in the export files.
TEST(ParquetEngineDiff, InvalidUtf8IsShownRepairedAsTurboShowsIt) {
    const std::string ff = "\xff", c3 = "\xc3";
    const TextTable a = {{"k" + ff, "x" + ff}, {"same", "v" + ff}, {"both", "q" + c3}, {"gone" + ff, "r"},
                         {"dup" + ff, "1"},    {"dup" + ff, "2"},  {ff, "a"},          {c3, "b"}};
    const TextTable b = {{"k" + ff, "x" + c3}, {"same", "v" + ff}, {"both", "Q" + c3}, {"new" + c3, "s" + ff},
                         {"dup" + c3, "1"},    {"dup" + c3, "2"},  {ff, "a" + ff},     {c3, "b" + c3}};
    TextFileLayout layout;
    layout.columns = {{"id", false, TextEncoding::Plain}, {"v", true, TextEncoding::Dictionary}};
    TempDir dir;
    dir.write("a.parquet", build_text_parquet(a, layout));
    dir.write("b.parquet", build_text_parquet(b, layout));
    for (const std::vector<std::string>& options : std::vector<std::vector<std::string>>{
             {"--no-compress"}, {}, {"--no-compress", "--ignore-case", "--trim"}, {"--no-compress", "--numeric"}}) {
        SCOPED_TRACE(testing::PrintToString(options));
        std::vector<std::string> args = {"compare", "a.parquet", "b.parquet", "-k", "id"};
        args.insert(args.end(), options.begin(), options.end());
        e2e::RunResult parquet;
        ASSERT_NO_FATAL_FAILURE(expect_same_as_turbo(dir, args, parquet));
        EXPECT_EQ(parquet.status, 1);
        EXPECT_NE(parquet.out.find("| parquet "), std::string::npos) << parquet.out;
        if (options.empty()) continue;  // the payload is compressed
        const std::string page = dir.read("p.html");
        EXPECT_NE(page.find("k\xef\xbf\xbd"), std::string::npos);
        EXPECT_NE(page.find("dup\xef\xbf\xbd"), std::string::npos);
        EXPECT_EQ(page.find(ff), std::string::npos);
    }
    // The export files too, their rows in the key order of the bytes behind repaired keys.
    for (const char* rule : {"--trim", "--ignore-case"})
        ASSERT_NO_FATAL_FAILURE(
            expect_same_export_as_turbo(dir, {"compare", "a.parquet", "b.parquet", "-k", "id", "--no-compress", rule}));
}

// Text keys and values in pages of every codec, read raw from the decompressed
// pages: PLAIN, dictionary and dictionaries giving way to PLAIN, required and
// optional, A and B in codecs that differ. The keys hold duplicates, nulls and
// empty values, values that the rules take alike, and long values that differ
// only in a byte past the first eight or sixteen, some of them in the rows
// either side of a row group's end.
TEST(ParquetEngineDiff, CompressedTextKeysAgreeWithTurbo) {
    const std::string long8 = "abcdefgh", long16 = "abcdefghijklmnop";
    const TextTable a = {{"k1", "x"},    {long8 + "1", "a"},  {"dup", "1"},        {long16 + "x", "b"},
                         {"", "e"},      {std::nullopt, "n"}, {"dup", "2"},        {"Case", "c"},
                         {" pad ", "p"}, {long8 + "2", "d"},  {long16 + "y", "f"}, {"gone", "g"},
                         {"same", "s"},  {"K1", "u"},         {"dup", "3"},        {long16 + "yz", "h"}};
    const TextTable b = {{long16 + "y", "f"}, {"same", "s"},        {long8 + "2", "D"},  {"dup", "1"},
                         {"case", "c"},       {"pad", "p"},         {std::nullopt, "m"}, {"k1", "x"},
                         {"", "e2"},          {long16 + "x", "b"},  {"new", "w"},        {long8 + "1", "a"},
                         {"dup", "2"},        {long16 + "yZ", "h"}, {"k1", "y"},         {"new" + long16, "v"}};
    struct Case {
        int codec_a;
        int codec_b;
        TextEncoding key;
        bool optional;
    };
    const std::vector<Case> cases = {
        {6, 6, TextEncoding::Plain, true},
        {6, 1, TextEncoding::Dictionary, false},
        {6, 0, TextEncoding::DictionaryThenPlain, true},
        {2, 6, TextEncoding::Plain, false},
        {2, 2, TextEncoding::Dictionary, true},
        {7, 6, TextEncoding::DictionaryThenPlain, false},
        {7, 7, TextEncoding::Plain, true},
        {0, 7, TextEncoding::Dictionary, true},
        {1, 2, TextEncoding::Plain, true},
    };
    const std::vector<std::vector<std::string>> option_sets = {
        {}, {"--ignore-case", "--trim"}, {"--empty-is-null", "--threads", "1"}};
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE("case " + std::to_string(i));
        auto layout = [&](int codec) {
            TextFileLayout out;
            out.columns = {{"id", c.optional, c.key}, {"v", true, TextEncoding::Dictionary}};
            out.codec = codec;
            out.rows_per_group = 5;
            out.rows_per_page = 2;
            return out;
        };
        TempDir dir;
        dir.write("a.parquet", build_text_parquet(a, layout(c.codec_a)));
        dir.write("b.parquet", build_text_parquet(b, layout(c.codec_b)));
        std::vector<std::string> args = {"compare", "a.parquet", "b.parquet", "-k", "id", "--no-compress"};
        const auto& options = option_sets[i % option_sets.size()];
        args.insert(args.end(), options.begin(), options.end());
        e2e::RunResult parquet;
        ASSERT_NO_FATAL_FAILURE(expect_same_as_turbo(dir, args, parquet));
        EXPECT_NE(parquet.out.find("| parquet "), std::string::npos) << parquet.out;
        ASSERT_NO_FATAL_FAILURE(expect_same_export_as_turbo(dir, args));
    }
}

// ---- typed pairs ----

// A typed column of a random pair: each cell a seed (or null) that its type
// turns into a value, so that B can change a cell by changing its seed.
enum class Typed {
    Int64,
    Int32,
    Double,
    Float,
    Boolean,
    Text,
    // Each seed picks a value of a table of edges (kEdgeIntegers, kEdgeDates,
    // kEdgeTimestamps, kEdgeDoubles), typed as the name says.
    EdgeInt64,
    EdgeUInt64,
    EdgeDecimal2,   // INT64, scale 2
    EdgeDecimal25,  // INT64, scale 25
    EdgeDate,       // INT32
    EdgeTimestamp,  // INT64 milliseconds, UTC
    EdgeDouble,
    EdgeFloat,
};
struct TypedColumn {
    std::string name;
    Typed type;
    bool optional;
    bool delta;  // integers in DELTA_BINARY_PACKED pages, else PLAIN
};
using SeedTable = std::vector<std::vector<std::optional<int64_t>>>;

// -0 and 0, and NaNs of two payloads, each show as one text.
const std::vector<double> kDoubles = {0.1,
                                      1.0,
                                      1.05,
                                      -3.0,
                                      1e21,
                                      2.5e-7,
                                      100.0,
                                      -0.0,
                                      123456789.125,
                                      0.0,
                                      std::bit_cast<double>(0x7FF8000000000000ull),
                                      std::bit_cast<double>(0xFFF0000000000123ull)};

// Integers whose value bytes are a blank (16), "A" (-33) and "a" (-49), which
// the value rules must never trim or fold; integers that read alike as doubles
// (2^53 and 2^53 + 1) or nearly so, and the extremes; as unsigned numbers,
// decimals of scale 2 and 25, the same bits.
const std::vector<int64_t> kEdgeIntegers = {0,
                                            1,
                                            -1,
                                            16,
                                            -33,
                                            -49,
                                            100,
                                            105,
                                            9007199254740992,
                                            9007199254740993,
                                            9007199254740994,
                                            -9007199254740993,
                                            INT64_MAX,
                                            INT64_MAX - 1,
                                            INT64_MIN,
                                            INT64_MIN + 1};
// Days: before year 0, year 0, 1970, years past 9999, the extremes.
const std::vector<int64_t> kEdgeDates = {0, 1, -1, 16, -33, -49, -719528, -800000, 2932896, INT32_MAX, INT32_MIN};
const std::vector<int64_t> kEdgeTimestamps = {0, 1, -1, 86400000, 253402300800000, INT64_MAX, INT64_MIN};
// Doubles a tolerance sets apart as their texts read (0.1 and 0.15 within 0.05,
// not so as floats widened to doubles), neighbours that a relative tolerance
// joins, the largest double beside the infinities, zeroes and NaNs.
const std::vector<double> kEdgeDoubles = {0.1,
                                          0.15,
                                          1e300,
                                          std::nextafter(1e300, 2e300),
                                          1.7976931348623157e308,
                                          std::numeric_limits<double>::infinity(),
                                          -std::numeric_limits<double>::infinity(),
                                          -0.0,
                                          0.0,
                                          std::bit_cast<double>(0x7FF8000000000000ull),
                                          std::bit_cast<double>(0xFFF0000000000123ull),
                                          9007199254740992.0,
                                          9007199254740994.0,
                                          3.4028234663852886e38};

TestColumn schema_of(const TypedColumn& c) {
    TestColumn t = int32_column(c.name, c.optional);
    switch (c.type) {
        case Typed::EdgeInt64:
            t.type = 2;
            break;
        case Typed::EdgeUInt64:
            t.type = 2;
            t.converted = 14;
            break;
        case Typed::EdgeDecimal2:
        case Typed::EdgeDecimal25:
            t.type = 2;
            t.converted = 5;
            t.scale = c.type == Typed::EdgeDecimal2 ? 2 : 25;
            break;
        case Typed::EdgeDate:
            t.type = 1;
            t.converted = 6;
            break;
        case Typed::EdgeTimestamp:
            t.type = 2;
            t.converted = 9;
            break;
        case Typed::EdgeDouble:
            t.type = 5;
            break;
        case Typed::EdgeFloat:
            t.type = 4;
            break;
        case Typed::Int64:
            t.type = 2;
            break;
        case Typed::Int32:
            t.type = 1;
            break;
        case Typed::Double:
            t.type = 5;
            break;
        case Typed::Float:
            t.type = 4;
            break;
        case Typed::Boolean:
            t.type = 0;
            break;
        case Typed::Text:
            t.type = 6;
            break;
    }
    return t;
}

// The PLAIN or DELTA bytes of the present values of one page, and its encoding.
std::pair<std::string, int> page_values(const TypedColumn& c, const std::vector<int64_t>& seeds) {
    std::string out;
    switch (c.type) {
        case Typed::EdgeInt64:
        case Typed::EdgeUInt64:
        case Typed::EdgeDecimal2:
        case Typed::EdgeDecimal25:
            for (int64_t s : seeds) out += le64(kEdgeIntegers[s % kEdgeIntegers.size()]);
            return {out, kEncodingPlain};
        case Typed::EdgeDate:
            for (int64_t s : seeds) out += le32(static_cast<uint32_t>(kEdgeDates[s % kEdgeDates.size()]));
            return {out, kEncodingPlain};
        case Typed::EdgeTimestamp:
            for (int64_t s : seeds) out += le64(kEdgeTimestamps[s % kEdgeTimestamps.size()]);
            return {out, kEncodingPlain};
        case Typed::EdgeDouble:
            for (int64_t s : seeds) out += le64(std::bit_cast<uint64_t>(kEdgeDoubles[s % kEdgeDoubles.size()]));
            return {out, kEncodingPlain};
        case Typed::EdgeFloat:
            for (int64_t s : seeds)
                out += le32(std::bit_cast<uint32_t>(static_cast<float>(kEdgeDoubles[s % kEdgeDoubles.size()])));
            return {out, kEncodingPlain};
        case Typed::Int64:
        case Typed::Int32: {
            std::vector<int64_t> values;
            for (int64_t s : seeds)
                values.push_back(c.type == Typed::Int32 ? static_cast<int32_t>(s * 7919) : s * 7919);
            if (c.delta) return {delta_encode(values), 5};
            for (int64_t v : values) out += c.type == Typed::Int32 ? le32(static_cast<uint32_t>(v)) : le64(v);
            return {out, kEncodingPlain};
        }
        case Typed::Double:
            // A DELTA column of doubles holds integers, the seeds themselves, which show as integers.
            if (c.delta) return {delta_encode(seeds), 5};
            for (int64_t s : seeds) out += le64(std::bit_cast<uint64_t>(kDoubles[s % kDoubles.size()]));
            return {out, kEncodingPlain};
        case Typed::Float:
            for (int64_t s : seeds)
                out += le32(std::bit_cast<uint32_t>(static_cast<float>(kDoubles[s % kDoubles.size()])));
            return {out, kEncodingPlain};
        case Typed::Boolean:
            out.assign((seeds.size() + 7) / 8, '\0');
            for (size_t i = 0; i < seeds.size(); ++i)
                if (seeds[i] % 2) out[i / 8] = static_cast<char>(out[i / 8] | (1 << (i % 8)));
            return {out, kEncodingPlain};
        case Typed::Text: {
            std::vector<std::string> texts;
            for (int64_t s : seeds) texts.push_back(kPool[s % kPool.size()]);
            return {plain_strings(texts), kEncodingPlain};
        }
    }
    return {out, kEncodingPlain};
}

struct TypedLayout {
    int codec = 0;  // 0 none, 1 Snappy, 2 gzip, 6 zstd, 7 LZ4
    bool v2 = false;
    size_t rows_per_group = 100;
    size_t rows_per_page = 40;
};

std::string build_typed_parquet(const SeedTable& rows, const std::vector<TypedColumn>& columns,
                                const TypedLayout& layout) {
    std::vector<TestColumn> schema;
    for (const auto& c : columns) schema.push_back(schema_of(c));
    std::vector<TestRowGroup> groups;
    for (size_t start = 0; start < rows.size(); start += layout.rows_per_group) {
        const size_t end = std::min(rows.size(), start + layout.rows_per_group);
        TestRowGroup group;
        group.num_rows = static_cast<int64_t>(end - start);
        for (size_t c = 0; c < columns.size(); ++c) {
            TestChunk chunk;
            chunk.codec = layout.codec;
            chunk.uncompressed_total = true;
            for (size_t from = start; from < end; from += layout.rows_per_page) {
                const size_t to = std::min(end, from + layout.rows_per_page);
                std::vector<bool> present;
                std::vector<int64_t> seeds;
                for (size_t r = from; r < to; ++r) {
                    present.push_back(rows[r][c].has_value());
                    if (rows[r][c]) seeds.push_back(*rows[r][c]);
                }
                auto [values, encoding] = page_values(columns[c], seeds);
                const std::string levels = columns[c].optional ? presence_levels(present) : "";
                TestPage page = v1(static_cast<int64_t>(to - from), "", encoding);
                if (layout.v2) {
                    // Version 2: the levels stay uncompressed before the values.
                    page.page_type = 3;
                    page.def_length = static_cast<int64_t>(levels.size());
                    page.body = levels + compress_as(layout.codec, values);
                    page.uncompressed_size = static_cast<int64_t>(levels.size() + values.size());
                } else {
                    const std::string raw = (columns[c].optional ? v1_levels(levels) : "") + values;
                    page.body = compress_as(layout.codec, raw);
                    page.uncompressed_size = static_cast<int64_t>(raw.size());
                }
                chunk.pages.push_back(std::move(page));
            }
            group.chunks.push_back(std::move(chunk));
        }
        groups.push_back(std::move(group));
    }
    return build_parquet_file(schema, groups);
}

// Random typed pairs (integers PLAIN and DELTA, doubles, floats, booleans, text;
// keys of integers or text; every codec; version-1 and version-2 pages; several
// row groups; a column of doubles in A that B may hold as floats, whose texts then
// agree where their values' bytes do not) on the Parquet column engine, against
// the turbo engine.
class RandomTypedPairs : public ::testing::TestWithParam<e2e::TestPart> {};

TEST_P(RandomTypedPairs, AgreeWithTurbo) {
    std::mt19937_64 rng(20261217);
    const std::vector<std::vector<std::string>> option_sets = {
        {}, {"--numeric"}, {"--tolerance", "0.1", "--max-rows", "2"}, {"--trim", "--ignore-case"}, {"--empty-is-null"},
    };
    const std::vector<Typed> compared_types = {Typed::Int64, Typed::Int32,   Typed::Double,
                                               Typed::Float, Typed::Boolean, Typed::Text};
    const std::vector<int> codecs = {0, 1, 2, 6, 7};
    for (size_t round = 0; round < scaled_cases(16); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::vector<Typed> key_types = {Typed::Int64, Typed::Int32, Typed::Text};
        std::vector<TypedColumn> columns = {
            {"id", key_types[rng() % key_types.size()], rng() % 4 == 0, rng() % 2 == 0}};
        const size_t compared = 1 + rng() % 4;
        for (size_t c = 1; c <= compared; ++c)
            columns.push_back({"c" + std::to_string(c), compared_types[rng() % compared_types.size()], rng() % 2 == 0,
                               rng() % 2 == 0});
        std::vector<TypedColumn> columns_b = columns;
        for (size_t c = 1; c <= compared; ++c)
            if (columns[c].type == Typed::Double && rng() % 2 == 0) columns_b[c].type = Typed::Float;
        const bool unique_keys = rng() % 3 != 0;
        const size_t rows = rng() % 5 == 0 ? rng() % 4 : 50 + rng() % 300;
        auto cell = [&](size_t c, size_t r, int64_t offset) -> std::optional<int64_t> {
            if (columns[c].optional && rng() % 9 == 0) return std::nullopt;
            if (c == 0) return unique_keys ? static_cast<int64_t>(r) + offset : static_cast<int64_t>(rng() % 40);
            return static_cast<int64_t>(rng() % 50);
        };
        SeedTable a;
        for (size_t r = 0; r < rows; ++r) {
            a.emplace_back();
            for (size_t c = 0; c < columns.size(); ++c) a.back().push_back(cell(c, r, 0));
        }
        // B: A's rows with some removed, some changed, some added, shuffled.
        SeedTable b;
        for (const auto& row : a) {
            if (rng() % 10 == 0) continue;
            b.push_back(row);
            if (rng() % 4 == 0) {
                const size_t c = 1 + rng() % compared;
                b.back()[c] = cell(c, 0, 0);
            }
        }
        for (size_t r = 0; r < 1 + rng() % 8; ++r) {
            b.emplace_back();
            for (size_t c = 0; c < columns.size(); ++c) b.back().push_back(cell(c, r, 100000));
        }
        std::shuffle(b.begin(), b.end(), rng);
        auto layout = [&] {
            return TypedLayout{codecs[rng() % codecs.size()], rng() % 2 == 0, 20 + rng() % 200, 5 + rng() % 60};
        };
        const TypedLayout layout_a = layout(), layout_b = layout();
        std::vector<std::string> args = {"compare", "a.parquet",     "b.parquet", "-k",
                                         "id",      "--no-compress", "--threads", std::to_string(1 + rng() % 8)};
        const auto& options = option_sets[round % option_sets.size()];
        args.insert(args.end(), options.begin(), options.end());
        if (!GetParam().holds(round)) continue;

        TempDir dir;
        dir.write("a.parquet", build_typed_parquet(a, columns, layout_a));
        dir.write("b.parquet", build_typed_parquet(b, columns_b, layout_b));
        e2e::RunResult parquet;
        ASSERT_NO_FATAL_FAILURE(expect_same_as_turbo(dir, args, parquet, slices_for_round(round / 2)));
        EXPECT_NE(parquet.out.find("| parquet "), std::string::npos) << parquet.out;
        if (round % 2 == 0) {
            ASSERT_NO_FATAL_FAILURE(expect_same_export_as_turbo(dir, args, slices_for_round(round / 2)));
        }
    }
}

QUORVEX_TEST_PARTS(ParquetEngineDiff, RandomTypedPairs, 4);

// Writes A and B in each layout and expects the column engine to give turbo's
// outputs and exports, with `counts` in its counts line; every other layout has
// its row groups cut into stretches of a few rows.
void expect_layouts_as_turbo(const SeedTable& a, const std::vector<TypedColumn>& columns_a, const SeedTable& b,
                             const std::vector<TypedColumn>& columns_b, std::initializer_list<TypedLayout> layouts,
                             const std::string& counts, const std::vector<std::string>& rules = {},
                             const std::string& key = "id") {
    size_t round = 0;
    for (const TypedLayout& layout : layouts) {
        TempDir dir;
        dir.write("a.parquet", build_typed_parquet(a, columns_a, layout));
        dir.write("b.parquet", build_typed_parquet(b, columns_b, layout));
        std::vector<std::string> args = {"compare", "a.parquet", "b.parquet", "-k", key, "--no-compress"};
        args.insert(args.end(), rules.begin(), rules.end());
        e2e::RunResult parquet;
        const Env env = slices_for_round(round++);
        ASSERT_NO_FATAL_FAILURE(expect_same_as_turbo(dir, args, parquet, env));
        EXPECT_NE(parquet.out.find(counts), std::string::npos) << parquet.out;
        ASSERT_NO_FATAL_FAILURE(expect_same_export_as_turbo(dir, args, env));
    }
}

// Values whose bits differ and whose texts do not (-0 and 0, NaNs of two
// payloads) are equal cells, in doubles and floats, whatever the codec and
// page version; beside them one changed cell, and a row each side alone.
TEST(ParquetEngineDiff, ZeroesAndNaNsCompareAsTheirTexts) {
    const std::vector<TypedColumn> columns = {
        {"id", Typed::Int64, false, false}, {"d", Typed::Double, true, false}, {"f", Typed::Float, true, false}};
    // Seeds: 7 is -0, 9 is 0, 10 and 11 are NaNs; 0 is 0.1 and 2 is 1.05.
    const SeedTable a = {{0, 7, 9}, {1, 10, 11}, {2, 9, 7}, {3, 11, 10}, {4, std::nullopt, 7}, {5, 0, 0}, {6, 2, 2}};
    const SeedTable b = {{3, 10, 11}, {2, 7, 9}, {1, 11, 10}, {0, 9, 7}, {4, std::nullopt, 9}, {5, 2, 0}, {8, 2, 2}};
    expect_layouts_as_turbo(a, columns, b, columns, {TypedLayout{0, false, 3, 2}, TypedLayout{6, true, 100, 40}},
                            "matched 6 (changed 1) | added 1 | removed 1 |");
}

// A column of doubles whose B pages are DELTA integers shows them as integers:
// 1.0 in A and 1 in B are equal cells, 1.05 and 2 are not.
TEST(ParquetEngineDiff, IntegersInAColumnOfDoublesCompareAsTheirTexts) {
    const std::vector<TypedColumn> a_columns = {{"id", Typed::Int64, false, false}, {"d", Typed::Double, true, false}};
    std::vector<TypedColumn> b_columns = a_columns;
    b_columns[1].delta = true;
    // Seeds: in A, 1 is 1.0 and 2 is 1.05; in B, the integers themselves.
    const SeedTable a = {{0, 1}, {1, 2}, {2, std::nullopt}, {3, 1}};
    const SeedTable b = {{3, 1}, {2, 1}, {1, 2}, {0, 1}};
    expect_layouts_as_turbo(a, a_columns, b, b_columns, {TypedLayout{0, false, 2, 2}, TypedLayout{6, true, 100, 40}},
                            "matched 4 (changed 2) |");
}

// Every value of each table of edges set against every other, in every typed
// column the engine codes from its values (integers, unsigned integers, decimals,
// dates, timestamps, doubles, floats) beside integers and texts it does not,
// under each rule that normalises texts or compares numbers by value: the engine
// must give turbo's outputs, which compare the rendered texts.
TEST(ParquetEngineDiff, TypedCellsUnderEveryValueRuleCompareAsTheirTexts) {
    const std::vector<TypedColumn> columns = {
        {"id", Typed::Int64, false, false},          {"big", Typed::EdgeInt64, true, false},
        {"u", Typed::EdgeUInt64, false, false},      {"d2", Typed::EdgeDecimal2, true, false},
        {"d25", Typed::EdgeDecimal25, false, false}, {"day", Typed::EdgeDate, true, false},
        {"ts", Typed::EdgeTimestamp, false, false},  {"dbl", Typed::EdgeDouble, true, false},
        {"flt", Typed::EdgeFloat, false, false},     {"txt", Typed::Text, true, false},
        {"i32", Typed::Int32, false, true}};
    auto table_size = [](Typed type) -> size_t {
        switch (type) {
            case Typed::EdgeDate:
                return kEdgeDates.size();
            case Typed::EdgeTimestamp:
                return kEdgeTimestamps.size();
            case Typed::EdgeDouble:
            case Typed::EdgeFloat:
                return kEdgeDoubles.size();
            case Typed::Text:
                return kPool.size();
            default:
                return kEdgeIntegers.size();
        }
    };
    // Row r sets value r / n of each table in A against value r % n in B (n its
    // size; texts, the longest table, only in part); an optional cell is null on
    // one side now and then. B loses row 0 and gains one row.
    const size_t rows = kEdgeIntegers.size() * kEdgeIntegers.size();
    SeedTable a, b;
    for (size_t r = 0; r < rows; ++r) {
        a.emplace_back();
        b.emplace_back();
        a.back().push_back(static_cast<int64_t>(r));
        b.back().push_back(static_cast<int64_t>(r));
        for (size_t c = 1; c < columns.size(); ++c) {
            const size_t n = table_size(columns[c].type);
            const bool null_a = columns[c].optional && (r * 7 + c) % 23 == 0;
            const bool null_b = columns[c].optional && (r * 5 + c) % 19 == 0;
            a.back().push_back(null_a ? std::nullopt : std::optional<int64_t>((r / n) % n));
            b.back().push_back(null_b ? std::nullopt : std::optional<int64_t>(r % n));
        }
    }
    b.erase(b.begin());
    b.push_back(b.back());
    b.back()[0] = static_cast<int64_t>(rows);
    std::shuffle(b.begin(), b.end(), std::mt19937_64(7));
    const std::vector<std::vector<std::string>> rule_sets = {
        {"--trim"},
        {"--ignore-case"},
        {"--trim", "--ignore-case", "--empty-is-null"},
        {"--numeric"},
        {"--numeric", "--ignore-case", "--trim", "--empty-is-null"},
        {"--tolerance", "0.05"},
        {"--rel-tolerance", "1e-15", "--max-rows", "3"},
        {"--tolerance", "big=3,flt=0.05", "--rel-tolerance", "dbl=1e-15,u=1e-20"},
    };
    for (size_t i = 0; i < rule_sets.size(); ++i) {
        SCOPED_TRACE(rule_sets[i][0] + (rule_sets[i].size() > 1 ? " " + rule_sets[i][1] : ""));
        const TypedLayout layout = i % 2 == 0 ? TypedLayout{0, false, 1000, 1000} : TypedLayout{6, true, 67, 31};
        ASSERT_NO_FATAL_FAILURE(
            expect_layouts_as_turbo(a, columns, b, columns, {layout}, "added 1 | removed 1 |", rule_sets[i]));
    }
}

// Typed keys (integers, unsigned integers, decimals, dates, timestamps, doubles
// with -0 and NaNs, floats), alone and composite, match as their texts: each key
// column holds a table of edges, every value on several rows (duplicate keys on
// both sides), some null; B holds A's rows shuffled, a few gone, a few new. Under
// rules that normalise texts too, and with a key column that B holds as floats
// where A holds doubles (their texts, not their bits, then match).
TEST(ParquetEngineDiff, TypedKeysMatchAsTheirTexts) {
    const std::vector<TypedColumn> columns = {
        {"big", Typed::EdgeInt64, true, false},   {"u", Typed::EdgeUInt64, false, false},
        {"d2", Typed::EdgeDecimal2, true, false}, {"d25", Typed::EdgeDecimal25, false, false},
        {"day", Typed::EdgeDate, true, false},    {"ts", Typed::EdgeTimestamp, false, false},
        {"dbl", Typed::EdgeDouble, true, false},  {"flt", Typed::EdgeFloat, false, false},
        {"i32", Typed::Int32, false, true},       {"v", Typed::Int64, true, false}};
    std::mt19937_64 rng(1217);
    SeedTable a, b;
    for (size_t r = 0; r < 90; ++r) {
        a.emplace_back();
        for (size_t c = 0; c < columns.size(); ++c) {
            const bool null = columns[c].optional && rng() % 11 == 0;
            a.back().push_back(null ? std::nullopt : std::optional<int64_t>((r * (c + 3)) % (17 + c)));
        }
    }
    for (const auto& row : a) {
        if (rng() % 9 == 0) continue;
        b.push_back(row);
        if (rng() % 3 == 0) b.back().back() = static_cast<int64_t>(rng() % 5);
    }
    for (size_t r = 0; r < 4; ++r) {
        b.push_back(a[r]);
        b.back()[r] = static_cast<int64_t>(31 + r);
    }
    std::shuffle(b.begin(), b.end(), rng);
    std::vector<TypedColumn> floats_in_b = columns;
    floats_in_b[6].type = Typed::EdgeFloat;
    const std::vector<std::vector<std::string>> rule_sets = {
        {}, {"--trim", "--ignore-case", "--empty-is-null"}, {"--numeric", "--max-rows", "2"}};
    for (const std::string key : {"big", "u", "d2", "d25", "day", "ts", "dbl", "flt", "i32", "day,dbl,u"}) {
        for (size_t i = 0; i < rule_sets.size(); ++i) {
            SCOPED_TRACE(key + " rules " + std::to_string(i));
            const TypedLayout layout = i % 2 == 0 ? TypedLayout{0, false, 1000, 1000} : TypedLayout{6, true, 37, 11};
            ASSERT_NO_FATAL_FAILURE(
                expect_layouts_as_turbo(a, columns, b, columns, {layout}, "| parquet ", rule_sets[i], key));
        }
    }
    for (const std::string key : {"dbl", "dbl,u"}) {
        SCOPED_TRACE(key + " as floats in B");
        ASSERT_NO_FATAL_FAILURE(
            expect_layouts_as_turbo(a, columns, b, floats_in_b, {TypedLayout{7, true, 40, 13}}, "| parquet ", {}, key));
    }
    // B's key column of doubles holds DELTA integers, which have texts and no
    // value bytes: A's key column is then read as texts too, and 1.0 meets 1.
    const std::vector<TypedColumn> doubles = {{"id", Typed::Int64, false, false}, {"d", Typed::Double, true, false}};
    std::vector<TypedColumn> delta_in_b = doubles;
    delta_in_b[1].delta = true;
    // Seeds: in A, 1 is 1.0 and 2 is 1.05; in B, the integers themselves.
    ASSERT_NO_FATAL_FAILURE(
        expect_layouts_as_turbo({{0, 1}, {1, 2}, {2, std::nullopt}, {3, 1}}, doubles, {{3, 1}, {2, 1}, {1, 2}, {0, 3}},
                                delta_in_b, {TypedLayout{0, false, 2, 2}},
                                "matched 1 (changed 1) | added 2 | removed 2 | dup keys A 1 B 1 | parquet ", {}, "d"));
}

}  // namespace
