// The columns and head commands on Parquet files end to end: the fixtures of
// independent writers, and small files written here byte by byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/unicode.h"
#include "counts_line.h"
#include "harness.h"
#include "parquet_fixtures.h"
#include "parquet_test_writer.h"
#include "test_parts.h"

using namespace parquet_fixtures;
using e2e::run_quorvex;
using e2e::RunOptions;
using e2e::TempDir;
using quorvex::testing::le32;
using namespace std::string_literals;

namespace {

// ---- small hand-made files: required INT32 and BYTE_ARRAY columns, PLAIN v1
// pages, uncompressed, one row group ----

struct Page {
    // INT32 values are parsed with std::stol and narrowed to int32_t; string values are stored as
    // given.
    std::vector<std::string> values;  // INT32 values as decimal text, or strings
    // A broken page's header still counts values.size() values, but its body is the two bytes
    // "xy". That is shorter than one 4-byte INT32 or one 4-byte string length, so reading it fails
    // mid-value.
    bool broken = false;              // says it holds values.size() rows, holds none
};

// Every column is written as required: int32_column when is_int is true, string_column otherwise.
struct Column {
    std::string name;
    bool is_int = true;
    std::vector<Page> pages;
};

// `rows`: what the footer says (default: the first column's values).
std::string parquet_file(const std::vector<Column>& columns, std::optional<int64_t> rows = std::nullopt) {
    using namespace quorvex::testing;
    std::vector<TestColumn> schema;
    TestRowGroup group;
    // Stays -1 until the first column is seen, so a file with no columns defaults to 0 rows.
    // Otherwise the footer's default row count is the first column's value count, e.g. pages
    // {1,22} and {333} give 3.
    int64_t first_values = -1;
    for (const Column& c : columns) {
        schema.push_back(c.is_int ? int32_column(c.name) : string_column(c.name));
        TestChunk chunk;
        int64_t values = 0;
        for (const Page& page : c.pages) {
            std::string body = "xy";
            if (!page.broken && c.is_int) {
                std::vector<int32_t> ints;
                for (const std::string& v : page.values) ints.push_back(static_cast<int32_t>(std::stol(v)));
                body = plain_int32(ints);
            } else if (!page.broken) {
                body = plain_strings(page.values);
            }
            // The declared count comes from values.size() for broken pages too, so the footer and
            // page headers claim rows the body lacks.
            chunk.pages.push_back(v1(static_cast<int64_t>(page.values.size()), body));
            values += static_cast<int64_t>(page.values.size());
        }
        // Only the first column sets the default. Later columns may hold fewer values, as
        // big.parquet's "v" holds none.
        if (first_values < 0) first_values = values;
        group.chunks.push_back(std::move(chunk));
    }
    group.num_rows = rows.value_or(first_values < 0 ? 0 : first_values);
    return build_parquet_file(schema, {group}, group.num_rows);
}

// sequence(50, 50) gives "50" through "99".
std::vector<std::string> sequence(int from, int count) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.push_back(std::to_string(from + i));
    return out;
}

// ---- the fixtures' expected texts ----

std::string csv_line(const std::vector<std::string>& fields) {
    std::string out;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i) out += ',';
        const std::string& f = fields[i];
        // A field is quoted only if it contains a comma, a quote, CR or LF, and inner quotes are
        // doubled. For example, a, "quoted" name becomes "a, ""quoted"" name".
        if (f.find_first_of(",\"\r\n") == std::string::npos) {
            out += f;
            continue;
        }
        out += '"';
        for (char c : f) {
            if (c == '"') out += '"';
            out += c;
        }
        out += '"';
    }
    return out;
}

}  // namespace

// The fixtures, dealt out over six parts.
class ParquetFixtures : public ::testing::TestWithParam<e2e::TestPart> {};

TEST_P(ParquetFixtures, ThroughColumnsAndHead) {
    const std::vector<Fixture> fixtures = manifest(e2e::data_path("parquet"));
    ASSERT_FALSE(fixtures.empty());
    for (size_t i = 0; i < fixtures.size(); ++i) {
        // holds(i) picks this part's share of the fixtures, so the six instantiations split the
        // list between them.
        if (!GetParam().holds(i)) continue;
        const Fixture& f = fixtures[i];
        SCOPED_TRACE(f.file);
        std::string path = e2e::data_path("parquet/" + f.file);
        // An expected entry beginning with '!' is head's error text, not the name of an
        // expected-output file.
        if (f.expected[0] == '!') {
            // Refused by head (the footer alone may still describe it).
            auto head = run_quorvex({"head", path, "--csv"});
            EXPECT_EQ(head.status, 2);
            EXPECT_EQ(head.out, "");
            EXPECT_EQ(head.err, "error: " + f.expected.substr(1) + "\n");
            continue;
        }
        auto want = parse_expected(slurp(e2e::data_path("parquet/" + f.expected)));
        // want[0] is the header row, so the data rows are the rest.
        const uint64_t rows = want.size() - 1;

        std::string names;
        std::vector<std::string> header;
        for (const auto& cell : want[0]) {
            names += *cell + "\n";
            header.push_back(*cell);
        }
        auto columns = run_quorvex({"columns", path});
        EXPECT_EQ(columns.status, 0);
        EXPECT_EQ(columns.out, names);
        // columns prints names on stdout and a count line on stderr, with the row count grouped as
        // in "1,048,576".
        EXPECT_EQ(columns.err,
                  "parquet: " + std::to_string(header.size()) + " columns, " + e2e::grouped(rows) + " rows\n");

        // 3 cuts the output short, while rows + 5 asks for more rows than exist and must stop at
        // the last one.
        for (uint64_t n : {uint64_t{3}, rows + 5}) {
            std::string expected_csv = csv_line(header) + "\n";
            for (uint64_t r = 1; r <= std::min(n, rows); ++r) {
                std::vector<std::string> fields;
                // A null cell is expected as an empty field, and expected text goes through
                // repair_utf8 before comparison.
                for (const auto& cell : want[r]) fields.push_back(quorvex::repair_utf8(cell.value_or("")));
                expected_csv += csv_line(fields) + "\n";
            }
            auto head = run_quorvex({"head", path, "--csv", "-n", std::to_string(n)});
            EXPECT_EQ(head.status, 0);
            EXPECT_EQ(head.err, "");
            EXPECT_EQ(head.out, expected_csv) << "n = " << n;
        }
    }
}

