// The outputs scripts read: the JSON summary on standard output, --summary with
// --json, the note on rows the report leaves out, and the Markdown summary.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "counts_line.h"
#include "harness.h"

using namespace e2e;
namespace fs = std::filesystem;

namespace {

// The run's time and clock reading masked, so two runs' summaries compare equal.
std::string mask_run_fields(const std::string& text) {
    // The number pattern takes an optional space after the colon and any run of digits, signs,
    // points and exponents, so "seconds": 0.012 and "seconds":1e-3 both become "seconds":X and two
    // runs' timings no longer differ.
    static const std::regex seconds(R"("seconds": ?[-+.0-9eE]+)");
    static const std::regex generated(R"("generated": ?"[^"]*")");
    return std::regex_replace(std::regex_replace(text, seconds, "\"seconds\":X"), generated, "\"generated\":\"X\"");
}

// Only the folder's direct entries, by file name, so the tests can prove a run left no file
// besides its inputs and the outputs it was asked for.
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// Four changed keys (one holding a pipe, one a backtick), one added, one removed.
void write_changed_pair(TempDir& dir) {
    // Key 1 differs in v, key 2 in name, a|b in name and v, and c`d in name, which gives name 3
    // and v 2 in the Markdown; key 5 is only in A and key 6 only in B.
    dir.write("a.csv", "id,name,v\n1,x,10\n2,y,20\n\"a|b\",z,30\nc`d,w,40\n5,q,50\n");
    dir.write("b.csv", "id,name,v\n1,x,11\n2,Y,20\n\"a|b\",Z,31\nc`d,W,40\n6,n,60\n");
}

// These numbers fit the pair: 5 rows a side, 4 matched and all 4 changed, 1 added, 1 removed, no
// repeated keys.
const Counts kPairCounts{5, 5, 4, 4, 1, 1, 0, 0};

TEST(ScriptOutputs, JsonOnStandardOutputIsTheSummaryAlone) {
    TempDir dir;
    write_changed_pair(dir);
    // The summary written to s.json is the reference that the standard-output runs below must
    // equal once masked.
    auto to_file = run_quorvex(RunOptions{{"compare", "a.csv", "b.csv", "-k", "id", "--json", "s.json"}, dir.path()});
    ASSERT_EQ(to_file.status, 1) << to_file.err;
    const std::string counts = counts_line_of("turbo", kPairCounts);
    struct Case {
        std::vector<std::string> extra;
        std::string err;
    };
    // With "--json -" standard output holds the summary alone, so the counts line moves to
    // standard error, followed by the report line when -o writes a report.
    for (const Case& c : {Case{{"-o", "r2.html"}, counts + "Report: r2.html"}, Case{{"--summary"}, counts}}) {
        std::vector<std::string> args = {"compare", "a.csv", "b.csv", "-k", "id", "--json", "-"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        auto r = run_quorvex(RunOptions{args, dir.path()});
        EXPECT_EQ(r.status, 1) << r.err;
        ASSERT_FALSE(r.out.empty());
        EXPECT_EQ(r.out.front(), '{');
        EXPECT_EQ(r.out.back(), '}');
        EXPECT_EQ(mask_run_fields(r.out), mask_run_fields(dir.read("s.json")));
        EXPECT_EQ(mask_seconds(r.err), c.err);
    }
    // "-" names standard output and must never become a file in the folder.
    EXPECT_FALSE(fs::exists(dir.path() / "-"));
}

TEST(ScriptOutputs, SummaryWithJsonWritesTheSummaryAndNoReport) {
    TempDir dir;
    write_changed_pair(dir);
    auto r =
        run_quorvex(RunOptions{{"compare", "a.csv", "b.csv", "-k", "id", "--summary", "--json", "s.json"}, dir.path()});
    EXPECT_EQ(r.status, 1) << r.err;
    // Without "--json -" the counts line stays on standard output.
    EXPECT_EQ(mask_seconds(r.out), counts_line_of("turbo", kPairCounts));
    EXPECT_EQ(r.err, "");
    EXPECT_NE(dir.read("s.json").find("\"changed\": 4"), std::string::npos) << dir.read("s.json");
    // Only the inputs and s.json remain, so --summary wrote no report.
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"a.csv", "b.csv", "s.json"}));
}

