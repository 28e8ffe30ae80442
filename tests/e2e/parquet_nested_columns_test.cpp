// Parquet files with nested columns (a list, a struct, a repeated field): the
// flat columns are compared while the nested ones are left out with --ignore or
// --compare, by the Parquet column engine and the turbo engine alike; a nested
// column that would be compared is refused by name; `columns` marks them and
// `head` leaves them out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "parquet_test_writer.h"

using e2e::run_quorvex;
using e2e::RunOptions;
using e2e::TempDir;
using namespace quorvex::testing;

namespace {

TestChunk strings_chunk(const std::vector<std::string>& values) {
    return TestChunk{0, {v1(static_cast<int64_t>(values.size()), plain_strings(values))}};
}

// Flat id and v, then tags (a LIST of strings: tags.list.element), s (a struct
// with one field: s.a) and r (a repeated string). The nested chunks are never read
// by a comparison that leaves them out; they hold the ids as plain strings.
std::string nested_file(const std::vector<std::string>& ids, const std::vector<std::string>& values) {
    TestColumn tags = string_column("tags", true);
    tags.num_children = 1;
    tags.converted = 3;  // LIST
    TestColumn list = string_column("list");
    list.repetition = 2;
    list.num_children = 1;
    TestColumn s = string_column("s", true);
    s.num_children = 1;
    TestColumn r = string_column("r");
    r.repetition = 2;
    const auto rows = static_cast<int64_t>(ids.size());
    TestRowGroup group{
        rows, {strings_chunk(ids), strings_chunk(values), strings_chunk(ids), strings_chunk(ids), strings_chunk(ids)}};
    return build_parquet_file({string_column("id"), string_column("v"), tags, list, string_column("element", true), s,
                               string_column("a", true), r},
                              {group}, std::nullopt, 5);
}

std::string counts_of(const std::string& out) { return out.substr(0, out.find(" | ")); }

struct NestedFiles {
    TempDir dir;
    NestedFiles() {
        dir.write("a.parquet", nested_file({"1", "2", "3"}, {"x", "y", "z"}));
        dir.write("b.parquet", nested_file({"1", "2", "4"}, {"x", "Y", "w"}));
    }
    e2e::RunResult run(std::vector<std::string> args) { return run_quorvex(RunOptions{std::move(args), dir.path()}); }
};

const std::string kNotes =
    "note: A: tags.list.element, s.a, r (nested) are not compared\n"
    "note: B: tags.list.element, s.a, r (nested) are not compared\n";

}  // namespace

TEST(ParquetNestedColumns, LeftOutColumnsDoNotBlockEitherEngine) {
    NestedFiles f;
    const std::vector<std::string> ignore = {"--ignore", "tags.list.element", "--ignore", "s.a", "--ignore", "r"};
    const std::vector<std::string> compare = {"--compare", "v"};
    for (const std::string engine : {"auto", "turbo"}) {
        for (const auto& leave_out : {ignore, compare}) {
            std::vector<std::string> args = {"compare", "a.parquet", "b.parquet", "-k",
                                             "id",      "--summary", "--engine",  engine};
            args.insert(args.end(), leave_out.begin(), leave_out.end());
            auto r = f.run(args);
            SCOPED_TRACE(engine + " " + leave_out[0]);
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_EQ(r.err, kNotes);
            EXPECT_NE(r.out.find(engine == "auto" ? "| parquet " : "| turbo "), std::string::npos) << r.out;
            EXPECT_EQ(counts_of(r.out), counts_of(f.run({"compare", "a.parquet", "b.parquet", "-k", "id", "--summary",
                                                         "--engine", "turbo", "--compare", "v"})
                                                      .out));
        }
    }
}

// DuckDB's LIST and STRUCT columns (tools/parquet-fixtures): both engines compare
// the flat columns alike and name the nested ones by their dotted paths.
TEST(ParquetNestedColumns, DuckdbListAndStructColumnsLeftOut) {
    const std::string a = e2e::data_path("parquet/duckdb_nested_a.parquet");
    const std::string b = e2e::data_path("parquet/duckdb_nested_b.parquet");
    const std::string note = " (nested) are not compared\n";
    for (const std::string engine : {"auto", "turbo"}) {
        auto r = run_quorvex({"compare", a, b, "-k", "id", "--compare", "v", "--summary", "--engine", engine});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(
            r.out.rfind("A 3 rows | B 3 rows | matched 2 (changed 1) | added 1 | removed 1 | dup keys A 0 B 0 | " +
                            std::string(engine == "auto" ? "parquet " : "turbo "),
                        0),
            0u)
            << r.out;
        EXPECT_EQ(r.err, "note: A: tags.list.element, place.city, place.zip" + note +
                             "note: B: tags.list.element, place.city, place.zip" + note);
    }
}

TEST(ParquetNestedColumns, ComparedOrKeyedNestedColumnIsRefusedByName) {
    NestedFiles f;
    struct Case {
        std::vector<std::string> extra;
        std::string column;
    };
    const std::vector<Case> cases = {
        {{}, "tags.list.element"},
        {{"--ignore", "tags.list.element"}, "s.a"},
        {{"--compare", "v,r"}, "r"},
        {{"--compare", "v", "-k", "s.a"}, "s.a"},
    };
    for (const Case& c : cases) {
        for (const std::string engine : {"auto", "turbo"}) {
            std::vector<std::string> args = {"compare", "a.parquet", "b.parquet", "-k",
                                             "id",      "--summary", "--engine",  engine};
            args.insert(args.end(), c.extra.begin(), c.extra.end());
            auto r = f.run(args);
            EXPECT_EQ(r.status, 2) << engine << " " << c.column;
            // The turbo engine names the side it reads first: A, or B under the one-pass join.
            auto refusal = [&](const std::string& file) {
                return "error: " + c.column + " in " + file +
                       " is a nested column (a list, map or struct), which cannot be compared; leave it out with "
                       "--ignore " +
                       c.column + "\n";
            };
            if (engine == "auto" || r.err != refusal("b.parquet")) {
                EXPECT_EQ(r.err, refusal("a.parquet")) << engine;
            }
        }
    }
}

TEST(ParquetNestedColumns, ColumnsMarksThemAndHeadLeavesThemOut) {
    NestedFiles f;
    auto columns = f.run({"columns", "a.parquet"});
    EXPECT_EQ(columns.status, 0) << columns.err;
    const std::string mark = " (nested list, map or struct: cannot be compared; leave it out with --ignore)\n";
    EXPECT_EQ(columns.out, "id\nv\ntags.list.element" + mark + "s.a" + mark + "r" + mark);
    EXPECT_EQ(columns.err, "parquet: 5 columns, 3 rows\n");

    auto head = f.run({"head", "a.parquet", "--csv"});
    EXPECT_EQ(head.status, 0) << head.err;
    EXPECT_EQ(head.out, "id,v\n1,x\n2,y\n3,z\n");
}