QUORVEX_TEST_PARTS(ParquetCommands, ParquetFixtures, 6);

TEST(ParquetCommands, HandWrittenFiles) {
    TempDir dir;
    dir.write("people.parquet", parquet_file({{"id", true, {{{"1", "22"}}, {{"333"}}}},
                                              {"name", false, {{{"Alice", "Bo"}}, {{"a, \"quoted\" name"}}}}}));
    // Two pages per column; the second is broken, so only the first may be read.
    dir.write("pages.parquet",
              parquet_file({{"n", true, {{sequence(0, 50)}, {sequence(50, 50), true}}},
                            {"s", false, {{{std::vector<std::string>(50, "v")}}, {sequence(0, 50), true}}}}));
    // A footer that counts 1,048,576 rows over pages that were never written.
    dir.write("big.parquet", parquet_file({{"k", true, {{{"1"}, true}}}, {"v", false, {}}}, 1048576));
    // A single column with no pages, so the footer counts 0 rows.
    dir.write("norows.parquet", parquet_file({{"only", true, {}}}));

    struct Case {
        std::vector<std::string> args;
        std::string out, err;
        int status = 0;
    };
    // With --rows=+1 only Alice is shown, so the name column is 5 wide, not 16. A 51st row reaches
    // the broken second page and fails with status 2 and no partial output. big.parquet's -n 0
    // prints the header without reading any page.
    const std::vector<Case> cases = {
        {{"columns", "people.parquet"}, "id\nname\n", "parquet: 2 columns, 3 rows\n"},
        {{"columns", "big.parquet"}, "k\nv\n", "parquet: 2 columns, 1,048,576 rows\n"},
        {{"columns", "norows.parquet"}, "only\n", "parquet: 1 columns, 0 rows\n"},
        {{"head", "people.parquet"},
         "id   name\n---  ----------------\n1    Alice\n22   Bo\n333  a, \"quoted\" name\n",
         ""},
        {{"head", "people.parquet", "--csv", "-n", "2"}, "id,name\n1,Alice\n22,Bo\n", ""},
        {{"head", "people.parquet", "--csv"}, "id,name\n1,Alice\n22,Bo\n333,\"a, \"\"quoted\"\" name\"\n", ""},
        {{"head", "people.parquet", "-n", "0"}, "id  name\n--  ----\n", ""},
        {{"head", "people.parquet", "--rows=+1", "--delimiter", "\u00e9"}, "id  name\n--  -----\n1   Alice\n", ""},
        {{"head", "pages.parquet", "-n", "1", "--csv"}, "n,s\n0,v\n", ""},
        {{"head", "pages.parquet", "-n", "50", "--csv"},
         [] {
             std::string s = "n,s\n";
             for (int i = 0; i < 50; ++i) s += std::to_string(i) + ",v\n";
             return s;
         }(),
         ""},
        {{"head", "pages.parquet", "-n", "51"}, "", "error: a plain-encoded Parquet page ends mid-value\n", 2},
        {{"head", "big.parquet", "-n", "0", "--csv"}, "k,v\n", ""},
        {{"head", "norows.parquet", "--csv"}, "only\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        auto r = run_quorvex(RunOptions{c.args, dir.path()});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(ParquetCommands, FooterErrors) {
    TempDir dir;
    std::string good = parquet_file({{"a", true, {{{"1"}}}}});
    // Drops the trailing 4-byte little-endian footer length and "PAR1". long.parquet then claims a
    // footer one byte longer than what precedes it, and nothing.parquet claims an empty one.
    std::string body = good.substr(0, good.size() - 8);
    dir.write("long.parquet", body + le32(static_cast<uint32_t>(body.size() + 1)) + "PAR1");
    // Removing the last byte breaks the trailing magic number.
    dir.write("cut.parquet", good.substr(0, good.size() - 1));
    dir.write("nothing.parquet", body + le32(0) + "PAR1");
    struct Case {
        std::string file, message;
    };
    const std::vector<Case> cases = {
        {"long.parquet", "long.parquet's footer is longer than the file"},
        {"cut.parquet",
         "cut.parquet begins with a Parquet magic number but does not end with one: the file is truncated"},
        {"nothing.parquet", "the Parquet metadata ends in the middle of a value"},
    };
    for (const Case& c : cases) {
        // Both commands read the footer first, so each file must give the same error from either
        // command.
        for (std::string command : {"columns", "head"}) {
            SCOPED_TRACE(command + " " + c.file);
            auto r = run_quorvex(RunOptions{{command, c.file}, dir.path()});
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "error: " + c.message + "\n");
        }
    }
}
