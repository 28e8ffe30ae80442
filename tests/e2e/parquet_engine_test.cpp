// Two Parquet inputs end to end: which engine runs (the Parquet column engine,
// or the turbo engine after a fall-back), the
// phase lines, broken files, and the fixture pairs of independent writers on
// which both engines must agree.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "harness.h"
#include "key_repeats_lines.h"
#include "report_cut_note.h"
#include "report_page_payload.h"
#include "test_parts.h"
#include "text_parquet_builder.h"

using e2e::run_quorvex;
using e2e::RunOptions;
using e2e::TempDir;
using namespace quorvex::testing;

namespace {

std::string engine_of(const std::string& out) {
    static const std::regex line(R"(\| (\w+) [0-9.]+s\n)");
    std::smatch m;
    return std::regex_search(out, m, line) ? m[1].str() : "none: " + out;
}

std::string counts_without_time(const std::string& out) {
    size_t bar = out.find(" | ", out.find("dup keys"));
    return out.substr(0, bar);
}

std::string fixture(const std::string& name) { return e2e::data_path("parquet/pqdiff_" + name + ".parquet"); }

// The report payload after its meta block.
std::string report_sections(const std::string& page) {
    std::string payload = report_page::joined_payload(page);
    return payload.substr(payload.find(",\"counts\":"));
}

TextTable small_table() { return {{"1", "x"}, {"2", "y"}, {"3", std::nullopt}, {"4", ""}}; }

TextFileLayout small_layout(TextEncoding encoding = TextEncoding::Dictionary, int codec = 1) {
    return TextFileLayout{{{"id", false, encoding}, {"v", true, encoding}}, codec, 3, 2};
}

// Fixture pairs written by DuckDB and parquet-wasm: the engine that runs by
// default, and the same counts and sections from both engines. The pairs are
// dealt out over four parts.
class FixturePairs : public ::testing::TestWithParam<e2e::TestPart> {};

TEST_P(FixturePairs, AgreeWithTurbo) {
    struct Pair {
        std::string a, b, engine;
    };
    const std::vector<Pair> pairs = {
        {"duckdb_a_snappy_v1", "duckdb_b_snappy_v1", "parquet"},
        {"duckdb_a_uncompressed_v1", "wasm_b_dict_v1", "parquet"},
        {"wasm_a_dict_v1", "wasm_b_plain_v1", "parquet"},
        {"wasm_a_plain_v1", "duckdb_b_uncompressed_v1", "parquet"},
        // What is not read raw (DELTA encodings, version-2 pages, gzip) is read
        // through the full reader's decoder, still by the Parquet column engine.
        {"duckdb_a_snappy_v1", "duckdb_b_delta_v1", "parquet"},
        {"wasm_a_dict_v1", "wasm_b_delta_v1", "parquet"},
        {"wasm_a_dict_v1", "wasm_b_v2", "parquet"},
        {"wasm_a_plain_v1", "wasm_b_gzip_v1", "parquet"},
    };
    const std::vector<std::vector<std::string>> option_sets = {
        {"-k", "id"},
        {"-k", "id", "--trim", "--ignore-case"},
        {"-k", "id", "--tolerance", "0.01", "--max-rows", "2"},
        {"-k", "color,amount", "--empty-is-null"},
    };
    for (size_t p = 0; p < pairs.size(); ++p) {
        if (!GetParam().holds(p)) continue;
        const Pair& pair = pairs[p];
        for (const auto& options : option_sets) {
            SCOPED_TRACE(pair.a + " vs " + pair.b + " " + options[1]);
            TempDir dir;
            std::vector<std::string> args = {"compare", fixture(pair.a), fixture(pair.b), "--no-compress"};
            args.insert(args.end(), options.begin(), options.end());
            auto run = [&](std::vector<std::string> more) {
                auto all = args;
                all.insert(all.end(), more.begin(), more.end());
                return run_quorvex(RunOptions{all, dir.path()});
            };
            auto chosen = run({"-o", "p.html"});
            auto turbo = run({"-o", "t.html", "--engine", "turbo"});
            EXPECT_EQ(e2e::without_key_repeats_notes(e2e::without_cut_note(chosen.err)), "");
            EXPECT_EQ(chosen.status, 1);
            EXPECT_EQ(engine_of(chosen.out), pair.engine);
            EXPECT_EQ(counts_without_time(chosen.out), counts_without_time(turbo.out));
            EXPECT_EQ(report_sections(dir.read("p.html")), report_sections(dir.read("t.html")));
        }
    }
}

QUORVEX_TEST_PARTS(ParquetEngine, FixturePairs, 4);

// The counts of the first pair, as written.
TEST(ParquetEngine, FixturePairCounts) {
    auto r =
        run_quorvex({"compare", fixture("duckdb_a_snappy_v1"), fixture("duckdb_b_snappy_v1"), "-k", "id", "--summary"});
    EXPECT_EQ(counts_without_time(r.out),
              "A 401 rows | B 404 rows | matched 388 (changed 119) | added 12 | removed 11 | dup keys A 2 B 3");
}

TEST(ParquetEngine, EngineChoices) {
    TempDir dir;
    dir.write("a.parquet", build_text_parquet(small_table(), small_layout()));
    dir.write("b.parquet", build_text_parquet({{"1", "x"}, {"2", "z"}}, small_layout(TextEncoding::Plain, 0)));
    for (const auto& [choice, engine] : std::vector<std::pair<std::string, std::string>>{
             {"auto", "parquet"}, {"native", "parquet"}, {"sortmerge", "parquet"}, {"turbo", "turbo"}}) {
        SCOPED_TRACE(choice);
        auto r = run_quorvex(
            RunOptions{{"compare", "a.parquet", "b.parquet", "-k", "id", "--summary", "--engine", choice}, dir.path()});
        // The engines that read no Parquet say which engine compares the two Parquet files.
        EXPECT_EQ(r.err, choice == "native" || choice == "sortmerge"
                             ? "note: the " + choice +
                                   " engine reads no Parquet; the two Parquet files are compared by the Parquet "
                                   "column engine\n"
                             : "");
        EXPECT_EQ(engine_of(r.out), engine);
        EXPECT_EQ(counts_without_time(r.out),
                  "A 4 rows | B 2 rows | matched 2 (changed 1) | added 0 | removed 2 | dup keys A 0 B 0");
    }
}

// An exporting run stays on the engine the inputs or the choice name.
TEST(ParquetEngine, ExportFolderRunsOnTheChosenEngine) {
    TempDir dir;
    dir.write("a.parquet", build_text_parquet(small_table(), small_layout()));
    auto r = run_quorvex(
        RunOptions{{"compare", "a.parquet", "missing.parquet", "-k", "id", "--export-dir", "out"}, dir.path()});
    EXPECT_EQ(r.err, "error: file not found: missing.parquet\n");
    dir.write("b.parquet", build_text_parquet(small_table(), small_layout(TextEncoding::Plain)));
    for (const char* engine : {"auto", "turbo"}) {
        SCOPED_TRACE(engine);
        std::filesystem::remove_all(dir.path() / "out");
        r = run_quorvex(RunOptions{
            {"compare", "a.parquet", "b.parquet", "-k", "id", "--export-dir", "out", "--engine", engine}, dir.path()});
        EXPECT_EQ(e2e::without_key_repeats_notes(r.err), "");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(engine_of(r.out), std::string(engine) == "auto" ? "parquet" : "turbo");
        EXPECT_EQ(dir.read("out/changed.csv"), "id,v (A),v (B),changed_columns\n");
    }
}

TEST(ParquetEngine, PhaseLines) {
    TempDir dir;
    dir.write("a.parquet", build_text_parquet(small_table(), small_layout()));
    dir.write("b.parquet", build_text_parquet(small_table(), small_layout()));
    auto r = run_quorvex(RunOptions{
        {"compare", "a.parquet", "b.parquet", "-k", "id", "--summary"}, dir.path(), {{"QUORVEX_PHASES", ""}}});
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> labels;
    std::regex line(R"(  (.*?) +[0-9]+\.[0-9]{3}s\n)");
    for (std::sregex_iterator it(r.err.begin(), r.err.end(), line), end; it != end; ++it) labels.push_back((*it)[1]);
    EXPECT_EQ(labels, (std::vector<std::string>{"key columns (par)", "intern dicts (serial)", "index build (2 ways)",
                                                "match sweep (par)", "compared columns (par)", "assemble"}))
        << r.err;
}

// Typed columns stay on the Parquet column engine; a file that neither it nor
// the full reader reads goes to the turbo engine, and when that fails too, both
// messages are shown. Broken files end the run with the Parquet engine's own
// error, the full reader's words for what the full reader decodes.
TEST(ParquetEngine, FallBackAndErrors) {
    const std::string good = build_text_parquet(small_table(), small_layout());
    TestColumn int_key = int32_column("id");
    TestColumn text = string_column("v", true);
    TestRowGroup ints{2,
                      {{0, {v1(2, plain_int32({1, 2}))}},
                       {0, {v1(2, v1_levels(presence_levels({true, true})) + plain_strings({"x", "y"}))}}}};
    const std::string int_keys = build_parquet_file({int_key, text}, {ints});
    TestColumn nested = string_column("id");
    nested.num_children = 1;
    const std::string nested_file = build_parquet_file({nested, text}, {});

    // A key column whose page runs past the file.
    TestChunk lying{0, {v1(2, plain_strings({"1", "2"}))}};
    lying.pages[0].compressed_size = 1 << 20;
    TestRowGroup lying_group{
        2, {lying, {0, {v1(2, v1_levels(presence_levels({true, true})) + plain_strings({"x", "y"}))}}}};
    const std::string past_end = build_parquet_file({string_column("id"), text}, {lying_group});
    // An INT32 key (the narrow reader's limit) whose page runs past the file (the full reader's error).
    TestChunk lying_ints{0, {v1(2, plain_int32({1, 2}))}};
    lying_ints.pages[0].compressed_size = 1 << 20;
    const std::string int_past_end = build_parquet_file({int_key, text}, {{2, {lying_ints, ints.chunks[1]}}});
    // A key column compressed with LZO, which neither reader decodes.
    const std::string lzo_keys =
        build_parquet_file({string_column("id"), text}, {{2, {{3, {v1(2, plain_strings({"1", "2"}))}}, ints.chunks[1]}}});
    // Key columns of one file with different row counts.
    TestRowGroup uneven{3, {{0, {v1(3, plain_strings({"1", "2", "3"}))}}, {0, {v1(2, plain_strings({"1", "2"}))}}}};
    const std::string uneven_file = build_parquet_file({string_column("id"), string_column("k")}, {uneven});

    struct Case {
        std::string name, a, b;
        std::vector<std::string> extra;
        std::string engine, err;
        int status;
    };
    const std::vector<Case> cases = {
        {"an INT32 key", int_keys, good, {}, "parquet", "", 1},
        {"an INT32 key in B", good, int_keys, {}, "parquet", "", 1},
        {"a key inside a struct goes by its dotted path",
         nested_file,
         good,
         {},
         "",
         "error: a.parquet has no column id; it has id.v\n",
         2},
        {"an INT32 key's page past the end of the file",
         int_past_end,
         good,
         {},
         "",
         "error: a Parquet page runs past the end of the file: a.parquet\n",
         2},
        {"both engines fail",
         lzo_keys,
         good,
         {},
         "",
         "error: parquet compressed with this codec is not read here: a.parquet; and the full reader failed too: "
         "this Parquet file is compressed with LZO, which this reader does not decode\n",
         2},
        {"a page past the end of the file",
         good,
         past_end,
         {},
         "",
         "error: a parquet page runs past the file: b.parquet\n",
         2},
        {"A's broken key column is reported before B's",
         past_end,
         past_end,
         {},
         "",
         "error: a parquet page runs past the file: a.parquet\n",
         2},
        {"key columns disagree about the rows",
         uneven_file,
         uneven_file,
         {"-k", "id,k"},
         "",
         "error: parquet columns disagree about how many rows the file has\n",
         2},
        {"a compared column disagrees about the rows",
         uneven_file,
         uneven_file,
         {},
         "",
         "error: parquet columns disagree about how many rows the file has\n",
         2},
        {"a missing key column",
         good,
         good,
         {"-k", "nope"},
         "",
         "error: a.parquet and b.parquet have no column nope\n",
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.write("a.parquet", c.a);
        dir.write("b.parquet", c.b);
        std::vector<std::string> args = {"compare", "a.parquet", "b.parquet", "--summary"};
        if (c.extra.empty()) args.insert(args.end(), {"-k", "id"});
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        auto r = run_quorvex(RunOptions{args, dir.path()});
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
        if (!c.engine.empty()) {
            EXPECT_EQ(engine_of(r.out), c.engine);
        }
    }
}

// Key columns dictionary-encoded on both sides compare as interned ids: the
// same answers as plain key columns, under the value rules too.
TEST(ParquetEngine, InternedAndPlainKeysAgree) {
    const TextTable a = {{"a", "1"}, {" b", "2"}, {"", "3"}, {std::nullopt, "4"}, {"A", "5"}, {"a", "6"}};
    const TextTable b = {{"b", "2"}, {"a", "1"}, {std::nullopt, "3"}, {"c", "7"}};
    auto layout = [](TextEncoding e) { return TextFileLayout{{{"k", true, e}, {"v", true, e}}, 0, 100, 100}; };
    for (const auto& options : std::vector<std::vector<std::string>>{{}, {"--trim"}, {"--ignore-case"}}) {
        std::vector<std::string> outs;
        for (TextEncoding e : {TextEncoding::Dictionary, TextEncoding::Plain}) {
            TempDir dir;
            dir.write("a.parquet", build_text_parquet(a, layout(e)));
            dir.write("b.parquet", build_text_parquet(b, layout(e)));
            std::vector<std::string> args = {"compare", "a.parquet", "b.parquet", "-k", "k", "--no-compress"};
            args.insert(args.end(), options.begin(), options.end());
            auto r = run_quorvex(RunOptions{args, dir.path()});
            EXPECT_EQ(engine_of(r.out), "parquet");
            outs.push_back(counts_without_time(r.out) + report_sections(dir.read("a__vs__b.html")));
        }
        EXPECT_EQ(outs[0], outs[1]);
    }
}

}  // namespace
