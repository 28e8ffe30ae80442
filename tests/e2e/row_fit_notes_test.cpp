// Rows that do not fit the header, NDJSON lines that are not objects and rows that
// are not valid UTF-8 are read as ever, and told: one note per kind on standard
// error before the counts line, the counts under each input in the JSON summary,
// and the same notes in the report's header. Every engine that reads text tells
// the same counts and first lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

using e2e::run_quorvex;
using e2e::RunOptions;
using e2e::TempDir;

namespace {

struct NoteCase {
    std::string name;
    std::string file_a;  // "a.csv" or "a.ndjson"
    std::string a;
    std::string b;
    std::vector<std::string> extra;  // more options
    std::string err;                 // standard error, exactly
    std::string a_json;              // the counts under "a" in the summary, in key order ("" when none)
    bool ndjson = false;             // the native and sort-merge engines refuse it
};

const std::string kUtf8Hint =
    " shown with U+FFFD. If the file is in another encoding, name it with --encoding (for example --encoding "
    "windows-1252).";

std::vector<NoteCase> note_cases() {
    const std::string b_csv = "id,v,w\n1,x,y\n2,x,y\n3,x,y\n4,x,y\n";
    // A multi-line quoted field (lines 2 and 3) before the short row (line 4).
    const std::string quoted = "id,v,w\n1,\"x\ny\",z\n2,x\n3,x,y\n4,x,y\n";
    return {
        {"none", "a.csv", "id,v,w\n1,x,y\n2,x,y\n", b_csv, {}, "", ""},
        {"short",
         "a.csv",
         "id,v,w\n1,x,y\n2,x\n3\n4,x,y\n",
         b_csv,
         {},
         "A: 2 rows have fewer fields than the header, the first at line 3\n",
         ",\n    \"first_short_row_line\": 3,\n    \"short_rows\": 2"},
        {"long",
         "a.csv",
         "id,v,w\n1,x,y\n2,x,y\n3,x,y,z\n",
         b_csv,
         {},
         "A: 1 row has more fields than the header, at line 4\n",
         ",\n    \"first_long_row_line\": 4,\n    \"long_rows\": 1"},
        {"both",
         "a.csv",
         "id,v,w\n\n1,x,y,z,q\n2,x\n3,\"a,b\",y,z\n4,x,\"y\"\n",
         b_csv,
         {},
         "A: 1 row has fewer fields than the header, at line 4; 2 rows have more, the first at line 3\n",
         ",\n    \"first_long_row_line\": 3,\n    \"first_short_row_line\": 4,\n    \"long_rows\": 2,\n    "
         "\"short_rows\": 1"},
        {"a quoted line break before the short row",
         "a.csv",
         quoted,
         b_csv,
         {},
         "A: 1 row has fewer fields than the header, at line 4\n",
         ",\n    \"first_short_row_line\": 4,\n    \"short_rows\": 1"},
        {"latin-1 read as utf-8",
         "a.csv",
         "id,v,w\n1,x,y\n2,caf\xe9,y\n3,\xe9t\xe9,y\n4,x,y\n",
         b_csv,
         {},
         "A: 2 rows hold bytes that are not valid UTF-8, the first at line 3; they are" + kUtf8Hint + "\n",
         ",\n    \"first_invalid_utf8_row_line\": 3,\n    \"invalid_utf8_rows\": 2"},
        {"latin-1 named with --encoding",
         "a.csv",
         "id,v,w\n1,x,y\n2,caf\xe9,y\n3,\xe9t\xe9,y\n4,x,y\n",
         b_csv,
         {"--encoding", "latin1"},
         "",
         ""},
        {"ndjson lines that are not objects",
         "a.ndjson",
         "{\"id\":\"1\",\"v\":\"x\"}\n[1,2]\n\n\"x\"\n{\"id\":\"2\",\"v\":\"x\"}\n",
         "{\"id\":\"1\",\"v\":\"x\"}\n{\"id\":\"2\",\"v\":\"x\"}\n",
         {},
         "A: 2 lines are not JSON objects and were read as rows of null cells, the first at line 2\n",
         ",\n    \"first_non_object_line\": 2,\n    \"non_object_lines\": 2",
         true},
    };
}

class RowFitNotes : public ::testing::TestWithParam<std::string> {};

TEST_P(RowFitNotes, EveryCaseIsToldAlike) {
    const std::string engine = GetParam();
    for (const NoteCase& c : note_cases()) {
        if (c.ndjson && engine != "turbo") continue;
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string a = dir.write(c.file_a, c.a);
        const std::string b = dir.write(c.ndjson ? "b.ndjson" : "b.csv", c.b);
        std::vector<std::string> args = {"compare",
                                         a,
                                         b,
                                         "--key",
                                         "id",
                                         "--engine",
                                         engine,
                                         "--json",
                                         (dir.path() / "s.json").string(),
                                         "-o",
                                         (dir.path() / "r.html").string(),
                                         "--no-compress"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const auto r = run_quorvex(args);
        EXPECT_EQ(r.err, c.err);
        EXPECT_NE(r.status, 2) << r.err;
        const std::string summary = dir.read("s.json");
        // A's description: the counts under it, and no other count.
        const auto from = summary.find("\"a\": {"), to = summary.find("\"a_cols\"");
        ASSERT_TRUE(from != std::string::npos && to != std::string::npos) << summary;
        const std::string a_info = summary.substr(from, to - from);
        std::string found;
        for (const char* key :
             {"first_invalid_utf8_row_line", "first_long_row_line", "first_non_object_line", "first_short_row_line",
              "invalid_utf8_rows", "long_rows", "non_object_lines", "short_rows"}) {
            const auto at = a_info.find("\"" + std::string(key) + "\": ");
            if (at != std::string::npos) found += ",\n    " + a_info.substr(at, a_info.find_first_of(",\n", at) - at);
        }
        EXPECT_EQ(found, c.a_json) << summary;
        const std::string report = dir.read("r.html");
        if (c.err.empty()) {
            EXPECT_NE(report.find("\"read_notes\":[]"), std::string::npos);
        } else {
            // The note, as the payload embeds it (JSON-escaped: no quotes or backslashes in it).
            const std::string note = c.err.substr(0, c.err.size() - 1);
            EXPECT_NE(report.find("\"read_notes\":[\"" + note + "\"]"), std::string::npos);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, RowFitNotes, ::testing::Values("turbo", "native", "sortmerge"));

// Latin-1 files named with --encoding are told nothing and compare identical.
TEST(RowFitNotes, NamedEncodingIsToldNothing) {
    TempDir dir;
    const std::string a = dir.write("a.csv", "id,v\n1,caf\xe9\n2,\xe9t\xe9\n");
    const std::string b = dir.write("b.csv", "id,v\n2,\xe9t\xe9\n1,caf\xe9\n");
    for (const std::string engine : {"turbo", "native", "sortmerge"}) {
        SCOPED_TRACE(engine);
        const auto r = run_quorvex(
            RunOptions{{"compare", a, b, "--key", "id", "--engine", engine, "--encoding", "latin1", "--summary"}});
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
}

// Both sides' notes come before the counts line, A's first; the exit status is
// that of the comparison.
TEST(RowFitNotes, BothSidesAreToldInOrder) {
    TempDir dir;
    const std::string a = dir.write("a.csv", "id,v\n1,x,extra\n");
    const std::string b = dir.write("b.csv", "id,v\n1\n");
    const auto r = run_quorvex(RunOptions{{"compare", a, b, "--key", "id", "--summary"}});
    EXPECT_EQ(r.err,
              "A: 1 row has more fields than the header, at line 2\n"
              "B: 1 row has fewer fields than the header, at line 2\n");
    EXPECT_EQ(r.status, 1);
}

}  // namespace
