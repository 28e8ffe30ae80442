// The compare command end to end on small hand-made files: the counts line, the
// exit status, the export CSVs, the summary's statistics and the engine dispatch.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "counts_line.h"
#include "harness.h"
#include "report_cut_note.h"
#include "report_page_payload.h"

using e2e::counts_line_of;
using e2e::mask_seconds;
using e2e::run_quorvex;
using e2e::RunOptions;
using e2e::TempDir;

namespace {

// Side A of the shared pair, keyed by id. Keys 1 to 4 appear once each, and row 2 leaves note
// empty.
const std::string kBaseA =
    "id,name,amount,note\n"
    "1,apple,10,x\n"
    "2,banana,20,\n"
    "3,cherry,30,z\n"
    "4,date,40,w\n";
// Side B against kBaseA. Key 1 is unchanged. Key 2 changes amount from 20 to 25 and fills note
// with y. Key 3 blanks note. Key 4 is gone and key 5 is new. That gives matched 3, changed 2,
// added 1 and removed 1, the {4, 4, 3, 2, 1, 1, 0, 0} seen below.
const std::string kBaseB =
    "id,name,amount,note\n"
    "1,apple,10,x\n"
    "2,banana,25,y\n"
    "3,cherry,30,\n"
    "5,elder,50,v\n";

// One end-to-end run, built by aggregate initialisation in field order. Cases that leave out
// written and err expect no output files to be checked and an empty standard error.
struct Case {
    std::string name;
    // File names relative to the temporary directory, with their contents, written before the run.
    std::map<std::string, std::string> files;
    // The full command line, starting with the subcommand.
    std::vector<std::string> args;
    std::string out;  // seconds masked
    // The expected exit status. The cases here use 0 for no differences, 1 for differences, 2 for
    // errors, and 3 for duplicate keys under --fail-on-dups.
    int status = 0;
    std::map<std::string, std::string> written;  // files expected afterwards, with their content
    // The expected standard error, compared after without_cut_note has removed the note about
    // sections cut by --max-rows.
    std::string err;
};

// Each case runs in its own fresh TempDir, so the files and outputs of one case never leak into
// the next.
void run_cases(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // Subdirectories such as data/ come from the path in the name.
        // ReportLineAndDefaultReportName writes data/jan.csv this way.
        for (const auto& [name, content] : c.files) dir.write(name, content);
        auto r = run_quorvex(RunOptions{c.args, dir.path()});
        // The cut note is stripped first, so a case can check the rest of standard error without
        // spelling out that note.
        EXPECT_EQ(e2e::without_cut_note(r.err), c.err);
        // mask_seconds hides the timing in the counts line, which changes from run to run.
        EXPECT_EQ(mask_seconds(r.out), c.out);
        EXPECT_EQ(r.status, c.status);
        // Outputs are checked only after stdout, stderr and status, so a wrong file still shows
        // alongside those failures.
        for (const auto& [name, content] : c.written) {
            // An ASSERT returns from run_cases itself, so a missing file also skips every later
            // case in the list.
            ASSERT_TRUE(std::filesystem::exists(dir.path() / name)) << name;
            EXPECT_EQ(dir.read(name), content) << name;
        }
    }
}

