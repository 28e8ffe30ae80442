// Report rows carry the whole row: a changed row's unchanged cells beside its
// changes, and the columns that are not compared (only in one file, or left out
// by --ignore) after the compared ones, in the report, the exports and the notes,
// alike on every engine.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "harness.h"
#include "report_page_payload.h"
#include "text_parquet_builder.h"

namespace {

using e2e::RunOptions;
using e2e::TempDir;
using quorvex::testing::build_text_parquet;
using quorvex::testing::TextEncoding;
using quorvex::testing::TextFileLayout;
using quorvex::testing::TextTable;

using Env = std::map<std::string, std::optional<std::string>>;

// A holds email only, B phone only; note is in both and --ignore leaves it out.
// Key 1 changes its price (and its note), 5 its name; 3 is removed, 4 added, 2 the same.
const std::vector<std::string> kHeaderA = {"id", "name", "price", "email", "note"};
// Each row gives its cells in kHeaderA's order, so the fourth cell is email and the fifth is note;
// every cell is present, so none turns into an empty field.
const TextTable kRowsA = {{"1", "Ann", "10", "ann@x", "n1"},
                          {"2", "Bob", "20", "bob@x", "n2"},
                          {"3", "Cid", "30", "cid@x", "n3"},
                          {"5", "Eve", "50", "eve@x", "n5"}};
// B lists note before phone and has no email, so B's columns that are not compared come out as
// note then phone in B's exports.
const std::vector<std::string> kHeaderB = {"id", "name", "price", "note", "phone"};
// Key 1's note "n1x" differs from A's "n1", but --ignore note keeps that out of changed_columns
// while the row still shows both texts.
const TextTable kRowsB = {{"1", "Ann", "11", "n1x", "555-1"},
                          {"2", "Bob", "20", "n2", "555-2"},
                          {"4", "Dee", "40", "n4", "555-4"},
                          {"5", "Eva", "50", "n5", "555-5"}};

// Cells are joined with bare commas and no quoting, so a cell here must hold no comma, quote or
// line feed; a missing cell becomes an empty field. For example, header {"id","v"} with row
// {"1","a"} gives "id,v\n1,a\n".
std::string csv_of(const std::vector<std::string>& header, const TextTable& rows) {
    std::string out;
    for (size_t i = 0; i < header.size(); ++i) out += (i ? "," : "") + header[i];
    out += "\n";
    for (const auto& row : rows) {
        for (size_t i = 0; i < row.size(); ++i) out += (i ? "," : "") + row[i].value_or("");
        out += "\n";
    }
    return out;
}

// Every column is laid out with dictionary encoding, and build_text_parquet returns the file's
// bytes as a string, which write_fixture writes out unchanged.
std::string parquet_of(const std::vector<std::string>& header, const TextTable& rows) {
    TextFileLayout layout;
    for (const std::string& name : header) layout.columns.push_back({name, true, TextEncoding::Dictionary});
    return build_text_parquet(rows, layout);
}

// The JSON text of one member of the payload, from its name to the next table's.
std::string payload_part(const std::string& payload, const std::string& from, const std::string& to) {
    // Matching `{"cols"` after the name skips count members such as `"added":5`, which hold plain
    // numbers. The end is searched from start, so the slice runs from `"changed":{...` up to just
    // before `,"added":`.
    const size_t start = payload.find("\"" + from + "\":{\"cols\"");
    const size_t end = payload.find(",\"" + to + "\":", start);
    // On a miss the result is a readable message that holds the payload, so the EXPECT_EQ calling
    // this fails and shows it, and substr is never called with npos.
    if (start == std::string::npos || end == std::string::npos) return "no " + from + " in " + payload;
    return payload.substr(start, end - start);
}

// email and phone are noted as found in only one file, and note as ignored, since both files have
// it.
const std::string kNotCompared =
    R"("not_compared":[{"name":"email","why":"only in A"},{"name":"note","why":"ignored"},)"
    R"({"name":"phone","why":"only in B"}])";
// Each row holds the key, then its changes as [index, A text, B text] with index 1 for price and 0
// for name, then the whole row over row_cols: changed cells as [A, B] pairs, unchanged cells as
// one text. The ignored note shows as a pair because its texts differ.
const std::string kChanged =
    R"("changed":{"cols":["id"],"extra":["email","note","phone"],"row_cols":["name","price","email","note","phone"],)"
    R"("rows":[["1",[[1,"10","11"]],["Ann",["10","11"],"ann@x",["n1","n1x"],"555-1"]],)"
    R"(["5",[[0,"Eve","Eva"]],[["Eve","Eva"],"50","eve@x","n5","555-5"]]],"truncated":false})";
// Added rows come from B, so their extra columns are B's: note and phone, never email.
const std::string kAdded =
    R"("added":{"cols":["id","name","price"],"extra":["note","phone"],"rows":[["4","Dee","40","n4","555-4"]],)"
    R"("truncated":false})";
// Removed rows come from A, so their extra columns are A's: email and note.
const std::string kRemoved =
    R"("removed":{"cols":["id","name","price"],"extra":["email","note"],"rows":[["3","Cid","30","cid@x","n3"]],)"
    R"("truncated":false})";
// note is missing from the note because both files have it; WholeRowsNote checks that rule below.
const std::string kNote = "note: not compared: email (only in A), phone (only in B)\n";

// label names the instance; env is added to the run's environment; parquet picks the input format;
// exports false leaves out --export-dir and every export check.
struct EngineCase {
    std::string label;
    std::string engine;
    Env env;
    bool parquet = false;
    bool exports = true;
};

// Writes a and b as CSV or Parquet; returns their extension.
std::string write_fixture(const TempDir& dir, bool parquet) {
    if (parquet) {
        dir.write("a.parquet", parquet_of(kHeaderA, kRowsA));
        dir.write("b.parquet", parquet_of(kHeaderB, kRowsB));
        return ".parquet";
    }
    dir.write("a.csv", csv_of(kHeaderA, kRowsA));
    dir.write("b.csv", csv_of(kHeaderB, kRowsB));
    return ".csv";
}

// sortmerge-spilled sets a one-byte batch, so every record is spilled as a run of its own, as in
// the sort-merge engine's tests.
const std::vector<EngineCase> kEngines = {
    {"turbo", "turbo", {}},
    {"turbo-one-pass", "turbo", {{"QUORVEX_FUSED_JOIN", "1"}}, false, false},
    {"native", "native", {}},
    {"sortmerge", "sortmerge", {}},
    {"sortmerge-spilled", "sortmerge", {{"QUORVEX_SORTMERGE_BATCH_BYTES", "1"}}},
    {"turbo-parquet", "turbo", {}, true},
    {"parquet", "auto", {}, true},  // two Parquet inputs go to the Parquet column engine
};

class WholeRows : public ::testing::TestWithParam<EngineCase> {};

TEST_P(WholeRows, RowsCarryTheirUnchangedAndNotComparedCells) {
    const EngineCase& engine = GetParam();
    TempDir dir;
    const std::string ext = write_fixture(dir, engine.parquet);
    std::vector<std::string> args = {"compare",  "a" + ext,       "b" + ext,  "--key",       "id",
                                     "--ignore", "note",          "--engine", engine.engine, "-o",
                                     "r.html",   "--no-compress", "--json",   "s.json"};
    if (engine.exports) args.insert(args.end(), {"--export-dir", "x"});
    const e2e::RunResult r = e2e::run_quorvex(RunOptions{args, dir.path(), engine.env});
    // Standard error must be exactly the note: any other line, or note listed as left out, fails
    // here.
    EXPECT_EQ(r.err, kNote);
    EXPECT_EQ(r.status, 1) << r.err;

    const std::string payload = report_page::joined_payload(dir.read("r.html"));
    EXPECT_NE(payload.find(kNotCompared), std::string::npos) << payload;
    EXPECT_EQ(payload_part(payload, "changed", "added"), kChanged);
    EXPECT_EQ(payload_part(payload, "added", "removed"), kAdded);
    // The removed section is followed by dup_a in the payload, which closes its slice.
    EXPECT_EQ(payload_part(payload, "removed", "dup_a"), kRemoved);
    // The summary file is spaced as `": ["`, unlike the compact payload of the page.
    EXPECT_NE(dir.read("s.json").find("\"not_compared\": ["), std::string::npos) << dir.read("s.json");
    if (!engine.exports) return;

    // In the changed export each compared column and each column both files share gets an (A) and
    // a (B) column, while a column one file has gets a single labelled one; changed_columns lists
    // price and name only, never the ignored note.
    EXPECT_EQ(dir.read("x/added.csv"), "id,name,price,note,phone\n4,Dee,40,n4,555-4\n");
    EXPECT_EQ(dir.read("x/removed.csv"), "id,name,price,email,note\n3,Cid,30,cid@x,n3\n");
    EXPECT_EQ(dir.read("x/changed.csv"),
              "id,name (A),name (B),price (A),price (B),email (A),note (A),note (B),phone (B),changed_columns\n"
              "1,Ann,Ann,10,11,ann@x,n1,n1x,555-1,price\n"
              "5,Eve,Eva,50,50,eve@x,n5,n5,555-5,name\n");
}

// Cut to one row per section, the kept changed row keeps its own whole row and
// the exports still hold every row.
TEST_P(WholeRows, ACutSectionKeepsTheKeptRowsTexts) {
    const EngineCase& engine = GetParam();
    TempDir dir;
    const std::string ext = write_fixture(dir, engine.parquet);
    std::vector<std::string> args = {"compare",  "a" + ext, "b" + ext,  "--key",        "id",
                                     "--ignore", "note",    "--engine", engine.engine,  "--max-rows",
                                     "1",        "-o",      "r.html",   "--no-compress"};
    if (engine.exports) args.insert(args.end(), {"--export-dir", "x"});
    const e2e::RunResult r = e2e::run_quorvex(RunOptions{args, dir.path(), engine.env});
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string payload = report_page::joined_payload(dir.read("r.html"));
    // Under --max-rows 1 the section keeps key 1, the first in key order, with its own whole row,
    // and is marked truncated.
    EXPECT_EQ(payload_part(payload, "changed", "added"),
              R"("changed":{"cols":["id"],"extra":["email","note","phone"],)"
              R"("row_cols":["name","price","email","note","phone"],)"
              R"("rows":[["1",[[1,"10","11"]],["Ann",["10","11"],"ann@x",["n1","n1x"],"555-1"]]],"truncated":true})");
    if (!engine.exports) return;
    // The export is not cut, so key 5 is still there.
    EXPECT_EQ(dir.read("x/changed.csv"),
              "id,name (A),name (B),price (A),price (B),email (A),note (A),note (B),phone (B),changed_columns\n"
              "1,Ann,Ann,10,11,ann@x,n1,n1x,555-1,price\n"
              "5,Eve,Eva,50,50,eve@x,n5,n5,555-5,name\n");
}

// Hyphens become underscores because a test name may hold only letters, digits and underscores:
// "turbo-one-pass" gives "turbo_one_pass".
INSTANTIATE_TEST_SUITE_P(Engines, WholeRows, ::testing::ValuesIn(kEngines),
                         [](const ::testing::TestParamInfo<EngineCase>& info) {
                             std::string name = info.param.label;
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

// Columns that both files have and --ignore leaves out are the user's own
// choice: no note; nothing is said when every column is compared.
TEST(WholeRowsNote, OnlyColumnsOneFileHasAreNoted) {
    TempDir dir;
    dir.write("a.csv", "id,v,w\n1,a,x\n");
    dir.write("b.csv", "id,v,w\n1,b,y\n");
    // The first pass compares every column and the second ignores w, which both files have;
    // neither prints a note.
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{}, std::vector<std::string>{"--ignore", "w"}}) {
        std::vector<std::string> args = {"compare", "a.csv", "b.csv", "--key", "id"};
        args.insert(args.end(), extra.begin(), extra.end());
        const e2e::RunResult r = e2e::run_quorvex(RunOptions{args, dir.path()});
        EXPECT_EQ(r.err, "");
        // Status 1 because v differs on key 1 in both passes.
        EXPECT_EQ(r.status, 1);
    }
}

// A mapped column that --ignore leaves out is one column both files have: read
// under each file's own name and shown as "a (b)", on every engine.
TEST_P(WholeRows, AMappedColumnLeftOutIsShownUnderItsMappedName) {
    const EngineCase& engine = GetParam();
    if (engine.parquet) GTEST_SKIP() << "the text files are the case";
    TempDir dir;
    dir.write("a.csv", "id,v,email\n1,a,ann@x\n2,b,bob@x\n");
    dir.write("b.csv", "id,email_address,v\n1,ann@y,c\n3,cid@y,d\n");
    // --map pairs A's email with B's email_address, so --ignore email leaves out one column both
    // files have rather than two one-sided ones.
    std::vector<std::string> args = {
        "compare",  "a.csv", "b.csv",    "--key",       "id", "--map",  "email=email_address",
        "--ignore", "email", "--engine", engine.engine, "-o", "r.html", "--no-compress"};
    if (engine.exports) args.insert(args.end(), {"--export-dir", "x"});
    const e2e::RunResult r = e2e::run_quorvex(RunOptions{args, dir.path(), engine.env});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string payload = report_page::joined_payload(dir.read("r.html"));
    EXPECT_NE(payload.find(R"j("not_compared":[{"name":"email (email_address)","why":"ignored"}])j"), std::string::npos)
        << payload;
    // v changes from a to c; the ignored mapped column still shows its two texts as a pair.
    EXPECT_EQ(
        payload_part(payload, "changed", "added"),
        R"j("changed":{"cols":["id"],"extra":["email (email_address)"],"row_cols":["v","email (email_address)"],)j"
        R"j("rows":[["1",[[0,"a","c"]],[["a","c"],["ann@x","ann@y"]]]],"truncated":false})j");
    EXPECT_EQ(payload_part(payload, "added", "removed"),
              R"j("added":{"cols":["id","v"],"extra":["email (email_address)"],"rows":[["3","d","cid@y"]],)j"
              R"j("truncated":false})j");
    if (!engine.exports) return;
    EXPECT_EQ(dir.read("x/changed.csv"),
              "id,v (A),v (B),email (email_address) (A),email (email_address) (B),changed_columns\n"
              "1,a,c,ann@x,ann@y,v\n");
    // A removed row carries A's email under the mapped name.
    EXPECT_EQ(dir.read("x/removed.csv"), "id,v,email (email_address)\n2,b,bob@x\n");
}

// A file too wide to read its other columns beside the compared ones (65,600
// columns, one compared): rows and exports hold the key and the compared column,
// and the note, the summary and the report say how many columns were left out.
TEST_P(WholeRows, AFileTooWideToShowItsOtherColumnsSaysHowManyItLeavesOut) {
    const EngineCase& engine = GetParam();
    if (engine.parquet) GTEST_SKIP() << "the text files are the case";
    const std::vector<std::vector<std::string>> rows_a = {{"1", "a"}, {"2", "b"}};
    const std::vector<std::vector<std::string>> rows_b = {{"1", "c"}, {"3", "d"}};
    // The header has id, v and c0 to c65599, 65,602 columns; each row's 65,600 trailing commas add
    // 65,600 empty cells, so every row has as many fields as the header.
    auto wide_csv = [](const std::vector<std::vector<std::string>>& rows) {
        std::string text = "id,v";
        for (int i = 0; i < 65600; ++i) text += ",c" + std::to_string(i);
        text += "\n";
        for (const auto& row : rows) text += row[0] + "," + row[1] + std::string(65600, ',') + "\n";
        return text;
    };
    TempDir dir;
    dir.write("a.csv", wide_csv(rows_a));
    dir.write("b.csv", wide_csv(rows_b));
    std::vector<std::string> args = {"compare", "a.csv",    "b.csv",       "--key", "id",     "--compare",
                                     "v",       "--engine", engine.engine, "-o",    "r.html", "--no-compress",
                                     "--json",  "s.json"};
    if (engine.exports) args.insert(args.end(), {"--export-dir", "x"});
    const e2e::RunResult r = e2e::run_quorvex(RunOptions{args, dir.path(), engine.env});
    // The count is printed with a thousands separator, and the limit named is 65536 columns per
    // row.
    EXPECT_EQ(r.err,
              "note: 65,600 columns are neither compared nor shown: with them a row would show more than 65536 "
              "columns\n");
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string payload = report_page::joined_payload(dir.read("r.html"));
    // not_compared stays empty and only the count of columns left out is given.
    EXPECT_NE(payload.find(R"("not_compared":[],"not_compared_left_out":65600,)"), std::string::npos) << payload;
    EXPECT_EQ(payload_part(payload, "added", "removed"),
              R"("added":{"cols":["id","v"],"extra":[],"rows":[["3","d"]],"truncated":false})");
    EXPECT_NE(dir.read("s.json").find("\"not_compared_left_out\": 65600"), std::string::npos) << dir.read("s.json");
    if (!engine.exports) return;
    // The exports hold only the key and the compared column.
    EXPECT_EQ(dir.read("x/changed.csv"), "id,v (A),v (B),changed_columns\n1,a,c,v\n");
    EXPECT_EQ(dir.read("x/removed.csv"), "id,v\n2,b\n");
}

}  // namespace
