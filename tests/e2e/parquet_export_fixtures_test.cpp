// The export files of the Parquet column engine on the fixture pairs written by
// DuckDB, parquet-wasm and parquetjs, text and typed: the same added.csv, removed.csv and changed.csv byte
// for byte as the turbo engine writes, across their types, nulls, repeated keys,
// value rules, columns left out and row caps; and the report and counts alike.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_outputs.h"
#include "harness.h"
#include "test_parts.h"

using e2e::report_sections;
using e2e::run_quorvex;
using e2e::RunOptions;
using e2e::TempDir;
using e2e::without_run_details;

namespace {

std::string fixture(const std::string& name) { return e2e::data_path("parquet/pqdiff_" + name + ".parquet"); }

// The counts line up to its engine and time.
std::string counts_of(const std::string& out) { return out.substr(0, out.find(" | ", out.find("dup keys"))); }

const std::vector<std::string> kExportNames = {"added.csv", "removed.csv", "changed.csv"};

// Runs the pair with `options` on the engine the inputs choose and on the turbo
// engine, each exporting into "x" (the report's note names the folder), and
// expects the Parquet column engine to run and everything alike.
void expect_exports_like_turbo(const std::string& a, const std::string& b, const std::vector<std::string>& options) {
    TempDir dir;
    std::vector<std::string> args = {"compare", a, b, "--no-compress"};
    args.insert(args.end(), options.begin(), options.end());
    auto run = [&](std::vector<std::string> more) {
        auto all = args;
        all.insert(all.end(), more.begin(), more.end());
        return run_quorvex(RunOptions{all, dir.path()});
    };
    auto read_exports = [&] {
        std::vector<std::string> files;
        for (const std::string& name : kExportNames) files.push_back(dir.read("x/" + name));
        return files;
    };
    auto parquet = run({"-o", "p.html", "--json", "p.json", "--export-dir", "x"});
    const std::vector<std::string> parquet_files = read_exports();
    auto turbo = run({"-o", "t.html", "--json", "t.json", "--export-dir", "x", "--engine", "turbo"});
    EXPECT_EQ(parquet.err, turbo.err);
    EXPECT_EQ(parquet.status, turbo.status) << parquet.err;
    EXPECT_NE(parquet.out.find("| parquet "), std::string::npos) << parquet.out;
    EXPECT_EQ(counts_of(parquet.out), counts_of(turbo.out));
    EXPECT_EQ(without_run_details(dir.read("p.json")), without_run_details(dir.read("t.json")));
    EXPECT_EQ(report_sections(dir.read("p.html")), report_sections(dir.read("t.html")));
    const std::vector<std::string> turbo_files = read_exports();
    for (size_t i = 0; i < kExportNames.size(); ++i) {
        EXPECT_NE(parquet_files[i].find('\n'), std::string::npos) << kExportNames[i];
        EXPECT_TRUE(parquet_files[i] == turbo_files[i]) << kExportNames[i] << " differs from the turbo engine's";
    }
}

class FixtureExports : public ::testing::TestWithParam<e2e::TestPart> {};

TEST_P(FixtureExports, AgreeWithTurbo) {
    struct Pair {
        std::string a, b;
    };
    const std::vector<Pair> pairs = {
        {"duckdb_a_snappy_v1", "duckdb_b_snappy_v1"},
        {"duckdb_a_uncompressed_v1", "wasm_b_dict_v1"},
        {"wasm_a_dict_v1", "wasm_b_plain_v1"},
        {"wasm_a_plain_v1", "duckdb_b_uncompressed_v1"},
    };
    const std::vector<std::vector<std::string>> option_sets = {
        {"-k", "id"},
        {"-k", "id", "--trim", "--ignore-case", "--ignore", "note"},
        {"-k", "id", "--tolerance", "0.01", "--max-rows", "2"},
        // Repeated keys: only each key's first row is exported.
        {"-k", "color,amount", "--empty-is-null", "--max-rows", "3"},
        {"-k", "name", "--compare", "amount"},
    };
    for (size_t p = 0; p < pairs.size(); ++p) {
        if (!GetParam().holds(p)) continue;
        for (const auto& options : option_sets) {
            SCOPED_TRACE(pairs[p].a + " vs " + pairs[p].b + " " + testing::PrintToString(options));
            expect_exports_like_turbo(fixture(pairs[p].a), fixture(pairs[p].b), options);
        }
    }
}

// Typed files of DuckDB, parquet-wasm and parquetjs (integers, floats, decimals,
// dates, times, timestamps, INT96, booleans, fixed-length byte arrays, UUIDs;
// zstd, gzip, LZ4, Snappy and none; DELTA, RLE and dictionary encodings;
// version-1 and version-2 pages), keyed by typed columns: the Parquet column
// engine runs and writes what the turbo engine writes.
class TypedFixtureExports : public ::testing::TestWithParam<e2e::TestPart> {};

TEST_P(TypedFixtureExports, AgreeWithTurbo) {
    struct Pair {
        std::string a, b;
        std::vector<std::vector<std::string>> option_sets;
    };
    const std::vector<Pair> pairs = {
        {"duckdb_zstd_v1",
         "duckdb_gzip_v2",
         {{"-k", "seq"}, {"-k", "color,dt", "--trim", "--ignore-case", "--max-rows", "2"}}},
        {"duckdb_lz4_raw_v2", "duckdb_snappy_v1", {{"-k", "seq", "--tolerance", "0.01"}, {"-k", "ts,uuid"}}},
        {"wasm_plain_required_v1",
         "wasm_delta_optional_v2",
         {{"-k", "i32_seq"}, {"-k", "i32_seq", "--numeric", "--max-rows", "3"}, {"-k", "date,bool", "--empty-is-null"}}},
        {"wasm_rle_bool_optional_v2", "wasm_gzip_required_v1", {{"-k", "i32_seq", "--ignore-case", "--trim"}}},
        {"parquetjs_gzip_v2_required", "parquetjs_plain_v1_optional", {{"-k", "date"}, {"-k", "u8,bool"}}},
        {"parquetjs_gzip_v1_required", "parquetjs_snappy_v2_optional", {{"-k", "int96", "--ignore", "json"}}},
    };
    for (size_t p = 0; p < pairs.size(); ++p) {
        if (!GetParam().holds(p)) continue;
        for (const auto& options : pairs[p].option_sets) {
            SCOPED_TRACE(pairs[p].a + " vs " + pairs[p].b + " " + testing::PrintToString(options));
            expect_exports_like_turbo(e2e::data_path("parquet/" + pairs[p].a + ".parquet"),
                                      e2e::data_path("parquet/" + pairs[p].b + ".parquet"), options);
        }
    }
}

QUORVEX_TEST_PARTS(ParquetExport, TypedFixtureExports, 4);

QUORVEX_TEST_PARTS(ParquetExport, FixtureExports, 4);

}  // namespace