// Most cases use the key id and differ only in their files and options. The counts line lists A
// rows, B rows, matched, changed, added, removed, and duplicate keys in A and in B, as the regex
// in ReportLineAndDefaultReportName shows.
TEST(Compare, SectionsCountsAndExports) {
    const std::vector<std::string> base = {"compare", "a.csv", "b.csv", "--key", "id"};
    // Appends the case's own options to the shared compare command, copying base each time so
    // cases do not add up.
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> args = base;
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    // Exports of added and removed rows repeat the source header even when they have no rows, as
    // the "header only on both sides" case expects.
    const std::string header = "id,name,amount,note\n";
    // In the changed export, each non-key column gets an (A) and a (B) column in header order.
    // changed_columns joins the changed names with semicolons, as in "amount;note" for key 2.
    run_cases({
        {"summary",
         {{"a.csv", kBaseA}, {"b.csv", kBaseB}},
         with({"--summary"}),
         counts_line_of("turbo", {4, 4, 3, 2, 1, 1, 0, 0}),
         1},
        {"export",
         {{"a.csv", kBaseA}, {"b.csv", kBaseB}},
         with({"--export-dir", "out/x", "-o", "r.html"}),
         counts_line_of("turbo", {4, 4, 3, 2, 1, 1, 0, 0}) + "Report: r.html",
         1,
         {{"out/x/added.csv", header + "5,elder,50,v\n"},
          {"out/x/removed.csv", header + "4,date,40,w\n"},
          {"out/x/changed.csv",
           "id,name (A),name (B),amount (A),amount (B),note (A),note (B),changed_columns\n"
           "2,banana,banana,20,25,,y,amount;note\n"
           "3,cherry,cherry,30,30,z,,note\n"}}},
        {"identical",
         {{"a.csv", kBaseA}, {"b.csv", kBaseA}},
         with({"--summary"}),
         counts_line_of("turbo", {4, 4, 4, 0, 0, 0, 0, 0}),
         0},
        {"header only on both sides",
         {{"a.csv", header}, {"b.csv", header}},
         with({"--export-dir", "e", "-o", "r.html"}),
         counts_line_of("turbo", {0, 0, 0, 0, 0, 0, 0, 0}) + "Report: r.html",
         0,
         {{"e/added.csv", header},
          {"e/removed.csv", header},
          {"e/changed.csv", "id,name (A),name (B),amount (A),amount (B),note (A),note (B),changed_columns\n"}}},
        {"empty A: every key of B is added",
         {{"a.csv", header}, {"b.csv", kBaseB}},
         with({"--export-dir", "e", "-o", "r.html"}),
         counts_line_of("turbo", {0, 4, 0, 0, 4, 0, 0, 0}) + "Report: r.html",
         1,
         {{"e/added.csv", header + "1,apple,10,x\n2,banana,25,y\n3,cherry,30,\n5,elder,50,v\n"},
          {"e/removed.csv", header},
          {"e/changed.csv", "id,name (A),name (B),amount (A),amount (B),note (A),note (B),changed_columns\n"}}},
        {"max rows cut the sections, never the exports",
         {{"a.csv", "id,v\n9,x\n"}, {"b.csv", "id,v\n3,c\n1,a\n2,b\n"}},
         {"compare", "a.csv", "b.csv", "-k", "id", "--max-rows", "2", "--export-dir", "e", "-o", "r.html"},
         counts_line_of("turbo", {1, 3, 0, 0, 3, 1, 0, 0}) + "Report: r.html",
         1,
         {{"e/added.csv", "id,v\n1,a\n2,b\n3,c\n"}, {"e/removed.csv", "id,v\n9,x\n"}}},
        {"rows sorted by key as unsigned bytes, a null key last",
         {{"a.csv", "id,v\n"}, {"b.csv", "id,v\nb,1\n,2\nZ,3\nab,4\na,5\n\xc3\xa9,6\n"}},
         with({"--export-dir", "e", "-o", "r.html"}),
         counts_line_of("turbo", {0, 6, 0, 0, 6, 0, 0, 0}) + "Report: r.html",
         1,
         {{"e/added.csv", "id,v\nZ,3\na,5\nab,4\nb,1\n\xc3\xa9,6\n,2\n"}}},
        {"quoted fields with commas, quotes and line breaks",
         {{"a.csv", "id,v\n\"k,1\",\"a \"\"q\"\"\"\n\"k\n2\",x\n"},
          {"b.csv", "id,v\n\"k,1\",\"a \"\"q\"\"\"\nk\n\"k\n2\",\"y\ny\"\n"}},
         with({"--export-dir", "e", "-o", "r.html"}),
         counts_line_of("turbo", {2, 3, 2, 1, 1, 0, 0, 0}) + "Report: r.html",
         1,
         {{"e/changed.csv", "id,v (A),v (B),changed_columns\n\"k\n2\",x,\"y\ny\",v\n"}, {"e/added.csv", "id,v\nk,\n"}},
         "B: 1 row has fewer fields than the header, at line 3\n"},
        {"composite key",
         {{"a.csv", "r,n,v\nx,1,a\nx,2,b\ny,1,c\n"}, {"b.csv", "n,r,v\n1,x,a\n2,x,B\n1,z,d\n"}},
         {"compare", "a.csv", "b.csv", "--key", "r,n", "--export-dir", "e", "-o", "r.html"},
         counts_line_of("turbo", {3, 3, 2, 1, 1, 1, 0, 0}) + "Report: r.html",
         1,
         {{"e/changed.csv", "r,n,v (A),v (B),changed_columns\nx,2,b,B,v\n"},
          {"e/added.csv", "r,n,v\nz,1,d\n"},
          {"e/removed.csv", "r,n,v\ny,1,c\n"}}},
        {"a repeated key joins through its first row",
         {{"a.csv", "id,v\n1,a\n2,b\n1,zzz\n"}, {"b.csv", "id,v\n1,a\n2,b\n"}},
         with({"--summary"}),
         counts_line_of("turbo", {3, 2, 2, 0, 0, 0, 1, 0}),
         0},
        {"duplicates fail only under --fail-on-dups",
         {{"a.csv", "id,v\n1,a\n2,b\n1,zzz\n"}, {"b.csv", "id,v\n1,a\n2,b\n"}},
         with({"--summary", "--fail-on-dups"}),
         counts_line_of("turbo", {3, 2, 2, 0, 0, 0, 1, 0}),
         3},
        {"duplicates and differences under --fail-on-dups",
         {{"a.csv", "id,v\n1,a\n2,b\n"}, {"b.csv", "id,v\n1,a\n2,c\n2,d\n2,e\n"}},
         with({"--summary", "--fail-on-dups"}),
         counts_line_of("turbo", {2, 4, 2, 1, 0, 0, 0, 1}),
         3},
        {"columns only on one side are not compared",
         {{"a.csv", "id,gone,v\n1,x,a\n"}, {"b.csv", "new,v,id\ny,a,1\n"}},
         with({"--summary"}),
         counts_line_of("turbo", {1, 1, 1, 0, 0, 0, 0, 0}),
         0,
         {},
         "note: not compared: gone (only in A), new (only in B)\n"},
        {"ignored and chosen columns",
         {{"a.csv", "id,v,w\n1,a,x\n"}, {"b.csv", "id,v,w\n1,b,x\n"}},
         with({"--summary", "--ignore", "v"}),
         counts_line_of("turbo", {1, 1, 1, 0, 0, 0, 0, 0}),
         0},
        {"newline-delimited JSON against CSV",
         {{"a.ndjson", "{\"id\":\"1\",\"v\":\"x\"}\n{\"id\":\"2\",\"v\":\"q\\\"r\"}\n{\"id\":\"3\",\"v\":null}\n"},
          {"b.csv", "id,v\n1,y\n2,\"q\"\"r\"\n3,\n"}},
         {"compare", "a.ndjson", "b.csv", "--key", "id", "--export-dir", "e", "-o", "r.html"},
         counts_line_of("turbo", {3, 3, 3, 1, 0, 0, 0, 0}) + "Report: r.html",
         1,
         {{"e/changed.csv", "id,v (A),v (B),changed_columns\n1,x,y,v\n"}}},
        {"two NDJSON files, members in any order",
         {{"a.ndjson", "{\"id\":\"1\",\"v\":\"x\",\"w\":\"1\"}\n{\"id\":\"2\",\"v\":\"y\",\"w\":\"2\"}\n"},
          {"b.ndjson",
           "{\"w\":\"1\",\"v\":\"x\",\"id\":\"1\"}\n{\"id\":\"2\",\"v\":\"y\",\"w\":\"3\"}\n{\"id\":\"4\"}\n"}},
         {"compare", "a.ndjson", "b.ndjson", "--key", "id", "--export-dir", "e", "-o", "r.html"},
         counts_line_of("turbo", {2, 3, 2, 1, 1, 0, 0, 0}) + "Report: r.html",
         1,
         {{"e/changed.csv", "id,v (A),v (B),w (A),w (B),changed_columns\n2,y,y,2,3,w\n"},
          {"e/added.csv", "id,v,w\n4,,\n"}}},
        // Rows proved equal from their bytes, and rows whose bytes differ only in
        // spelling, line ends or what is not compared: only row 5 is changed.
        {"two NDJSON files, same values spelled apart",
         {{"a.ndjson",
           "{\"id\":\"1\",\"v\":\"x\",\"t\":1}\n{\"id\":\"2\",\"v\":\"y\"}\r\n{\"id\":\"\\u0033\",\"v\":\"z\"}\n"
           "{\"id\":\"4\",\"v\":\"w\"}  \n{\"id\":\"5\",\"v\":\"a\",\"t\":2}\n{\"id\":\"6\",\"v\":\"b\"}"},
          {"b.ndjson",
           "{\"id\":\"6\",\"v\":\"b\"}\n{\"id\":\"5\",\"v\":\"c\",\"t\":2}\n{\"id\":\"4\",\"v\":\"w\"}\n"
           "{\"id\":\"3\",\"v\":\"z\"}\n{\"id\":\"2\",\"v\":\"y\"}\n{\"id\":\"1\",\"v\":\"x\",\"t\":99}\n"}},
         {"compare", "a.ndjson", "b.ndjson", "--key", "id", "--ignore", "t", "--export-dir", "e", "-o", "r.html"},
         counts_line_of("turbo", {6, 6, 6, 1, 0, 0, 0, 0}) + "Report: r.html",
         1,
         {{"e/changed.csv", "id,v (A),v (B),t (A),t (B),changed_columns\n5,a,c,2,2,v\n"}}},
    });
}

