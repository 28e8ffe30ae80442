// Random pairs compared whole and as 1, 2 and 7 shards (compare --shard I/N
// --partial, then merge): the same status, counts line (but for the engine's
// name and the time), standard error, summary, report sections and export files,
// byte for byte. The pairs are CSV and NDJSON, with repeated keys, nulls, value
// rules and cut sections.
#include <gtest/gtest.h>
#include <malloc.h>

#include <filesystem>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "engine_outputs.h"
#include "harness.h"
#include "partitioned_runs.h"
#include "random_tables.h"
#include "test_parts.h"
#include "test_scale.h"

using e2e::TempDir;
using namespace e2e::random_tables;

namespace {

// The merge's counts line read as a whole run's: "| merge of 7 shards 0.01s" as "| turbo Xs".
bool unname_merge(std::string& out, const std::string& shards) {
    const std::regex named("\\| merge of " + shards + " shards? [0-9]+(\\.[0-9]+)?s\n");
    const std::string renamed = std::regex_replace(out, named, "| turbo Xs\n");
    const bool found = renamed != out;
    out = renamed;
    return found;
}

// Runs every shard of `shards`; the shards' failures fail the test. Returns the
// merge's command line: the partial files, then r.html, s.json and e/ as
// compare_outputs writes them.
std::vector<std::string> run_shards(const TempDir& dir, const std::string& a, const std::string& b,
                                    const std::vector<std::string>& options, int shards) {
    std::filesystem::remove_all(dir.path() / "e");
    std::filesystem::remove(dir.path() / "s.json");
    std::filesystem::remove(dir.path() / "r.html");
    std::vector<std::string> merge = {"merge"};
    for (int i = 0; i < shards; ++i) {
        const std::string partial = "p" + std::to_string(i) + ".part";
        std::vector<std::string> args = {"compare", a, b};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {"--shard", std::to_string(i) + "/" + std::to_string(shards), "--partial", partial});
        const e2e::RunResult run = e2e::run_quorvex(e2e::RunOptions{args, dir.path()});
        EXPECT_TRUE(run.status == 0 || run.status == 1) << run.status << run.err;
        merge.push_back(partial);
    }
    merge.insert(merge.end(), {"-o", "r.html", "--no-compress", "--json", "s.json", "--export-dir", "e"});
    for (size_t i = 0; i + 1 < options.size(); ++i)
        if (options[i] == "--max-rows") merge.insert(merge.end(), {"--max-rows", options[i + 1]});
    return merge;
}

// Runs the merge and reads its outputs; its peak resident set goes to
// `merge_peak` when given.
e2e::RunOutputs merge_outputs(const TempDir& dir, const std::vector<std::string>& merge, const std::string& a,
                              const std::string& b, int shards, uint64_t* merge_peak = nullptr) {
    const e2e::RunResult r = e2e::run_quorvex(e2e::RunOptions{merge, dir.path()});
    if (merge_peak != nullptr) *merge_peak = r.peak_resident_bytes;
    e2e::RunOutputs o;
    o.status = r.status;
    o.out = r.out;
    EXPECT_TRUE(unname_merge(o.out, std::to_string(shards))) << r.out << r.err;
    o.out = e2e::mask_seconds(o.out);
    o.err = r.err;
    o.summary = e2e::without_file_lines(e2e::without_run_details(dir.read("s.json")), a, b);
    o.report = e2e::report_sections(dir.read("r.html"));
    if (std::filesystem::exists(dir.path() / "e"))
        for (const auto& name : names_in(dir.path() / "e")) o.exports[name] = dir.read("e/" + name);
    return o;
}

e2e::RunOutputs shard_and_merge(const TempDir& dir, const std::string& a, const std::string& b,
                                const std::vector<std::string>& options, int shards) {
    return merge_outputs(dir, run_shards(dir, a, b, options, shards), a, b, shards);
}

class ShardMergeDiff : public ::testing::TestWithParam<e2e::TestPart> {};

TEST_P(ShardMergeDiff, ShardsMergedGiveWhatOneRunGives) {
    std::mt19937_64 rng(20261217);
    const size_t rounds = scaled_cases(8);
    for (size_t round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Scenario sc = make_scenario(rng);
        const TextPair pair = write_text_pair(sc, rng);
        const std::string &name_a = pair.name_a, &name_b = pair.name_b, &text_a = pair.text_a, &text_b = pair.text_b;
        const std::vector<std::string>& options = pair.options;
        if (!GetParam().holds(round)) continue;

        TempDir dir;
        dir.write(name_a, text_a);
        dir.write(name_b, text_b);
        const e2e::RunOutputs whole = e2e::compare_outputs(dir, name_a, name_b, options);
        ASSERT_TRUE(whole.status == 0 || whole.status == 1) << whole.status << whole.err;
        for (const int shards : {1, 2, 7}) {
            SCOPED_TRACE(std::to_string(shards) + " shards");
            e2e::expect_same_outputs(shard_and_merge(dir, name_a, name_b, options, shards), whole);
        }
        if (::testing::Test::HasFailure()) {
            ADD_FAILURE() << "A:\n" << text_a << "\nB:\n" << text_b;
            return;
        }
    }
}

