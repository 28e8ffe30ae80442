// The native engine end to end: its edge cases (duplicates, null keys, the value
// rules, one-sided rows in key order, cut sections, short and long records, a
// byte-order mark, fields too large for the turbo engine). Its errors are tested
// with every engine's (engine_errors_test.cpp); that it gives what the turbo
// engine gives on every CSV pair is the differential test's business
// (compare_diff_test.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "counts_line.h"
#include "harness.h"
#include "json_text.h"
#include "read_notes_lines.h"
#include "report_cut_note.h"
#include "report_page_payload.h"

using e2e::counts_line_of;
using e2e::counts_only;
using e2e::invalid_utf8_note;
using e2e::row_fit_note;
using e2e::run_quorvex;
using e2e::RunOptions;
using e2e::TempDir;

namespace {

// One run of the native engine on two files, with every output.
struct Case {
    // The label SCOPED_TRACE gives, so a failed expectation names the case it came from.
    std::string name;
    // Written verbatim to a.csv and b.csv; when the options give no key, run_cases takes it from
    // the first line of a.
    std::string a, b;
    // Only the exact token "--key" counts as giving the key; any other spelling still gets a --key
    // appended from A's header.
    std::vector<std::string> options;  // after compare a.csv b.csv; the key is A's first column unless given
    std::string out;                   // counts line, seconds masked
    // Cases are filled by position in the field order here, and any trailing fields they leave out
    // keep these defaults.
    int status = 1;
    // Only the files named here are read and compared whole; an export not listed is not checked.
    std::map<std::string, std::string> exports;  // export file -> content
    // Each piece is looked for in the summary after compact_json, so it must be written without
    // the spaces the file may hold.
    std::vector<std::string> in_summary;         // pieces of the compacted summary
    std::vector<std::string> in_payload;         // pieces of the report payload
    // Empty by default: standard error, once the cut note is taken out, must then hold nothing.
    std::string err;                             // standard error: the notes on what reading met
};

// Each case runs once in a fresh folder, with every output asked for, and all of its expectations
// are checked against that one run.
void run_cases(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.write("a.csv", c.a);
        dir.write("b.csv", c.b);
        // The native engine, a report, a JSON summary and uncompressed exports on every run, so
        // each export reads back as plain CSV text.
        std::vector<std::string> args = {"compare", "a.csv",  "b.csv",  "--engine",     "native", "-o",
                                         "r.html",  "--json", "s.json", "--export-dir", "e",      "--no-compress"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        // With no key given, the key is A's first header name. For example, "\xEF\xBB\xBFid,v"
        // loses its three mark bytes to become "id,v", and find_first_of(",;") at 2 gives "id";
        // "id;v" gives "id" the same way.
        if (std::find(args.begin(), args.end(), "--key") == args.end()) {
            // A file with no line feed has npos here, and its whole text is taken as the header.
            std::string header = c.a.substr(0, c.a.find('\n'));
            if (header.starts_with("\xEF\xBB\xBF")) header = header.substr(3);
            // A header with no comma or semicolon makes find_first_of give npos, and the whole
            // header becomes the key.
            args.insert(args.end(), {"--key", header.substr(0, header.find_first_of(",;"))});
        }
        auto r = run_quorvex(RunOptions{args, dir.path()});
        // The note about cut sections is removed first, so c.err holds only the notes on what
        // reading met.
        EXPECT_EQ(e2e::without_cut_note(r.err), c.err);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(counts_only(r.out), c.out);
        for (const auto& [name, content] : c.exports) EXPECT_EQ(dir.read("e/" + name), content) << name;
        // A missing s.json reads as whatever dir.read gives, and then every in_summary piece fails
        // to be found and is reported with the summary text.
        std::string summary = compact_json(dir.read("s.json"));
        for (const auto& piece : c.in_summary)
            EXPECT_NE(summary.find(piece), std::string::npos) << piece << "\n" << summary;
        // The report's payload is searched as one joined text, so a piece may span what the page
        // splits.
        std::string page = report_page::joined_payload(dir.read("r.html"));
        for (const auto& piece : c.in_payload) EXPECT_NE(page.find(piece), std::string::npos) << piece;
    }
}

// The first case, for example, leaves out exports and err: it checks no export file and needs
// standard error to be empty, while its summary and payload pieces must still be found.
TEST(NativeEngine, EdgeCases) {
    run_cases({
        {"a key three times in A: only its first row is compared",
         "id,v\n1,a\n2,b\n1,x\n1,y\n",
         "id,v\n1,a\n2,b\n",
         {},
         counts_line_of("native", {4, 2, 2, 0, 0, 0, 1, 0}),
         0,
         {},
         {R"("a_dup_keys":1,"a_dup_rows":3)"},
         {R"("dup_a":{"cols":["id","count"],"rows":[["1",3]],"truncated":false})"}},
        {"duplicate sections by count, then key, cut to max rows",
         "id,v\nb,1\nb,2\na,1\na,2\nc,1\nc,2\nc,3\n",
         "id,v\nb,1\na,1\nc,1\n",
         {"--max-rows", "2"},
         counts_line_of("native", {7, 3, 3, 0, 0, 0, 3, 0}),
         0,
         {},
         {R"("a_dup_keys":3,"a_dup_rows":7)"},
         {R"("dup_a":{"cols":["id","count"],"rows":[["c",3],["a",2]],"truncated":true})"}},
        {"null key cells make one key, which matches a null key in the other file",
         "k1,k2,v\n,x,1\n,x,2\n,,3\n",
         "k1,k2,v\n,x,1\n,,4\n",
         {"--key", "k1,k2"},
         counts_line_of("native", {3, 2, 2, 1, 0, 0, 1, 0}),
         1,
         {{"changed.csv", "k1,k2,v (A),v (B),changed_columns\n,,3,4,v\n"}}},
        {"a null key never equals an empty one",
         "k,v\n\"\",1\n",
         "k,v\n,1\n",
         {"--trim"},
         counts_line_of("native", {1, 1, 1, 0, 0, 0, 0, 0}),
         0},
        {"without --trim a spaced key is another key",
         "k,v\n 7 ,a\n",
         "k,v\n7,a\n",
         {},
         counts_line_of("native", {1, 1, 0, 0, 1, 1, 0, 0}),
         1,
         {{"added.csv", "k,v\n7,a\n"}, {"removed.csv", "k,v\n 7 ,a\n"}}},
        {"with --trim it matches",
         "k,v\n 7 ,a\n",
         "k,v\n7,a\n",
         {"--trim"},
         counts_line_of("native", {1, 1, 1, 0, 0, 0, 0, 0}),
         0},
        {"spaces trimmed to nothing read as an empty field does",
         "k,v\n1,  \n",
         "k,v\n1,\n",
         {"--trim"},
         counts_line_of("native", {1, 1, 1, 0, 0, 0, 0, 0}),
         0,
         {},
         {R"({"blanked":0,"changed":0,"filled":0,"name":"v"})"}},
        {"and null under --empty-is-null",
         "k,v\n1,  \n",
         "k,v\n1,\n",
         {"--trim", "--empty-is-null"},
         counts_line_of("native", {1, 1, 1, 0, 0, 0, 0, 0}),
         0},
        {"tolerance: numbers within it are equal, text is compared by bytes",
         "k,v\n1,1.005\n2,abc\n3,1e400\n4,1e400\n5, 2 \n",
         "k,v\n1,1.0\n2,abd\n3,1e400\n4,1E400\n5,2.001\n",
         {"--tolerance", "0.01"},
         counts_line_of("native", {5, 5, 5, 2, 0, 0, 0, 0}),
         1,
         {{"changed.csv", "k,v (A),v (B),changed_columns\n2,abc,abd,v\n4,1e400,1E400,v\n"}}},
        {"blanked and filled cells",
         "k,v,w\n1,a,\n2,,b\n3,c,d\n",
         "k,v,w\n1,,x\n2,y,\n3,c,d\n",
         {},
         counts_line_of("native", {3, 3, 3, 2, 0, 0, 0, 0}),
         1,
         {},
         {R"("columns":[{"blanked":1,"changed":2,"filled":1,"name":"v"},{"blanked":1,"changed":2,"filled":1,"name":"w"}])"},
         {R"("changed":{"cols":["k"],"extra":[],"row_cols":["v","w"],"rows":[["1",[[0,"a",null],[1,null,"x"]],)"
          R"([["a",null],[null,"x"]]],["2",[[0,null,"y"],[1,"b",null]],[[null,"y"],["b",null]]]])"}},
        {"a side with a header only",
         "k,v\n",
         "k,v\nb,1\na,2\n",
         {},
         counts_line_of("native", {0, 2, 0, 0, 2, 0, 0, 0}),
         1,
         {{"added.csv", "k,v\na,2\nb,1\n"}, {"removed.csv", "k,v\n"}}},
        {"one-sided rows come out in key order, a null key last",
         "k,v\nzz,1\n",
         "k,v\nb,1\na,2\nab,3\n,4\nZ,5\n\xc3\xa9,6\n",
         {},
         counts_line_of("native", {1, 6, 0, 0, 6, 1, 0, 0}),
         1,
         {{"added.csv", "k,v\nZ,5\na,2\nab,3\nb,1\n\xc3\xa9,6\n,4\n"}}},
        {"a cut section shows the first rows in key order, the counts stay whole",
         "k,v\ne,1\nd,1\nc,1\nb,1\na,1\n",
         "k,v\nb,2\nd,2\na,2\ne,2\nc,2\n",
         {"--max-rows", "1"},
         counts_line_of("native", {5, 5, 5, 5, 0, 0, 0, 0}),
         1,
         {{"changed.csv", "k,v (A),v (B),changed_columns\na,1,2,v\nb,1,2,v\nc,1,2,v\nd,1,2,v\ne,1,2,v\n"}},
         {R"("changed":5)"},
         {R"("changed":{"cols":["k"],"extra":[],"row_cols":["v"],"rows":[["a",[[0,"1","2"]],[["1","2"]]]],)"
          R"("truncated":true})"}},
        {"the largest --max-rows keeps every row",
         "k,v\nb,1\na,1\n",
         "k,v\nb,2\na,2\n",
         {"--max-rows", "18446744073709551615"},
         counts_line_of("native", {2, 2, 2, 2, 0, 0, 0, 0}),
         1,
         {},
         {},
         {R"("changed":{"cols":["k"],"extra":[],"row_cols":["v"],"rows":[["a",[[0,"1","2"]],[["1","2"]]],)"
          R"(["b",[[0,"1","2"]],[["1","2"]]]],"truncated":false})"}},
        {"short records read as nulls, fields past the header are never read",
         "k,v,w\n1\n2,x,y,extra,more\n",
         "k,v,w\n1,,\n2,x,y\n",
         {},
         counts_line_of("native", {2, 2, 2, 0, 0, 0, 0, 0}),
         0,
         {},
         {},
         {},
         row_fit_note("A", 1, 2, 1, 3)},
        {"columns matched by name in any order, one-sided columns not compared",
         "k,gone,v\n1,x,a\n",
         "v,new,k\nb,y,1\n",
         {},
         counts_line_of("native", {1, 1, 1, 1, 0, 0, 0, 0}),
         1,
         {{"changed.csv", "k,v (A),v (B),gone (A),new (B),changed_columns\n1,a,b,x,y,v\n"}},
         {R"("only_in_a":["gone"],"only_in_b":["new"])"},
         {},
         "note: not compared: gone (only in A), new (only in B)\n"},
        {"ignore case on keys and cells, beyond ASCII",
         "k,v\n\xc3\x89T\xc3\x89,\xce\x9f\xce\xa3\n",
         "k,v\n\xc3\xa9t\xc3\xa9,\xce\xbf\xcf\x82\n",
         {"--ignore-case"},
         counts_line_of("native", {1, 1, 1, 0, 0, 0, 0, 0}),
         0},
        {"a byte-order mark is not part of the first name",
         "\xEF\xBB\xBFid,v\n1,a\n",
         "id,v\n1,b\n",
         {},
         counts_line_of("native", {1, 1, 1, 1, 0, 0, 0, 0}),
         1,
         {{"changed.csv", "id,v (A),v (B),changed_columns\n1,a,b,v\n"}}},
        {"semicolons detected per file",
         "id;v\n1;a\n",
         "id,v\n1,a\n",
         {},
         counts_line_of("native", {1, 1, 1, 0, 0, 0, 0, 0}),
         0},
        {"two different invalid sequences differ under --trim and --ignore-case too",
         "k,v\n1, \xff\n2,\xC3\x84\xfe\n",
         "k,v\n1,\xfe\n2,\xC3\xA4\xfe\n",
         {"--trim", "--ignore-case"},
         counts_line_of("native", {2, 2, 2, 1, 0, 0, 0, 0}),
         1,
         {{"changed.csv", "k,v (A),v (B),changed_columns\n1,\xEF\xBF\xBD,\xEF\xBF\xBD,v\n"}},
         {},
         {},
         invalid_utf8_note("A", 2, 2) + invalid_utf8_note("B", 2, 2)},
    });
}

// A field of more than 8,388,607 bytes: more than the turbo engine packs into a
// field handle, while the native engine compares it like any other.
TEST(NativeEngine, FieldsLargerThanTheTurboEngineTakes) {
    TempDir dir;
    // 9u << 20 is 9,437,184 bytes, above 8,388,607, so the field is too large for the turbo
    // engine's handle, as the test's comment says.
    const std::string big(9u << 20, 'x');
    // A quotes the big field and B does not, and B's copy ends in an extra "y", so row 1 is
    // changed and row 2 is equal: one change among two matched rows.
    dir.write("a.csv", "k,v\n1,\"" + big + "\"\n2,a\n");
    dir.write("b.csv", "k,v\n1," + big + "y\n2,a\n");
    // No --engine is given, so this run is expected to fail with status 2 and an error that points
    // to the native engine.
    auto turbo = run_quorvex(RunOptions{{"compare", "a.csv", "b.csv", "-k", "k", "--summary"}, dir.path()});
    EXPECT_EQ(turbo.status, 2);
    EXPECT_NE(turbo.err.find("use --engine native"), std::string::npos) << turbo.err;
    // The same pair under the native engine, writing exports and a report so that the big field
    // passes through every output.
    auto r = run_quorvex(
        RunOptions{{"compare", "a.csv", "b.csv", "-k", "k", "--engine", "native", "--export-dir", "e", "-o", "r.html"},
                   dir.path()});
    // Not even a cut note is allowed here: with two rows nothing is cut.
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(counts_only(r.out), counts_line_of("native", {2, 2, 2, 1, 0, 0, 0, 0}));
    // Compared whole, not printed: the expected text is 18 MB.
    EXPECT_TRUE(dir.read("e/changed.csv") == "k,v (A),v (B),changed_columns\n1," + big + "," + big + "y,v\n");
}

// Memory running out while a side loads ends with the labelled error, never an
// abort. (Not under AddressSanitizer, which needs far more address space than
// any limit here.)
TEST(NativeEngine, OutOfMemoryIsAnOrdinaryError) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "address space limits do not work under the sanitizers";
#else
    TempDir dir;
    // Each row is a ten-digit id, a comma, 40 x's and a line feed, 52 bytes; 300,000 rows come to
    // about 15.6 MB of text.
    std::string text = "id,v\n";
    for (int i = 0; i < 300000; ++i)
        text += std::to_string(1000000000 + i) + ",xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\n";
    dir.write("a.csv", text);
    // The same file serves as both sides, so the engine loads these rows twice within one limit.
    RunOptions options{{"compare", "a.csv", "a.csv", "-k", "id", "--engine", "native", "--summary"}, dir.path()};
    // 100u << 20 is 104,857,600 bytes of address space, a limit the run is expected to exceed
    // while it loads a side.
    options.address_space_limit = 100u << 20;
    auto r = run_quorvex(options);
    // The error text is streamed on failure, so an abort or a success shows what it printed.
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, "");
    // rfind with a start of 0 can only match at position 0, so this checks that the whole error
    // begins with the labelled prefix.
    EXPECT_EQ(r.err.rfind("error: the native engine failed: out of memory: ", 0), 0u) << r.err;
#endif
}

}  // namespace