// The report line names the report and its size; the size is not fixed.
// Files saved by spreadsheets begin with a UTF-8 byte-order mark. It is no part of
// the first column's name nor of any value: such a file keys, compares, shows and
// exports like the same file without it.
TEST(Compare, ByteOrderMarkIsNotData) {
    // The three bytes of a UTF-8 byte-order mark, placed before the first header or JSON line.
    const std::string bom = "\xEF\xBB\xBF";
    const std::string header = "id,name,amount,note\n";
    // In every case the mark must leave the key column named id, so keying works exactly as it
    // does in the cases without it.
    run_cases({
        {"CSV with a mark against one without",
         {{"a.csv", bom + kBaseA}, {"b.csv", kBaseB}},
         {"compare", "a.csv", "b.csv", "--key", "id", "--export-dir", "e", "-o", "r.html"},
         counts_line_of("turbo", {4, 4, 3, 2, 1, 1, 0, 0}) + "Report: r.html",
         1,
         {{"e/added.csv", header + "5,elder,50,v\n"}, {"e/removed.csv", header + "4,date,40,w\n"}}},
        {"both with a mark, quoted first name",
         {{"a.csv", bom + "\"id\",v\n1,x\n"}, {"b.csv", bom + "id,v\n1,x\n"}},
         {"compare", "a.csv", "b.csv", "--key", "id", "--summary"},
         counts_line_of("turbo", {1, 1, 1, 0, 0, 0, 0, 0}),
         0},
        {"NDJSON with a mark",
         {{"a.json", bom + "{\"id\":1,\"v\":\"x\"}\n{\"id\":2,\"v\":\"y\"}\n"}, {"b.csv", "id,v\n1,x\n2,z\n"}},
         {"compare", "a.json", "b.csv", "--key", "id", "--export-dir", "e", "-o", "r.html"},
         counts_line_of("turbo", {2, 2, 2, 1, 0, 0, 0, 0}) + "Report: r.html",
         1,
         {{"e/changed.csv", "id,v (A),v (B),changed_columns\n2,y,z,v\n"}}},
    });
    // The columns and head commands are checked too, so the mark is also kept out of the column
    // list and the exported CSV.
    TempDir dir;
    dir.write("a.csv", bom + "id,v\n1,x\n");
    dir.write("a.json", bom + "{\"id\":1,\"v\":\"x\"}\n");
    // One CSV and one NDJSON file, each with the mark, must give the same columns and the same
    // CSV.
    for (const char* file : {"a.csv", "a.json"}) {
        SCOPED_TRACE(file);
        // Both files must list exactly id and v. A mark left in the first name would change the
        // first line of this output.
        auto columns = run_quorvex(RunOptions{{"columns", file}, dir.path()});
        EXPECT_EQ(columns.out, "id\nv\n");
        auto head = run_quorvex(RunOptions{{"head", file, "--csv"}, dir.path()});
        EXPECT_EQ(head.out, "id,v\n1,x\n");
    }
}

