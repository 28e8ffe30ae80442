// The sort-merge engine end to end: its edge cases (empty sides, duplicates, null
// keys, cut sections, many duplicated keys, invalid UTF-8 in spilled runs), each
// with its default batch and with one run per record; its scratch folder, which
// no way out leaves behind (success, a full disk, running out of memory, SIGINT
// and SIGTERM; errors on bad input with every engine's, engine_errors_test.cpp);
// and many runs under a small limit of open files. That it
// gives what the turbo engine gives on random CSV pairs is the differential
// test's business (compare_diff_test.cpp).
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "counts_line.h"
#include "harness.h"
#include "report_cut_note.h"
#include "key_repeats_lines.h"
#include "read_notes_lines.h"
#include "sortmerge_scratch.h"

using e2e::counts_line_of;
using e2e::counts_only;
using e2e::invalid_utf8_note;
using e2e::run_quorvex;
using e2e::RunOptions;
using e2e::TempDir;
namespace fs = std::filesystem;

namespace {

using e2e::Env;
using e2e::scratch_env;

// One run of the sort-merge engine on two files, with every output.
struct Case {
    std::string name;
    std::string a, b;
    std::vector<std::string> options;  // after compare a.csv b.csv; the key is "k" unless given
    std::string out;                   // counts line, seconds masked
    int status = 1;
    std::map<std::string, std::string> exports;  // export file -> content
    std::vector<std::string> in_payload;         // pieces of the report payload
    std::string err;                             // standard error: the notes on what reading met
};

// Each case runs with the default batch and with one run per record: both give
// the same outputs, and leave no scratch folder.
void run_cases(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.write("a.csv", c.a);
        dir.write("b.csv", c.b);
        for (const std::string batch : {"", "1"}) {
            SCOPED_TRACE("batch " + batch);
            std::vector<std::string> args = {"compare",   "a.csv",        "b.csv",  "--engine",
                                             "sortmerge", "-o",           "r.html", "--json",
                                             "s.json",    "--export-dir", "e",      "--no-compress"};
            args.insert(args.end(), c.options.begin(), c.options.end());
            if (std::find(args.begin(), args.end(), "--key") == args.end()) args.insert(args.end(), {"--key", "k"});
            auto r = run_quorvex(RunOptions{args, dir.path(), scratch_env(dir.path() / "tmp", batch)});
            EXPECT_EQ(e2e::without_key_repeats_notes(e2e::without_cut_note(r.err)), c.err);
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(counts_only(r.out), c.out);
            for (const auto& [name, content] : c.exports) EXPECT_EQ(dir.read("e/" + name), content) << name;
            const std::string page = dir.read("r.html");
            for (const auto& piece : c.in_payload) EXPECT_NE(page.find(piece), std::string::npos) << piece;
            EXPECT_EQ(names_in(dir.path() / "tmp", true), std::set<std::string>{});
        }
    }
}

std::string many_duplicates_a() {
    std::string a = "k,v\n";
    for (int i = 999; i >= 0; --i) {
        char key[8];
        std::snprintf(key, sizeof key, "%04d", i);
        for (int r = 0; r < (i % 7 == 3 ? 4 : 2); ++r) a += std::string(key) + "," + std::to_string(r) + "\n";
    }
    return a;
}

