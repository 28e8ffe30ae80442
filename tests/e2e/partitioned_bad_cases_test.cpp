// The partitioned comparison where it is hard: one key on every row (a part that
// cannot be split further, in CSV, NDJSON and Parquet), a budget too small for it, a scratch folder that
// cannot be made, a disk that fills up; and its scratch folder gone after every
// run, whether it succeeded or failed.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>

#include "engine_outputs.h"
#include "harness.h"
#include "partitioned_runs.h"
#include "text_parquet_builder.h"

using e2e::keyed_csv;
using e2e::run_quorvex;
using e2e::RunOptions;
using e2e::TempDir;

namespace {

// The counts line with the seconds after a partitioned engine's name masked.
std::string masked_seconds(const std::string& out) {
    static const std::regex seconds(R"( [0-9]+(\.[0-9]+)?s\n)");
    return std::regex_replace(out, seconds, " Xs\n");
}

// `rows` rows of the key "k" with values v{prefix}{i}, in the file's format
// (its extension: csv, ndjson, parquet).
std::string one_key_file(const std::string& format, int rows, const std::string& prefix) {
    if (format == "parquet") {
        quorvex::testing::TextTable table;
        for (int i = 0; i < rows; ++i) table.push_back({"k", "v" + prefix + std::to_string(i)});
        quorvex::testing::TextFileLayout layout;
        layout.columns = {{"id"}, {"v", true, quorvex::testing::TextEncoding::Plain}};
        layout.rows_per_group = 20000;
        layout.rows_per_page = 5000;
        return quorvex::testing::build_text_parquet(table, layout);
    }
    std::string out = format == "csv" ? "id,v\n" : "";
    for (int i = 0; i < rows; ++i) {
        const std::string v = "v" + prefix + std::to_string(i);
        out += format == "csv" ? "k," + v + "\n" : "{\"id\":\"k\",\"v\":\"" + v + "\"}\n";
    }
    return out;
}

// One key on every row of both sides, split into `parts` parts: the engine named
// `engine`, and every output as the in-memory run gives it.
struct OneKeyCase {
    const char* name;
    int rows_a, rows_b;
    std::vector<std::string> options;
    std::string parts, engine;
    std::string format_a = "csv", format_b = "csv";
};

class OneKeyOnEveryRow : public ::testing::TestWithParam<OneKeyCase> {};

TEST_P(OneKeyOnEveryRow, Completes) {
    const OneKeyCase& c = GetParam();
    TempDir dir;
    const std::string name_a = "a." + c.format_a, name_b = "b." + c.format_b;
    dir.write(name_a, one_key_file(c.format_a, c.rows_a, "a"));
    dir.write(name_b, one_key_file(c.format_b, c.rows_b, "b"));
    e2e::RunOutputs whole = e2e::compare_outputs(dir, name_a, name_b, c.options, {{"QUORVEX_PARTS", std::nullopt}});
    e2e::RunOutputs split = e2e::compare_outputs(dir, name_a, name_b, c.options, {{"QUORVEX_PARTS", c.parts}});
    const uint64_t a = static_cast<uint64_t>(c.rows_a), b = static_cast<uint64_t>(c.rows_b);
    EXPECT_EQ(masked_seconds(split.out), e2e::counts_line_of(c.engine, {a, b, 1, 1, 0, 0, 1, 1}) + "Report: r.html");
    split.out = whole.out;
    e2e::expect_same_outputs(split, whole);
}

// A part of one key too large for the budget goes to the sort-merge engine,
// whatever the sides' formats (a Parquet side's parts are NDJSON).
OneKeyCase by_sortmerge(const char* name, const std::string& format_a, const std::string& format_b) {
    return OneKeyCase{
        name,     120000,  120000, {"--key", "id", "--memory", "10M"}, "2", "turbo, 2 parts (1 by sortmerge)",
        format_a, format_b};
}

INSTANTIATE_TEST_SUITE_P(Cases, OneKeyOnEveryRow,
                         ::testing::Values(OneKeyCase{"in_turbo", 500, 300, {"--key", "id"}, "4", "turbo, 4 parts"},
                                           by_sortmerge("by_sortmerge", "csv", "csv"),
                                           by_sortmerge("ndjson_by_sortmerge", "ndjson", "ndjson"),
                                           by_sortmerge("csv_and_ndjson_by_sortmerge", "csv", "ndjson"),
                                           by_sortmerge("parquet_and_ndjson_by_sortmerge", "parquet", "ndjson"),
                                           by_sortmerge("parquet_by_sortmerge", "parquet", "parquet")),
                         [](const ::testing::TestParamInfo<OneKeyCase>& info) { return std::string(info.param.name); });

TEST(PartitionedBadCases, ABudgetTooSmallForOnePartIsToldWithMemory) {
    TempDir dir;
    dir.write("a.csv", keyed_csv(50, "x"));
    dir.write("b.csv", keyed_csv(50, "y"));
    const auto r = run_quorvex(RunOptions{{"compare", "a.csv", "b.csv", "--key", "id", "--memory", "1K", "--summary"},
                                          dir.path(),
                                          {{"QUORVEX_PARTS", "3"}}});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "error: the memory budget of 512 bytes (half of --memory or QUORVEX_MEMORY) is too small to compare "
              "even one part of these files in memory; give --memory 8M or more\n");
}