// A nested NDJSON value is its JSON text as it stands in the file: a change inside
// it is a change, shown and exported as that text.
TEST(Compare, NestedJsonValuesCompareAsTheirText) {
    // Values are compared as the raw JSON text, not as parsed structures. That is why [1,2] and
    // [1, 2] count as a change, and why two object keys that differ make one removal and one
    // addition.
    run_cases({
        {"a change inside an object",
         {{"a.json", "{\"id\":5,\"v\":{\"n\":[1,\"x\"]}}\n{\"id\":6,\"v\":[1, 2]}\n"},
          {"b.json", "{\"id\":5,\"v\":{\"n\":[1,\"y\"]}}\n{\"id\":6,\"v\":[1, 2]}\n"}},
         {"compare", "a.json", "b.json", "--key", "id", "--export-dir", "e", "-o", "r.html"},
         counts_line_of("turbo", {2, 2, 2, 1, 0, 0, 0, 0}) + "Report: r.html",
         1,
         {{"e/changed.csv",
           "id,v (A),v (B),changed_columns\n5,\"{\"\"n\"\":[1,\"\"x\"\"]}\",\"{\"\"n\"\":[1,\"\"y\"\"]}\",v\n"}}},
        {"the text as written: spacing and escapes count",
         {{"a.json", "{\"id\":1,\"v\":[1,2]}\n{\"id\":2,\"v\":[\"a\\\"b\"]}\n"},
          {"b.json", "{\"id\":1,\"v\":[1, 2]}\n{\"id\":2,\"v\":[\"a\\\"b\"]}\n"}},
         {"compare", "a.json", "b.json", "--key", "id", "--export-dir", "e", "-o", "r.html"},
         counts_line_of("turbo", {2, 2, 2, 1, 0, 0, 0, 0}) + "Report: r.html",
         1,
         {{"e/changed.csv", "id,v (A),v (B),changed_columns\n1,\"[1,2]\",\"[1, 2]\",v\n"}}},
        {"an object as the key",
         {{"a.json", "{\"k\":{\"a\":1},\"v\":1}\n"}, {"b.json", "{\"k\":{\"a\":2},\"v\":1}\n"}},
         {"compare", "a.json", "b.json", "--key", "k", "--export-dir", "e", "-o", "r.html"},
         counts_line_of("turbo", {1, 1, 0, 0, 1, 1, 0, 0}) + "Report: r.html",
         1,
         {{"e/added.csv", "k,v\n\"{\"\"a\"\":2}\",1\n"}, {"e/removed.csv", "k,v\n\"{\"\"a\"\":1}\",1\n"}}},
    });
}

// Without -o, the report is named from the two inputs' file names, not from their directory.
TEST(Compare, ReportLineAndDefaultReportName) {
    TempDir dir;
    dir.write("data/jan.csv", kBaseA);
    dir.write("data/feb.rev2.csv", kBaseB);
    // jan.csv and feb.rev2.csv differ like kBaseA and kBaseB, so the exit status is 1.
    auto r = run_quorvex(RunOptions{{"compare", "data/jan.csv", "data/feb.rev2.csv", "-k", "id"}, dir.path()});
    EXPECT_EQ(r.status, 1) << r.err;
    // Only the last extension is dropped from each name (feb.rev2 stays), and the two stems are
    // joined with __vs__. The seconds and the size in KB are matched by pattern, since they vary.
    std::regex line(
        R"(A 4 rows \| B 4 rows \| matched 3 \(changed 2\) \| added 1 \| removed 1 \| dup keys A 0 B 0 \| turbo [0-9.]+s\nReport: jan__vs__feb\.rev2\.html \([0-9]+ KB\)\n)");
    EXPECT_TRUE(std::regex_match(r.out, line)) << r.out;
    // The report lands in the working directory given to the run, not next to the inputs in data/.
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "jan__vs__feb.rev2.html"));
}