TEST(SortMergeEngine, EdgeCases) {
    run_cases({
        {"two files without rows",
         "k,v\n",
         "k,v\n",
         {},
         counts_line_of("sortmerge", {0, 0, 0, 0, 0, 0, 0, 0}),
         0,
         {{"added.csv", "k,v\n"}, {"removed.csv", "k,v\n"}, {"changed.csv", "k,v (A),v (B),changed_columns\n"}},
         {R"("changed":{"cols":["k"],"extra":[],"row_cols":["v"],"rows":[],"truncated":false})",
          R"("dup_a":{"cols":["k","count"],"rows":[],"truncated":false})"}},
        {"a key three times in A: only its first row in file order is compared",
         "k,v\n1,a\n2,b\n1,x\n1,y\n",
         "k,v\n2,b\n1,a\n",
         {},
         counts_line_of("sortmerge", {4, 2, 2, 0, 0, 0, 1, 0}),
         0,
         {},
         {R"("a_dup_keys":1,"a_dup_rows":3)", R"("dup_a":{"cols":["k","count"],"rows":[["1",3]],"truncated":false})"}},
        {"the first row in file order, whatever else sorts first",
         "k,v\n1,z\n1,a\n",
         "k,v\n1,a\n",
         {},
         counts_line_of("sortmerge", {2, 1, 1, 1, 0, 0, 1, 0}),
         1,
         {{"changed.csv", "k,v (A),v (B),changed_columns\n1,z,a,v\n"}}},
        {"null key cells sort after texts; all-null keys match",
         "k1,k2,v\n,x,1\n,x,2\n,,3\nz,,4\n",
         "k1,k2,v\n,,4\n,x,1\nz,,4\n",
         {"--key", "k1,k2"},
         counts_line_of("sortmerge", {4, 3, 3, 1, 0, 0, 1, 0}),
         1,
         {{"changed.csv", "k1,k2,v (A),v (B),changed_columns\n,,3,4,v\n"}}},
        {"one-sided rows in key order, a null key last",
         "k,v\nzz,1\n",
         "k,v\nb,1\na,2\nab,3\n,4\nZ,5\n\xc3\xa9,6\n",
         {},
         counts_line_of("sortmerge", {1, 6, 0, 0, 6, 1, 0, 0}),
         1,
         {{"added.csv", "k,v\nZ,5\na,2\nab,3\nb,1\n\xc3\xa9,6\n,4\n"}, {"removed.csv", "k,v\nzz,1\n"}}},
        {"a cut section keeps the first keys in key order; the export and counts keep all",
         "k,v\nx,1\n",
         "k,v\ne,1\nd,1\nc,1\nb,1\na,1\nx,1\n",
         {"--max-rows", "2"},
         counts_line_of("sortmerge", {1, 6, 1, 0, 5, 0, 0, 0}),
         1,
         {{"added.csv", "k,v\na,1\nb,1\nc,1\nd,1\ne,1\n"}},
         {R"("added":{"cols":["k","v"],"extra":[],"rows":[["a","1"],["b","1"]],"truncated":true})", R"("added":5)"}},
        {"a thousand duplicated keys cut to the three with most rows, ties in key order",
         many_duplicates_a(),
         "k,v\n0003,0\n",
         {"--max-rows", "3"},
         counts_line_of("sortmerge", {2286, 1, 1, 0, 0, 999, 1000, 0}),
         1,
         {},
         {R"("dup_a":{"cols":["k","count"],"rows":[["0003",4],["0010",4],["0017",4]],"truncated":true})",
          R"("a_dup_keys":1000,"a_dup_rows":2286)"}},
        {"invalid UTF-8 is compared by its bytes, spilled or not, and shown repaired",
         "k,v\n1,\xff\n2,\xfe\n3,a\xff\n",
         "k,v\n1,\xfe\n2,\xfe\n3,a\xff\n",
         {},
         counts_line_of("sortmerge", {3, 3, 3, 1, 0, 0, 0, 0}),
         1,
         {{"changed.csv", "k,v (A),v (B),changed_columns\n1,\xef\xbf\xbd,\xef\xbf\xbd,v\n"}},
         {},
         invalid_utf8_note("A", 3, 2) + invalid_utf8_note("B", 3, 2)},
        {"keys shown repaired come in the order of what they show",
         "k,v\n\xff,1\n\xef\xbf\xbe,2\na,3\n",
         "k,v\n",
         {},
         counts_line_of("sortmerge", {3, 0, 0, 0, 0, 3, 0, 0}),
         1,
         {{"removed.csv", "k,v\na,3\n\xef\xbf\xbd,1\n\xef\xbf\xbe,2\n"}},
         {},
         invalid_utf8_note("A", 1, 2)},
        {"sections of one row each under --max-rows 1",
         "k,v\n1,a\n1,b\n2,c\n",
         "k,v\n2,d\n3,e\n",
         {"--max-rows", "1"},
         counts_line_of("sortmerge", {3, 2, 1, 1, 1, 1, 1, 0}),
         1},
    });
}

// The same pair through the turbo engine and the sort-merge engine: the same
// counts, report and export files.
// The note on the rows of `text` holding 0xFE or 0xFF (never valid UTF-8), for
// files whose fields hold no line feeds; "" when there are none.
std::string invalid_utf8_note_of(const std::string& side, const std::string& text) {
    uint64_t rows = 0, first = 0, line = 0;
    for (size_t p = 0; p < text.size(); ++line) {
        size_t end = text.find('\n', p);
        if (end == std::string::npos) end = text.size();
        if (text.substr(p, end - p).find_first_of("\xfe\xff") != std::string::npos && rows++ == 0) first = line + 1;
        p = end + 1;
    }
    return rows == 0 ? "" : invalid_utf8_note(side, rows, first);
}

void expect_as_turbo(const TempDir& dir, const RunOptions& sortmerge_options) {
    const std::vector<std::string> common = {"compare", "a.csv", "b.csv", "-k", "k", "--no-compress"};
    std::vector<std::string> turbo_args = common;
    turbo_args.insert(turbo_args.end(), {"-o", "t.html", "--export-dir", "t"});
    auto turbo = run_quorvex(RunOptions{turbo_args, dir.path()});
    ASSERT_EQ(e2e::without_key_repeats_notes(turbo.err), invalid_utf8_note_of("A", dir.read("a.csv")) + invalid_utf8_note_of("B", dir.read("b.csv")));
    RunOptions options = sortmerge_options;
    options.args = common;
    options.args.insert(options.args.end(), {"--engine", "sortmerge", "-o", "s.html", "--export-dir", "s"});
    options.cwd = dir.path();
    auto r = run_quorvex(options);
    ASSERT_EQ(r.err, turbo.err);
    EXPECT_EQ(r.status, turbo.status);
    EXPECT_EQ(counts_only(r.out),
              std::regex_replace(counts_only(turbo.out), std::regex("turbo Xs"), std::string("sortmerge Xs")));
    for (const char* name : {"/added.csv", "/removed.csv", "/changed.csv"})
        EXPECT_EQ(dir.read(std::string("s") + name), dir.read(std::string("t") + name)) << name;
    static const std::regex run_fields(R"re("(engine|seconds|generated|export_dir)":("[^"]*"|[-+.0-9eE]+))re");
    auto payload = [&](const std::string& page) { return std::regex_replace(dir.read(page), run_fields, "X"); };
    // The pages differ in their titles too: the same file names, so only in the fields masked.
    EXPECT_EQ(payload("s.html"), payload("t.html"));
}

