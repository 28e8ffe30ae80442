// Keys whose bytes are not UTF-8 show repaired (each bad sequence as U+FFFD), so
// that different keys may show the same text. Every engine must still list them
// in one order, the key order on their bytes: the same export files, the same
// summary and the same report sections from the turbo, native and sort-merge
// engines on CSV inputs, and from the Parquet column engine and the turbo engine
// on Parquet inputs.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine_outputs.h"
#include "harness.h"
#include "read_notes_lines.h"
#include "text_parquet_builder.h"

using e2e::invalid_utf8_note;
using e2e::report_sections;
using e2e::run_quorvex;
using e2e::RunOptions;
using e2e::TempDir;
using e2e::without_run_details;
using namespace quorvex::testing;

namespace {

using Row = std::pair<std::string, std::string>;  // key, value

// Keys that show alike in a file order unlike their byte order ("\xff" and "\xc3"
// both show one U+FFFD, as does the valid "\xef\xbf\xbd"), among ordinary keys,
// in every section; each side holds two of them on more than one row.
const std::vector<Row> kRowsA = {
    {"\xff", "a1"},     {"\xef\xbf\xbd", "a2"}, {"\xc3", "a3"},  {"\xfe\xff", "a4"}, {"z", "a5"},
    {"\xc3\xa9", "a6"}, {"\xff\xfe", "a7"},     {"\xfe", "a8"},  {"\xc3(", "a9"},    {"\xff", "a10"},
    {"\xc3", "a11"},    {"m", "a12"},           {"\xf5", "a13"},
};
const std::vector<Row> kRowsB = {
    {"\xfd", "b0"},  {"\xff\xff", "b1"}, {"\xc0", "b2"},  {"\xff", "b3"},     {"\xef\xbf\xbd", "b4"},
    {"\xc3", "b5"},  {"\xfe\xff", "b6"}, {"z", "b7"},     {"\xc3\xa9", "b8"}, {"y", "b9"},
    {"\xfd", "b10"}, {"\xc0", "b11"},    {"\xfd", "b12"}, {"\xfd", "b13"},
};

std::string csv_of(const std::vector<Row>& rows) {
    std::string out = "id,v\n";
    for (const auto& [key, value] : rows) out += key + "," + value + "\n";
    return out;
}

std::string parquet_of(const std::vector<Row>& rows) {
    TextTable table;
    for (const auto& [key, value] : rows) table.push_back({key, value});
    TextFileLayout layout;
    layout.columns = {{"id", false, TextEncoding::Plain}, {"v", false, TextEncoding::Dictionary}};
    return build_text_parquet(table, layout);
}

struct EngineRun {
    std::string engine;
    e2e::RunResult result;
    std::string summary;
    std::string report;
    std::vector<std::string> exports;
};

const std::vector<std::string> kExports = {"added.csv", "removed.csv", "changed.csv"};

// Runs one engine ("chosen": the one the inputs choose), with its export files
// when `exporting`.
EngineRun run_engine(const TempDir& dir, const std::string& a, const std::string& b, const std::string& engine,
                     bool exporting) {
    std::vector<std::string> args = {
        "compare", a, b, "-k", "id", "--no-compress", "--json", engine + ".json", "-o", engine + ".html"};
    if (exporting) {
        args.push_back("--export-dir");
        args.push_back("ex_" + engine);
    }
    if (engine != "chosen") {
        args.push_back("--engine");
        args.push_back(engine);
    }
    EngineRun run{engine, run_quorvex(RunOptions{args, dir.path()}), "", "", {}};
    run.summary = without_run_details(dir.read(engine + ".json"));
    run.report = report_sections(dir.read(engine + ".html"));
    if (exporting)
        for (const std::string& name : kExports) run.exports.push_back(dir.read("ex_" + engine + "/" + name));
    return run;
}

// The notes on the rows of the CSV inputs, every one of those whose key is not
// valid UTF-8 (the Parquet inputs have none).
const std::string kCsvNotes = invalid_utf8_note("A", 9, 2) + invalid_utf8_note("B", 10, 2);

void expect_same_runs(const EngineRun& first, const EngineRun& other, const std::string& err) {
    SCOPED_TRACE(first.engine + " against " + other.engine);
    EXPECT_EQ(first.result.err, err);
    EXPECT_EQ(other.result.err, err);
    EXPECT_EQ(first.result.status, 1);
    EXPECT_EQ(other.result.status, 1);
    EXPECT_EQ(first.summary, other.summary);
    EXPECT_EQ(first.report, other.report);
    EXPECT_EQ(first.exports, other.exports);
}

TEST(KeyOrderEngines, KeysShownAlikeComeInByteOrderFromEveryTextEngine) {
    TempDir dir;
    dir.write("a.csv", csv_of(kRowsA));
    dir.write("b.csv", csv_of(kRowsB));
    const EngineRun sortmerge = run_engine(dir, "a.csv", "b.csv", "sortmerge", true);
    ASSERT_EQ(sortmerge.exports.size(), kExports.size());
    // The changed rows' values show their keys' order: "\xc3" (C3) before the
    // valid U+FFFD (EF BF BD) before "\xff" (FF), then U+FFFD U+FFFD ("\xfe\xff").
    EXPECT_EQ(sortmerge.exports[2],
              "id,v (A),v (B),changed_columns\n"
              "z,a5,b7,v\n"
              "\xc3\xa9,a6,b8,v\n"
              "\xef\xbf\xbd,a3,b5,v\n"
              "\xef\xbf\xbd,a2,b4,v\n"
              "\xef\xbf\xbd,a1,b3,v\n"
              "\xef\xbf\xbd\xef\xbf\xbd,a4,b6,v\n");
    for (const std::string engine : {"turbo", "native"})
        ASSERT_NO_FATAL_FAILURE(
            expect_same_runs(sortmerge, run_engine(dir, "a.csv", "b.csv", engine, true), kCsvNotes));
}

TEST(KeyOrderEngines, KeysShownAlikeComeInByteOrderFromTheParquetColumnEngine) {
    TempDir dir;
    dir.write("a.parquet", parquet_of(kRowsA));
    dir.write("b.parquet", parquet_of(kRowsB));
    const EngineRun chosen = run_engine(dir, "a.parquet", "b.parquet", "chosen", false);
    EXPECT_NE(chosen.result.out.find("| parquet "), std::string::npos) << chosen.result.out;
    ASSERT_NO_FATAL_FAILURE(expect_same_runs(chosen, run_engine(dir, "a.parquet", "b.parquet", "turbo", false), ""));
    // And the same report sections as the CSV inputs give, but for the notes on
    // reading them.
    dir.write("a.csv", csv_of(kRowsA));
    dir.write("b.csv", csv_of(kRowsB));
    const EngineRun csv = run_engine(dir, "a.csv", "b.csv", "sortmerge", false);
    EXPECT_EQ(csv.result.err, kCsvNotes);
    std::string notes = "[";
    for (size_t p = 0, q; (q = kCsvNotes.find('\n', p)) != std::string::npos; p = q + 1)
        notes += (p == 0 ? "\"" : ",\"") + kCsvNotes.substr(p, q - p) + "\"";
    notes += "]";
    std::string expected = chosen.report;
    const std::string empty_notes = "\"read_notes\":[]";
    ASSERT_NE(expected.find(empty_notes), std::string::npos);
    expected.replace(expected.find(empty_notes), empty_notes.size(), "\"read_notes\":" + notes);
    EXPECT_EQ(csv.report, expected);
}

}  // namespace