// Each row compares one-row files under a set of switches. The expected counts line is built from
// the file text, so only changed, added and removed need to be listed.
TEST(Compare, NormalisationSwitches) {
    struct Switch {
        std::string name;
        std::string a, b;
        std::vector<std::string> options;
        // matched is not listed. It is derived as A's rows minus removed, which holds because no
        // case has duplicate keys.
        uint64_t changed, added, removed;
        std::string err;  // standard error: the notes on rows that do not fit the header, on numbers
    };
    // The note given when a changed cell differs only in how a number is written. Only the raw 1.0
    // versus 1 case expects it.
    const std::string written_differently =
        "note: 1 changed cell in v differs only in how a number is written (like 12.5 and 12.50); "
        "--numeric compares numbers by value\n";
    // Worked cases. Under --tolerance 0.5, 1.0 against 1.4 is equal and 1 against 1.6 is not,
    // giving changed 1. Keys 1.0 and 1 never match, so they give added 1 and removed 1. B's short
    // row "1" counts as a row whose missing fields equal A's empty ones.
    const std::vector<Switch> cases = {
        {"raw: spaces count", "id,v\n1, a\n", "id,v\n1,a\n", {}, 1, 0, 0},
        {"trim", "id,v\n1, a\n", "id,v\n1,a\n", {"--trim"}, 0, 0, 0},
        {"trim applies to keys", "id,v\n 1,a\n", "id,v\n1,a\n", {"--trim"}, 0, 0, 0},
        {"raw keys keep their spaces", "id,v\n 1,a\n", "id,v\n1,a\n", {}, 0, 1, 1},
        {"raw: case counts", "id,v\n1,ABC\n", "id,v\n1,abc\n", {}, 1, 0, 0},
        {"ignore case", "id,v\n1,ABC\n", "id,v\n1,abc\n", {"--ignore-case"}, 0, 0, 0},
        {"ignore case on keys", "id,v\nK,a\n", "id,v\nk,a\n", {"--ignore-case"}, 0, 0, 0},
        {"trimmed to nothing reads as an empty field", "id,v\n1,  \n", "id,v\n1,\n", {"--trim"}, 0, 0, 0},
        {"empty is null", "id,v\n1,  \n", "id,v\n1,\n", {"--trim", "--empty-is-null"}, 0, 0, 0},
        {"raw: 1.0 and 1 differ", "id,v\n1,1.0\n", "id,v\n1,1\n", {}, 1, 0, 0, written_differently},
        {"tolerance", "id,v\n1,1.0\n2,1\n", "id,v\n1,1.4\n2,1.6\n", {"--tolerance", "0.5"}, 1, 0, 0},
        {"tolerance compares text that is not numeric",
         "id,v\n1,1\n",
         "id,v\n1,one\n",
         {"--tolerance", "0.5"},
         1,
         0,
         0},
        {"keys never use the tolerance", "id,v\n1.0,a\n", "id,v\n1,a\n", {"--tolerance", "0.5"}, 0, 1, 1},
        {"an empty field and a missing one are equal",
         "id,v,w\n1,,\n",
         "id,v,w\n1\n",
         {},
         0,
         0,
         0,
         "B: 1 row has fewer fields than the header, at line 2\n"},
    };
    // Each switch set runs in its own directory with the same a.csv and b.csv names.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.write("a.csv", c.a);
        dir.write("b.csv", c.b);
        std::vector<std::string> args = {"compare", "a.csv", "b.csv", "-k", "id", "--summary"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        auto r = run_quorvex(RunOptions{args, dir.path()});
        EXPECT_EQ(r.err, c.err);
        // Rows are newlines minus the header line. This relies on every case text ending in a
        // newline and containing none inside quoted fields.
        uint64_t rows_a = std::count(c.a.begin(), c.a.end(), '\n') - 1;
        uint64_t rows_b = std::count(c.b.begin(), c.b.end(), '\n') - 1;
        // With no duplicates, every A row is either matched or removed, so matched = rows_a −
        // removed. For example, "raw keys keep their spaces" gives 1 − 1 = 0.
        uint64_t matched = rows_a - c.removed;
        EXPECT_EQ(mask_seconds(r.out),
                  counts_line_of("turbo", {rows_a, rows_b, matched, c.changed, c.added, c.removed, 0, 0}));
        // The expected status follows from the counts alone: any change, addition or removal gives
        // 1, otherwise 0.
        EXPECT_EQ(r.status, c.changed + c.added + c.removed > 0 ? 1 : 0);
    }
}