// A few thousand rows a side with duplicates, nulls, quoting and invalid UTF-8,
// in different orders.
void write_pair(const TempDir& dir, int rows, unsigned seed) {
    std::mt19937_64 rng(seed);
    const std::vector<std::string> values = {"a", "b", "\"x,y\"", "", "\xc3\xa9", "\xff", "1.5", "\"q\"\"r\""};
    std::vector<std::string> a, b;
    for (int i = 0; i < rows; ++i) {
        const std::string key = std::to_string(rng() % (rows * 3 / 4)) + (rng() % 9 == 0 ? "\xfe" : "");
        const std::string row = key + "," + values[rng() % values.size()] + "," + values[rng() % values.size()];
        a.push_back(row);
        if (rng() % 10 != 0) b.push_back(rng() % 7 == 0 ? key + "," + values[rng() % values.size()] + ",z" : row);
        if (rng() % 20 == 0) b.push_back(std::to_string(rows + i) + ",new,");
    }
    std::shuffle(b.begin(), b.end(), rng);
    std::string text_a = "k,v,w\n", text_b = "k,v,w\n";
    for (const auto& row : a) text_a += row + "\n";
    for (const auto& row : b) text_b += row + "\n";
    dir.write("a.csv", text_a);
    dir.write("b.csv", text_b);
}

// One run per record, thousands of runs a side, under a limit of 64 open files:
// the runs are merged a few at a time, and the result is the turbo engine's.
TEST(SortMergeEngine, ThousandsOfRunsUnderFewOpenFiles) {
    TempDir dir;
    write_pair(dir, 3000, 7);
    RunOptions options;
    options.env = scratch_env(dir.path() / "tmp", "1");
    options.open_files_limit = 64;
    expect_as_turbo(dir, options);
    EXPECT_EQ(names_in(dir.path() / "tmp", true), std::set<std::string>{});
}

// A full disk (a file size limit): the system's error text, and no scratch left.
TEST(SortMergeEngine, FullDiskEndsWithTheSystemsError) {
    TempDir dir;
    write_pair(dir, 6000, 9);
    RunOptions options{{"compare", "a.csv", "b.csv", "-k", "k", "--engine", "sortmerge", "-o", "r.html"}, dir.path()};
    options.env = scratch_env(dir.path() / "tmp", "200000");
    options.file_size_limit = 2048;  // a run file is larger
    auto r = run_quorvex(options);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    const std::regex message(
        "error: cannot write the sort-merge engine's run file .*/tmp/"
        "quorvex-sortmerge-[0-9]+-[0-9]+/a/run-0\\.bin: File too large\n");
    EXPECT_TRUE(std::regex_match(r.err, message)) << r.err;
    EXPECT_EQ(names_in(dir.path() / "tmp", true), std::set<std::string>{});
    EXPECT_FALSE(fs::exists(dir.path() / "r.html"));
}

// Memory running out ends with the labelled error, never an abort, and leaves no
// scratch. (Not under AddressSanitizer, which needs far more address space than
// any limit here.)
TEST(SortMergeEngine, OutOfMemoryIsAnOrdinaryError) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "address space limits do not work under the sanitizers";
#else
    TempDir dir;
    std::string text = "k,v\n";
    for (int i = 0; i < 600000; ++i)
        text += std::to_string(1000000000 + i) + ",xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\n";
    dir.write("a.csv", text);
    // A batch that never fills: the whole side in memory.
    RunOptions options{{"compare", "a.csv", "a.csv", "-k", "k", "--engine", "sortmerge", "--summary"}, dir.path()};
    options.env = scratch_env(dir.path() / "tmp", "100000000000");
    options.address_space_limit = 100u << 20;
    auto r = run_quorvex(options);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("error: the sortmerge engine failed: out of memory: ", 0), 0u) << r.err;
    EXPECT_EQ(names_in(dir.path() / "tmp", true), std::set<std::string>{});
#endif
}

// Ctrl-C or SIGTERM while runs are being written: the scratch folder goes with
// the process.
TEST(SortMergeEngine, InterruptedRunsLeaveNoScratch) {
    TempDir dir;
    write_pair(dir, 60000, 3);
    const fs::path tmp = dir.path() / "tmp";
    int interrupted = 0;
    for (int signal : {SIGINT, SIGTERM, SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        interrupted += e2e::interrupted_while_spilling(dir.path(), tmp, signal);
    }
    EXPECT_GT(interrupted, 0);
}

}  // namespace