QUORVEX_TEST_PARTS(ShardMergeDifferential, ShardMergeDiff, 4);

// Parquet sides are split by the same shard function: pairs of the independent
// writers' files, one with nested columns left out, and a Parquet side beside CSV.
TEST(ShardMergeParquet, ShardsMergedGiveWhatOneRunGives) {
    struct Pair {
        std::string a, b;
        std::vector<std::string> options;
    };
    const std::vector<Pair> pairs = {
        {"pqdiff_duckdb_a_snappy_v1.parquet", "pqdiff_wasm_b_dict_v1.parquet", {"--key", "id", "--max-rows", "2"}},
        {"parquetjs_gzip_v1_optional.parquet", "parquetjs_snappy_v2_required.parquet", {"--key", "i64"}},
        {"duckdb_nested_a.parquet", "duckdb_nested_b.parquet", {"--key", "id", "--compare", "v"}},
        {"pqdiff_a.expected.csv", "pqdiff_wasm_b_dict_v1.parquet", {"--key", "id", "--trim"}},
    };
    for (const Pair& pair : pairs) {
        SCOPED_TRACE(pair.a + " " + pair.b);
        TempDir dir;
        const std::string a = "a" + std::filesystem::path(pair.a).extension().string();
        const std::string b = "b" + std::filesystem::path(pair.b).extension().string();
        dir.write(a, e2e::read_file(e2e::data_path("parquet/" + pair.a)));
        dir.write(b, e2e::read_file(e2e::data_path("parquet/" + pair.b)));
        e2e::RunOutputs whole = e2e::compare_outputs(dir, a, b, pair.options);
        e2e::read_as_turbo(whole.out);
        ASSERT_TRUE(whole.status == 0 || whole.status == 1) << whole.status << whole.err;
        for (const int shards : {1, 2, 3}) {
            SCOPED_TRACE(std::to_string(shards) + " shards");
            e2e::expect_same_outputs(shard_and_merge(dir, a, b, pair.options, shards), whole);
        }
    }
}

// The merge holds the report's rows and one export row of each partial at a time,
// not the export lists: with nearly every one of 100,000 keys changed (some added
// and removed), the merge's peak resident set stays under a third of the export
// files' bytes, which the decoded rows exceed, and its files are the single run's.
// The inputs are moved away before the merge, which would otherwise read them
// again for what they tell (repeated keys); and this process holds little when it
// starts the merge, whose peak counts what it shared of this process until exec.
TEST(ShardMergeMemory, ExportRowsAreReadARowAtATime) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer runtime's own memory outweighs the merge's";
#endif
    constexpr size_t kKeys = 100000;
    TempDir dir;
    {
        std::mt19937_64 rng(20261216);
        auto cells = [&rng](std::string& out) {
            for (int c = 0; c < 8; ++c) {
                out += ',';
                for (int third = 0; third < 3; ++third)
                    for (uint64_t bits = rng(), i = 0; i < 12; ++i, bits /= 26)
                        out += static_cast<char>('a' + bits % 26);
            }
            out += '\n';
        };
        std::string a = "id,c1,c2,c3,c4,c5,c6,c7,c8\n", b = a;
        for (size_t key = 0; key < kKeys; ++key) {
            if (key % 10 != 3) {
                a += std::to_string(key);
                cells(a);
            }
            if (key % 7 != 5) {
                b += std::to_string(key);
                cells(b);
            }
        }
        dir.write("a.csv", a);
        dir.write("b.csv", b);
    }
    const std::vector<std::string> options = {"--key", "id", "--max-rows", "10"};
    e2e::RunOutputs whole = e2e::compare_outputs(dir, "a.csv", "b.csv", options);
    ASSERT_EQ(whole.status, 1) << whole.err;
    uint64_t export_bytes = 0;
    for (const auto& [name, text] : whole.exports) export_bytes += text.size();
    std::filesystem::rename(dir.path() / "e", dir.path() / "whole");
    whole.exports.clear();
    const std::vector<std::string> merge = run_shards(dir, "a.csv", "b.csv", options, 4);
    std::filesystem::create_directory(dir.path() / "away");
    for (const char* name : {"a.csv", "b.csv"}) std::filesystem::rename(dir.path() / name, dir.path() / "away" / name);
    malloc_trim(0);
    uint64_t peak = 0;
    const e2e::RunOutputs merged = merge_outputs(dir, merge, "a.csv", "b.csv", 4, &peak);
    for (const auto& name : names_in(dir.path() / "whole")) whole.exports[name] = dir.read("whole/" + name);
    e2e::expect_same_outputs(merged, whole);
    EXPECT_GT(export_bytes, uint64_t{50} << 20);
    EXPECT_LT(peak, export_bytes / 3) << "the merge's peak resident set: " << peak
                                      << " bytes; the exports: " << export_bytes << " bytes";
}

}  // namespace