// Column statistics through the JSON summary.
TEST(Compare, ColumnStatisticsInTheSummary) {
    // The summary JSON is written beside the report for the kBaseA and kBaseB pair.
    TempDir dir;
    dir.write("a.csv", kBaseA);
    dir.write("b.csv", kBaseB);
    // --json names the summary file that is read back below.
    auto r = run_quorvex(
        RunOptions{{"compare", "a.csv", "b.csv", "-k", "id", "-o", "r.html", "--json", "s.json"}, dir.path()});
    ASSERT_EQ(r.status, 1) << r.err;
    std::string json = dir.read("s.json");
    // Removing all whitespace makes the match independent of the JSON's layout. None of the names
    // or values checked contains a space.
    auto compact = std::regex_replace(json, std::regex(R"(\s+)"), "");
    // The key column id is not listed among the columns. For note, row 2 goes from empty to y
    // (filled 1) and row 3 from z to empty (blanked 1), so changed is 2. amount changes only in
    // row 2.
    EXPECT_NE(compact.find(R"("columns":[{"blanked":0,"changed":0,"filled":0,"name":"name"},)"
                           R"({"blanked":0,"changed":1,"filled":0,"name":"amount"},)"
                           R"({"blanked":1,"changed":2,"filled":1,"name":"note"}])"),
              std::string::npos)
        << json;
    // Members appear in alphabetical order. unchanged is matched minus changed, 3 − 2 = 1, which
    // is row 1.
    EXPECT_NE(compact.find(R"("counts":{"a_dup_keys":0,"a_dup_rows":0,"a_keys":4,"a_rows":4,"added":1,)"
                           R"("b_dup_keys":0,"b_dup_rows":0,"b_keys":4,"b_rows":4,"changed":2,"matched":3,)"
                           R"("removed":1,"unchanged":1})"),
              std::string::npos)
        << json;
}

// Two different invalid byte sequences are a change, whatever normalises the
// cells, and the changed row shows the cell.
TEST(Compare, InvalidUtf8DifferenceShowsItsCell) {
    // A and B each hold one different single invalid byte in v, and the same valid text in w.
    TempDir dir;
    dir.write("a.csv", "id,v,w\n1,\xff,same\n");
    dir.write("b.csv", "id,v,w\n1,\xfe,same\n");
    // Switch sets that normalise cells. None of them may make the two invalid cells equal.
    const std::vector<std::vector<std::string>> switches = {
        {}, {"--trim"}, {"--ignore-case", "--empty-is-null"}, {"--tolerance", "0.5"}};
    // Two engines, two export modes and four switch sets make 16 runs over the same pair of files.
    for (const char* engine : {"turbo", "native"})
        for (bool exporting : {false, true})
            for (const auto& rule : switches) {
                SCOPED_TRACE(std::string(engine) + (exporting ? ", with export " : ", without export ") +
                             testing::PrintToString(rule));
                // The report name is fixed so that the page can be read back after each run.
                std::vector<std::string> args = {"compare", "a.csv",  "b.csv",         "-k",       "id",
                                                 "-o",      "r.html", "--no-compress", "--engine", engine};
                args.insert(args.end(), rule.begin(), rule.end());
                if (exporting) args.insert(args.end(), {"--export-dir", "e"});
                auto r = run_quorvex(RunOptions{args, dir.path()});
                EXPECT_EQ(r.status, 1) << r.err;
                // The page's payload is pulled out of the HTML with report_page::joined_payload
                // and searched as text.
                std::string page = report_page::joined_payload(dir.read("r.html"));
                // Both invalid cells show as the same three-byte sequence in the page, yet the row
                // keyed 1 must still carry an entry for the changed cell, next to its unchanged
                // "same" cell.
                EXPECT_NE(page.find("[[\"1\",[[0,\"\xEF\xBF\xBD\",\"\xEF\xBF\xBD\"]],[[\"\xEF\xBF\xBD\","
                                    "\"\xEF\xBF\xBD\"],\"same\"]]]"),
                          std::string::npos);
                // Rules out the row keyed 1 appearing with an empty list of changes. That would
                // show a changed row with no visible difference.
                EXPECT_EQ(page.find("[[\"1\",[]]]"), std::string::npos);
                if (exporting) {
                    // In the export, both sides of v are written as the same sequence, but
                    // changed_columns still names v.
                    EXPECT_EQ(dir.read("e/changed.csv"),
                              "id,v (A),v (B),w (A),w (B),changed_columns\n1,\xEF\xBF\xBD,\xEF\xBF\xBD,same,same,v\n");
                }
            }
}