// Five changed keys and three added, cut to two rows a section.
TEST(ScriptOutputs, NoteWhenTheReportKeepsFewerRows) {
    TempDir dir;
    dir.write("a.csv", "id,v\n1,x\n2,x\n3,x\n4,x\n5,x\n");
    dir.write("b.csv", "id,v\n1,y\n2,y\n3,y\n4,y\n5,y\n6,n\n7,n\n8,n\n");
    struct Case {
        std::vector<std::string> extra;
        std::string note;
    };
    // With --max-rows 2, both the 5 changed rows and the 3 added rows are cut; with 4, only the
    // changed rows are cut, since 3 added rows fit.
    const std::string kept = "note: the report keeps 2 of 5 changed rows and 2 of 3 added rows; ";
    const std::vector<Case> cases = {
        {{"--max-rows", "2"}, kept + "the full lists are written by --export-dir DIR\n"},
        {{"--max-rows", "2", "--export-dir", "e"}, kept + "the full lists are in the export folder e\n"},
        {{"--max-rows", "4"},
         "note: the report keeps 4 of 5 changed rows; the full lists are written by "
         "--export-dir DIR\n"},
        {{"--max-rows", "5"}, ""},
        {{}, ""},
        {{"--max-rows", "2", "--summary"}, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"compare", "a.csv", "b.csv", "-k", "id"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        auto r = run_quorvex(RunOptions{args, dir.path()});
        // Every case exits 1 because the pair differs; a cut report is told on standard error, but
        // it does not change the status.
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.err, c.note) << c.extra.size();
    }
}

// A pipe in a key is escaped as \| and a key holding a backtick is wrapped in double backticks;
// columns are listed by their count, name's 3 before v's 2.
const std::string kPairMarkdown = R"(# quorvex: `a.csv` vs `b.csv`

| | count |
|---|---:|
| rows in A | 5 |
| rows in B | 5 |
| matched | 4 |
| unchanged | 0 |
| changed | 4 |
| added | 1 |
| removed | 1 |
| duplicate keys in A | 0 |
| duplicate keys in B | 0 |

## Columns with the most changes

| column | changed |
|---|---:|
| `name` | 3 |
| `v` | 2 |

## First changed keys

| `id` |
|---|
| `1` |
| `2` |
| `a\|b` |
| ``c`d`` |
)";

TEST(ScriptOutputs, MarkdownSummaryToAFile) {
    TempDir dir;
    write_changed_pair(dir);
    auto r = run_quorvex(
        RunOptions{{"compare", "a.csv", "b.csv", "-k", "id", "--markdown", "s.md", "-o", "r.html"}, dir.path()});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(mask_seconds(r.out), counts_line_of("turbo", kPairCounts) + "Report: r.html");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir.read("s.md"), kPairMarkdown);
}

TEST(ScriptOutputs, MarkdownSummaryOnStandardOutput) {
    TempDir dir;
    write_changed_pair(dir);
    for (const std::string engine : {"turbo", "native", "sortmerge"}) {
        auto r = run_quorvex(RunOptions{
            {"compare", "a.csv", "b.csv", "-k", "id", "--markdown", "-", "--summary", "--engine", engine}, dir.path()});
        EXPECT_EQ(r.status, 1) << r.err;
        // The Markdown is byte for byte the same for each engine, while the counts line on
        // standard error names the engine.
        EXPECT_EQ(r.out, kPairMarkdown) << engine;
        EXPECT_EQ(mask_seconds(r.err), counts_line_of(engine, kPairCounts));
    }
    // With --markdown - and --summary, the run writes nothing into the folder.
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"a.csv", "b.csv"}));
}

TEST(ScriptOutputs, RefusedOutputs) {
    TempDir dir;
    write_changed_pair(dir);
    struct Case {
        std::vector<std::string> extra;
        std::string error;
    };
    // Each refusal exits 2 with nothing on standard output; ./b.csv is refused as the input b.csv,
    // and an empty --markdown= value is refused like a missing name.
    const std::vector<Case> cases = {
        {{"--json", "-", "--markdown", "-"},
         "--json - and --markdown - both ask for standard output; write one of them to a file"},
        {{"--summary", "--json", "-", "--markdown", "-"},
         "--json - and --markdown - both ask for standard output; write one of them to a file"},
        {{"--markdown", "a.csv"}, "refusing to write a.csv: it is the input file a.csv"},
        {{"--markdown", "./b.csv", "--summary"}, "refusing to write ./b.csv: it is the input file b.csv"},
        {{"-o", "r.html", "--markdown", "r.html"}, "refusing to write r.html twice: two outputs of this run name it"},
        {{"--json", "s.out", "--markdown", "s.out"}, "refusing to write s.out twice: two outputs of this run name it"},
        {{"--markdown="}, "--markdown needs a file name"},
        {{"--markdown", "missing/s.md"}, "cannot write missing/s.md: No such file or directory"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"compare", "a.csv", "b.csv", "-k", "id"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        auto r = run_quorvex(RunOptions{args, dir.path()});
        EXPECT_EQ(r.status, 2) << c.error;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "error: " + c.error + "\n");
    }
    // No refused run left a file behind, including missing/s.md, whose folder does not exist.
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"a.csv", "b.csv"}));
}

}  // namespace