TEST(PartitionedBadCases, AScratchFolderThatCannotBeMadeIsTold) {
    TempDir dir;
    dir.write("a.csv", keyed_csv(20, "x"));
    dir.write("b.csv", keyed_csv(20, "y"));
    const std::string missing = (dir.path() / "missing").string();
    const auto r = run_quorvex(RunOptions{{"compare", "a.csv", "b.csv", "--key", "id", "--summary"},
                                          dir.path(),
                                          {{"QUORVEX_PARTS", "2"}, {"TMPDIR", missing}}});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("TMPDIR=" + missing), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("No such file or directory"), std::string::npos) << r.err;
}

TEST(PartitionedBadCases, AFullDiskNamesThePartFileAndTheRoomNeeded) {
    TempDir dir;
    dir.write("a.csv", keyed_csv(2000, "xxxxxxxxxx"));
    dir.write("b.csv", keyed_csv(2000, "yyyyyyyyyy"));
    std::filesystem::create_directory(dir.path() / "tmp");
    RunOptions options{{"compare", "a.csv", "b.csv", "--key", "id", "--summary"},
                       dir.path(),
                       {{"QUORVEX_PARTS", "2"}, {"TMPDIR", (dir.path() / "tmp").string()}}};
    options.file_size_limit = 4096;
    const auto r = run_quorvex(options);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("cannot write the part file"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("bytes free in " + (dir.path() / "tmp").string() + "/quorvex-sortmerge-"), std::string::npos)
        << r.err;
    EXPECT_EQ(names_in(dir.path() / "tmp"), std::set<std::string>{});
}

TEST(PartitionedBadCases, NothingIsLeftInTheScratchParent) {
    TempDir dir;
    dir.write("a.csv", keyed_csv(100, "x"));
    dir.write("b.csv", keyed_csv(100, "y"));
    // A key field larger than a field handle holds fails the part's comparison.
    dir.write("c.csv", "id,v\n" + std::string(9u << 20, 'k') + ",1\n");
    std::filesystem::create_directory(dir.path() / "tmp");
    const std::map<std::string, std::optional<std::string>> env = {{"QUORVEX_PARTS", "3"},
                                                                   {"TMPDIR", (dir.path() / "tmp").string()}};
    auto ok = run_quorvex(RunOptions{{"compare", "a.csv", "b.csv", "--key", "id", "--summary"}, dir.path(), env});
    EXPECT_EQ(ok.status, 1) << ok.err;
    EXPECT_EQ(names_in(dir.path() / "tmp"), std::set<std::string>{});
    auto failed = run_quorvex(RunOptions{{"compare", "c.csv", "b.csv", "--key", "id", "--summary"}, dir.path(), env});
    EXPECT_EQ(failed.status, 2) << failed.err;
    EXPECT_NE(failed.err.find("larger than 8388607 bytes"), std::string::npos) << failed.err;
    EXPECT_EQ(names_in(dir.path() / "tmp"), std::set<std::string>{});
}

}  // namespace