TEST(Compare, EngineDispatchAndErrors) {
    // Parquet's four-byte marker at both ends with only zero bytes between. Every reader that
    // opens it reports its metadata as cut short, so these cases test which engine is chosen, not
    // what it compares.
    const std::string parquet = std::string("PAR1") + std::string(8, '\0') + "PAR1";
    // One shared set of files for all the dispatch cases. nokey.csv lacks the id column that -k
    // names.
    const std::map<std::string, std::string> files = {
        {"a.csv", "id,v\n1,a\n"},
        {"b.csv", "id,v\n1,b\n"},
        {"nokey.csv", "k,v\n1,b\n"},
        {"a.parquet", parquet},
        {"b.parquet", parquet},
        {"a.ndjson", "{\"id\":\"1\",\"v\":\"a\"}\n"},
        {"blank.ndjson", " \r\n\t{\"id\":\"1\",\"v\":\"b\"}\n"},
    };
    // Engine names are matched regardless of case and leading spaces (" SortMerge", "Native"). The
    // engine's name appears as the last label of the counts line. Errors give status 2 with
    // nothing on standard output.
    run_cases({
        {"missing key column",
         files,
         {"compare", "a.csv", "nokey.csv", "-k", "id", "--summary"},
         "",
         2,
         {},
         "error: nokey.csv has no column id\n"},
        {"sortmerge by name",
         files,
         {"compare", "a.csv", "b.csv", "-k", "id", "--summary", "--engine", " SortMerge"},
         counts_line_of("sortmerge", {1, 1, 1, 1, 0, 0, 0, 0}),
         1},
        {"sortmerge engine failure is named",
         files,
         {"compare", "a.csv", "nokey.csv", "-k", "id", "--summary", "--engine", "sortmerge"},
         "",
         2,
         {},
         "error: nokey.csv has no column id\n"},
        {"native by name",
         files,
         {"compare", "a.csv", "b.csv", "-k", "id", "--summary", "--engine", "Native"},
         counts_line_of("native", {1, 1, 1, 1, 0, 0, 0, 0}),
         1},
        {"native engine failure is named",
         files,
         {"compare", "a.csv", "nokey.csv", "-k", "id", "--summary", "--engine", "native"},
         "",
         2,
         {},
         "error: nokey.csv has no column id\n"},
        {"an NDJSON side with native",
         files,
         {"compare", "a.csv", "a.ndjson", "-k", "id", "--summary", "--engine", "native"},
         "",
         2,
         {},
         "error: the native engine cannot read ndjson; use --engine turbo\n"},
        {"NDJSON after blanks with native",
         files,
         {"compare", "b.csv", "blank.ndjson", "-k", "id", "--summary", "--engine", "native"},
         "",
         2,
         {},
         "error: the native engine cannot read ndjson; use --engine turbo\n"},
        {"a Parquet side is named before an NDJSON one",
         files,
         {"compare", "a.ndjson", "b.parquet", "-k", "id", "--summary", "--engine", "native"},
         "",
         2,
         {},
         "error: the native engine cannot read parquet; use --engine turbo, or convert the other side to parquet "
         "too\n"},
        {"turbo reads NDJSON",
         files,
         {"compare", "a.ndjson", "b.csv", "-k", "id", "--summary"},
         counts_line_of("turbo", {1, 1, 1, 1, 0, 0, 0, 0}),
         1},
        {"turbo by name",
         files,
         {"compare", "a.csv", "b.csv", "-k", "id", "--summary", "--engine", "turbo"},
         counts_line_of("turbo", {1, 1, 1, 1, 0, 0, 0, 0}),
         1},
        {"one Parquet side with native",
         files,
         {"compare", "a.csv", "b.parquet", "-k", "id", "--summary", "--engine", "native"},
         "",
         2,
         {},
         "error: the native engine cannot read parquet; use --engine turbo, or convert the other side to parquet "
         "too\n"},
        {"one Parquet side goes to the turbo engine",
         files,
         {"compare", "a.parquet", "b.csv", "-k", "id", "--summary"},
         "",
         2,
         {},
         "error: the Parquet metadata ends in the middle of a value\n"},
        {"two Parquet sides go to the Parquet column engine, which finds them broken",
         files,
         {"compare", "a.parquet", "b.parquet", "-k", "id", "--summary"},
         "",
         2,
         {},
         "error: parquet metadata ends early: a.parquet\n"},
        {"two Parquet sides with turbo",
         files,
         {"compare", "a.parquet", "b.parquet", "-k", "id", "--summary", "--engine", "turbo"},
         "",
         2,
         {},
         "error: the Parquet metadata ends in the middle of a value\n"},
    });
}

// The example pair of scripts/example.sh, with the same options.
TEST(Compare, ExampleFiles) {
    // The example inputs are read from where e2e::example_path points. Every output goes under
    // out/ in the temporary directory.
    TempDir dir;
    auto r = run_quorvex(RunOptions{
        {"compare", e2e::example_path("orders_jan.csv"), e2e::example_path("orders_feb.csv"), "--key", "order_id",
         "--out", "out/orders_jan__vs__orders_feb.html", "--json", "out/summary.json", "--export-dir", "out/export"},
        dir.path()});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
    // A has 12 rows and 11 match, so 1 is removed. B has 14 rows, and one of its keys repeats.
    EXPECT_EQ(mask_seconds(r.out),
              counts_line_of("turbo", {12, 14, 11, 5, 2, 1, 0, 1}) + "Report: out/orders_jan__vs__orders_feb.html");
    // The report, the summary and all three exports must exist, even though their content is not
    // checked here.
    for (const char* name : {"orders_jan__vs__orders_feb.html", "summary.json", "export/added.csv",
                             "export/removed.csv", "export/changed.csv"})
        EXPECT_TRUE(std::filesystem::exists(dir.path() / "out" / name)) << name;
}

// Under QUORVEX_PHASES the engine's phases are listed on standard error, the
// join's own five sub-phases inside the driver's "join".
TEST(Compare, PhaseLines) {
    // The kBaseA and kBaseB pair, so the join has real changes to work through.
    TempDir dir;
    dir.write("a.csv", kBaseA);
    dir.write("b.csv", kBaseB);
    // QUORVEX_PHASES is set to an empty string, so its presence, not its value, turns the listing
    // on.
    auto r = run_quorvex(
        RunOptions{{"compare", "a.csv", "b.csv", "-k", "id", "--summary"}, dir.path(), {{"QUORVEX_PHASES", ""}}});
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> labels;
    // Captures the label between the two-space indent and the time, which has three decimals. A
    // sub-phase keeps its own extra two-space indent in the capture.
    std::regex line(R"(  (.*?) +[0-9]+\.[0-9]{3}s)");
    for (std::sregex_iterator it(r.err.begin(), r.err.end(), line), end; it != end; ++it) labels.push_back((*it)[1]);
    // Twelve timed lines in all. Only the last eight are pinned below, so the first four may be
    // renamed freely.
    ASSERT_EQ(labels.size(), 12u) << r.err;
    // The five indented join sub-phases come right before the "join" line itself, which is
    // followed by "assemble".
    std::vector<std::string> tail(labels.begin() + 4, labels.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"duplicate sections", "  join chunks (par)", "  merge parts (serial)",
                                              "  row values (par)", "  sorts (serial)", "  changed cells (par)", "join",
                                              "assemble"}));
}

}  // namespace

namespace {

// Parquet files written by independent writers, compared with each other and with text.
TEST(Compare, ParquetAgainstParquetCsvAndNdjson) {
    // Two Parquet files from the test data, read through e2e::data_path.
    const std::string plain = e2e::data_path("parquet/wasm_plain_required_v1.parquet");
    const std::string dict = e2e::data_path("parquet/wasm_dict_required_v2.parquet");
    // Both sides are Parquet and no --engine is given, so the run uses the engine labelled
    // parquet. Its 300 rows all match.
    auto same = run_quorvex({"compare", plain, dict, "-k", "i32_seq", "--summary"});
    EXPECT_EQ(same.err, "");
    EXPECT_EQ(mask_seconds(same.out), counts_line_of("parquet", {300, 300, 300, 0, 0, 0, 0, 0}));
    EXPECT_EQ(same.status, 0);

    TempDir dir;
    // Writes the Parquet file out as CSV. The -n limit of 1000 is above its 300 rows, so every row
    // is kept.
    auto csv = run_quorvex(RunOptions{{"head", "--csv", "-n", "1000", plain}});
    ASSERT_EQ(csv.status, 0);
    dir.write("plain.csv", csv.out);
    // A one-row NDJSON side whose i32_seq 1000 exists in the Parquet file, with a utf8 value that
    // differs from it.
    dir.write("one.ndjson", "{\"i32_seq\":\"1000\",\"utf8\":\"changed\"}\n");
    // -c limits the comparison to the listed columns. The Parquet file read back against its own
    // CSV gives 300 unchanged rows under turbo.
    auto text = run_quorvex(
        RunOptions{{"compare", plain, "plain.csv", "-k", "i32_seq", "-c", "i64,utf8,date,f64,dec_flba32", "--summary"},
                   dir.path()});
    EXPECT_EQ(text.err, "");
    EXPECT_EQ(mask_seconds(text.out), counts_line_of("turbo", {300, 300, 300, 0, 0, 0, 0, 0}));
    // Only utf8 is compared. Key 1000 matches and changes, and the Parquet file's other 299 rows
    // count as added.
    auto json = run_quorvex(RunOptions{
        {"compare", "one.ndjson", plain, "-k", "i32_seq", "-c", "utf8", "--export-dir", "out", "-o", "r.html"},
        dir.path()});
    // The Parquet file's other columns are not compared, and are said and exported as its own.
    EXPECT_TRUE(json.err.starts_with("note: not compared: bool (only in B), i8 (only in B), ")) << json.err;
    // The not-compared note begins with bool and ends with half, both only in B.
    EXPECT_TRUE(json.err.ends_with(", half (only in B)\n")) << json.err;
    // A has 1 row and B has 300. The 1 matched row changes, and 299 are added.
    EXPECT_EQ(mask_seconds(json.out), counts_line_of("turbo", {1, 300, 1, 1, 299, 0, 0, 0}) + "Report: r.html");
    EXPECT_EQ(json.status, 1);
    const std::string changed = dir.read("out/changed.csv");
    // B-only columns are exported after the compared pair, with a (B) column only. They never go
    // into changed_columns, which ends with utf8 alone.
    EXPECT_TRUE(changed.starts_with("i32_seq,utf8 (A),utf8 (B),bool (B),i8 (B),")) << changed;
    // For key 1000, B's utf8 is empty, while its B-only columns carry values such as true and
    // -128.
    EXPECT_NE(changed.find(",half (B),changed_columns\n1000,changed,,true,-128,"), std::string::npos) << changed;
    EXPECT_TRUE(changed.ends_with(",utf8\n")) << changed;
}

}  // namespace
