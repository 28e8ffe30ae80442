// Random pairs compared whole and as 1, 2 and 7 shards (compare --shard I/N
// --partial, then merge): the same status, counts line (but for the engine's
// name and the time), standard error, summary, report sections and export files,
// byte for byte. The pairs are CSV and NDJSON, with repeated keys, nulls, value
// rules and cut sections; and pairs whose keys repeat, for the note that names a
// further column. The inputs are moved away before every merge: it reads the
// partial files only.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <filesystem>
#include <optional>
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

// The inputs moved into away/ while it lives, so that the merge cannot read them.
class InputsAway {
public:
    InputsAway(const TempDir& dir, std::vector<std::string> names) : dir_(dir), names_(std::move(names)) {
        std::filesystem::create_directories(dir_.path() / "away");
        for (const std::string& name : names_) std::filesystem::rename(dir_.path() / name, dir_.path() / "away" / name);
    }
    ~InputsAway() {
        for (const std::string& name : names_) std::filesystem::rename(dir_.path() / "away" / name, dir_.path() / name);
    }
    InputsAway(const InputsAway&) = delete;
    InputsAway& operator=(const InputsAway&) = delete;

private:
    const TempDir& dir_;
    std::vector<std::string> names_;
};

// `merge_max_rows`: the merge's --max-rows when it is to keep fewer than the shards.
e2e::RunOutputs shard_and_merge(const TempDir& dir, const std::string& a, const std::string& b,
                                const std::vector<std::string>& options, int shards,
                                const std::string& merge_max_rows = "") {
    std::vector<std::string> merge = run_shards(dir, a, b, options, shards);
    if (!merge_max_rows.empty()) {
        const auto at = std::find(merge.begin(), merge.end(), "--max-rows");
        if (at == merge.end())
            merge.insert(merge.end(), {"--max-rows", merge_max_rows});
        else
            *(at + 1) = merge_max_rows;
    }
    const InputsAway away(dir, {a, b});
    return merge_outputs(dir, merge, a, b, shards);
}

// A comparison and its shards' merge under --summary (no report, no exports):
// the status, the counts line, standard error and the summary. The inputs are
// away while the shards are merged.
e2e::RunOutputs summary_outputs(const TempDir& dir, const std::string& a, const std::string& b,
                                const std::vector<std::string>& options, int shards) {
    std::filesystem::remove(dir.path() / "s.json");
    std::vector<std::string> args = {"merge"};
    if (shards == 0) {
        args = {"compare", a, b};
        args.insert(args.end(), options.begin(), options.end());
    } else {
        for (int i = 0; i < shards; ++i) {
            const std::string partial = "p" + std::to_string(i) + ".part";
            std::vector<std::string> shard = {"compare", a, b};
            shard.insert(shard.end(), options.begin(), options.end());
            shard.insert(shard.end(), {"--summary", "--shard", std::to_string(i) + "/" + std::to_string(shards),
                                       "--partial", partial});
            const e2e::RunResult run = e2e::run_quorvex(e2e::RunOptions{shard, dir.path()});
            EXPECT_TRUE(run.status == 0 || run.status == 1) << run.status << run.err;
            args.push_back(partial);
        }
    }
    args.insert(args.end(), {"--summary", "--json", "s.json"});
    std::optional<InputsAway> away;
    if (shards > 0) away.emplace(dir, std::vector<std::string>{a, b});
    const e2e::RunResult r = e2e::run_quorvex(e2e::RunOptions{args, dir.path()});
    e2e::RunOutputs o;
    o.status = r.status;
    o.out = r.out;
    if (shards > 0) {
        EXPECT_TRUE(unname_merge(o.out, std::to_string(shards))) << r.out << r.err;
    }
    o.out = e2e::mask_seconds(o.out);
    o.err = r.err;
    o.summary = e2e::without_file_lines(e2e::without_run_details(dir.read("s.json")), a, b);
    return o;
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

// Each pair of files (from tests/data/parquet) compared whole, then as each count
// of shards merged: the merged outputs must be the whole run's.
struct FilePair {
    std::string a, b;
    std::vector<std::string> options;
};
void expect_shards_merge_as_one_run(const std::vector<FilePair>& pairs, std::initializer_list<int> shard_counts) {
    for (const FilePair& pair : pairs) {
        SCOPED_TRACE(pair.a + " " + pair.b);
        TempDir dir;
        const std::string a = "a" + std::filesystem::path(pair.a).extension().string();
        const std::string b = "b" + std::filesystem::path(pair.b).extension().string();
        dir.write(a, e2e::read_file(e2e::data_path("parquet/" + pair.a)));
        dir.write(b, e2e::read_file(e2e::data_path("parquet/" + pair.b)));
        e2e::RunOutputs whole = e2e::compare_outputs(dir, a, b, pair.options);
        e2e::read_as_turbo(whole.out);
        ASSERT_TRUE(whole.status == 0 || whole.status == 1) << whole.status << whole.err;
        for (const int shards : shard_counts) {
            SCOPED_TRACE(std::to_string(shards) + " shards");
            e2e::expect_same_outputs(shard_and_merge(dir, a, b, pair.options, shards), whole);
        }
    }
}

// Parquet sides are split by the same shard function: pairs of the independent
// writers' files, one with nested columns left out, and a Parquet side beside CSV.
TEST(ShardMergeParquet, ShardsMergedGiveWhatOneRunGives) {
    expect_shards_merge_as_one_run(
        {
            {"pqdiff_duckdb_a_snappy_v1.parquet", "pqdiff_wasm_b_dict_v1.parquet", {"--key", "id", "--max-rows", "2"}},
            {"parquetjs_gzip_v1_optional.parquet", "parquetjs_snappy_v2_required.parquet", {"--key", "i64"}},
            {"duckdb_nested_a.parquet", "duckdb_nested_b.parquet", {"--key", "id", "--compare", "v"}},
            {"pqdiff_a.expected.csv", "pqdiff_wasm_b_dict_v1.parquet", {"--key", "id", "--trim"}},
        },
        {1, 2, 3});
}

// Inputs whose key repeats, as rows of (key, then the further columns): the
// note the merge gives must be the single run's, on standard error, in the
// summary and in the report, though the merge never reads the inputs.
struct RepeatsCase {
    std::string name;
    std::string a, b;  // file names: .csv or .ndjson
    std::vector<std::vector<std::string>> rows_a, rows_b;  // the header first
    std::vector<std::string> options;
    std::string merge_max_rows;  // "": the shards'
    std::string note;            // what A's note says of the further column
};

std::string table_text(const std::string& name, const std::vector<std::vector<std::string>>& rows) {
    std::string out;
    const bool json = name.ends_with(".ndjson");
    for (size_t r = json ? 1 : 0; r < rows.size(); ++r) {
        for (size_t c = 0; c < rows[r].size(); ++c) {
            if (json)
                out += (c == 0 ? "{\"" : ",\"") + rows[0][c] + "\":\"" + rows[r][c] + "\"";
            else
                out += (c == 0 ? "" : ",") + rows[r][c];
        }
        out += json ? "}\n" : "\n";
    }
    return out;
}

// Keys k0.. with rows[i] rows each; columns c1 and c2 count the key's rows, but
// c1 repeats a value under each key of `c1_fails`; c0 is one value everywhere.
std::vector<std::vector<std::string>> repeated_rows(const std::vector<int>& rows,
                                                    const std::vector<std::string>& c1_fails) {
    std::vector<std::vector<std::string>> out = {{"id", "c0", "c1", "c2"}};
    for (size_t k = 0; k < rows.size(); ++k) {
        const std::string key = "k" + std::to_string(k);
        const bool fails = std::find(c1_fails.begin(), c1_fails.end(), key) != c1_fails.end();
        for (int r = 0; r < rows[k]; ++r)
            out.push_back({key, "same", std::to_string(fails && r == 1 ? 0 : r), std::to_string(r)});
    }
    return out;
}

class ShardMergeKeyRepeats : public ::testing::TestWithParam<e2e::TestPart> {};

TEST_P(ShardMergeKeyRepeats, TheMergeNamesTheSingleRunsFurtherColumnWithoutTheInputs) {
    const std::vector<int> evenly(10, 4);
    const std::vector<int> falling = {7, 6, 5, 3, 3, 3, 3, 3, 3, 3};
    auto edited = [](std::vector<std::vector<std::string>> rows) {
        rows[3][3] = "changed";
        rows.pop_back();
        return rows;
    };
    auto c2_as_c1 = [](std::vector<std::vector<std::string>> rows) {
        for (size_t r = 1; r < rows.size(); ++r) rows[r][3] = rows[r][2];
        return rows;
    };
    auto repaired = [](std::vector<std::vector<std::string>> rows) {
        // Key k9's rows under a key that is no UTF-8: shown repaired, it matches no row.
        for (auto& row : rows)
            if (row[0] == "k9") row[0] = "k\xff";
        return rows;
    };
    const std::vector<RepeatsCase> cases = {
        {"a column that holds", "a.csv", "b.csv", repeated_rows(evenly, {}), edited(repeated_rows(evenly, {})),
         {"--key", "id"}, "", "id,c1 identifies every row."},
        {"c1 fails under one key only", "a.csv", "b.csv", repeated_rows(evenly, {"k7"}),
         repeated_rows(evenly, {"k2", "k5"}), {"--key", "id"}, "", "id,c2 identifies every row."},
        {"NDJSON, c1 fails under one key only", "a.ndjson", "b.ndjson", repeated_rows(evenly, {"k3"}),
         edited(repeated_rows(evenly, {})), {"--key", "id"}, "", "id,c2 identifies every row."},
        {"no column holds", "a.csv", "b.ndjson", c2_as_c1(repeated_rows(evenly, {"k0", "k4"})),
         repeated_rows(evenly, {}),
         {"--key", "id", "--compare", "c2"}, "", "No single further column identifies every row."},
        {"c1 fails past the cut section", "a.csv", "b.csv", repeated_rows(falling, {"k8"}),
         edited(repeated_rows(falling, {})), {"--key", "id", "--max-rows", "3"}, "",
         "id,c1 identifies every row of the 3 most repeated keys."},
        {"c1 fails in the cut section", "a.csv", "b.csv", repeated_rows(falling, {"k2", "k8"}),
         repeated_rows(falling, {}), {"--key", "id", "--max-rows", "3"}, "",
         "id,c2 identifies every row of the 3 most repeated keys."},
        {"the merge cuts more than the shards", "a.csv", "b.csv", repeated_rows(falling, {"k2", "k8"}),
         repeated_rows(falling, {}), {"--key", "id", "--max-rows", "6"}, "2",
         "id,c1 identifies every row of the 2 most repeated keys."},
        {"a key shown repaired", "a.csv", "b.csv", repaired(repeated_rows(evenly, {"k9"})),
         repeated_rows(evenly, {}), {"--key", "id", "--max-rows", "20"}, "", "id,c1 identifies every row."},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        if (!GetParam().holds(i)) continue;
        const RepeatsCase& c = cases[i];
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.write(c.a, table_text(c.a, c.rows_a));
        dir.write(c.b, table_text(c.b, c.rows_b));
        std::vector<std::string> single = c.options;
        if (!c.merge_max_rows.empty()) *(std::find(single.begin(), single.end(), "--max-rows") + 1) = c.merge_max_rows;
        const e2e::RunOutputs whole = e2e::compare_outputs(dir, c.a, c.b, single);
        ASSERT_TRUE(whole.status == 0 || whole.status == 1) << whole.status << whole.err;
        EXPECT_NE(whole.err.find("note: A: id repeats: 10 keys"), std::string::npos) << whole.err;
        EXPECT_NE(whole.err.find(c.note), std::string::npos) << whole.err;
        EXPECT_NE(whole.summary.find("\"key_repeats\""), std::string::npos) << whole.summary;
        for (const int shards : {1, 2, 7}) {
            SCOPED_TRACE(std::to_string(shards) + " shards");
            e2e::expect_same_outputs(shard_and_merge(dir, c.a, c.b, c.options, shards, c.merge_max_rows), whole);
        }
        // Under --summary no section lists keys: every row is looked at.
        std::vector<std::string> summary = c.options;
        if (const auto at = std::find(summary.begin(), summary.end(), "--max-rows"); at != summary.end())
            summary.erase(at, at + 2);
        const e2e::RunOutputs whole_summary = summary_outputs(dir, c.a, c.b, summary, 0);
        ASSERT_TRUE(whole_summary.status == 0 || whole_summary.status == 1) << whole_summary.err;
        for (const int shards : {1, 2, 7}) {
            SCOPED_TRACE(std::to_string(shards) + " shards, --summary");
            e2e::expect_same_outputs(summary_outputs(dir, c.a, c.b, summary, shards), whole_summary);
        }
    }
}

QUORVEX_TEST_PARTS(ShardMergeKeyRepeatsCases, ShardMergeKeyRepeats, 8);

// A Parquet side whose key repeats on most rows (a column of few values), its
// section cut or not, beside CSV.
TEST(ShardMergeKeyRepeatsParquet, ParquetSides) {
    expect_shards_merge_as_one_run(
        {
            {"duckdb_snappy_v1.parquet", "duckdb_zstd_v2.parquet", {"--key", "color"}},
            {"duckdb_snappy_v1.parquet", "duckdb_v2.expected.csv", {"--key", "b", "--max-rows", "1"}},
            {"pqdiff_duckdb_a_snappy_v1.parquet",
             "pqdiff_wasm_b_dict_v1.parquet",
             {"--key", "color", "--max-rows", "3"}},
            {"pqdiff_wasm_a_dict_v1.parquet", "pqdiff_b.expected.csv", {"--key", "color,amount", "--trim"}},
        },
        {1, 2, 7});
}

// A comma and a cell of 36 random lowercase letters, for the memory tests' rows.
void append_random_cell(std::mt19937_64& rng, std::string& out) {
    out += ',';
    for (int third = 0; third < 3; ++third)
        for (uint64_t bits = rng(), i = 0; i < 12; ++i, bits /= 26) out += static_cast<char>('a' + bits % 26);
}

// The merge holds the report's rows and one export row of each partial at a time,
// not the export lists: with nearly every one of 100,000 keys changed (some added
// and removed), the merge's peak resident set stays under a third of the export
// files' bytes, which the decoded rows exceed, and its files are the single run's.
// The inputs are moved away before the merge, which reads the partial files only;
// and this process holds little when it starts the merge, whose peak counts what
// it shared of this process until exec.
TEST(ShardMergeMemory, ExportRowsAreReadARowAtATime) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer runtime's own memory outweighs the merge's";
#endif
    constexpr size_t kKeys = 100000;
    TempDir dir;
    {
        std::mt19937_64 rng(20261216);
        auto cells = [&rng](std::string& out) {
            for (int c = 0; c < 8; ++c) append_random_cell(rng, out);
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

// The merge never reads the inputs, even when they are there and the key repeats
// on every row: its peak resident set stays under a quarter of the inputs' bytes,
// while its note is the single run's.
TEST(ShardMergeMemory, RepeatedKeysDoNotReadTheInputs) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer runtime's own memory outweighs the merge's";
#endif
    constexpr size_t kKeys = 100000;
    TempDir dir;
    uint64_t input_bytes = 0;
    {
        std::mt19937_64 rng(20261217);
        std::string a = "id,c1,c2,c3\n";
        for (size_t key = 0; key < kKeys; ++key)
            for (int copy = 0; copy < 2; ++copy) {
                a += std::to_string(key);
                for (int c = 0; c < 3; ++c) append_random_cell(rng, a);
                a += '\n';
            }
        input_bytes = 2 * a.size();
        dir.write("a.csv", a);
        dir.write("b.csv", a);
    }
    const std::vector<std::string> options = {"--key", "id"};
    const e2e::RunOutputs whole = summary_outputs(dir, "a.csv", "b.csv", options, 0);
    ASSERT_EQ(whole.status, 0) << whole.err;
    ASSERT_NE(whole.err.find("id,c1 identifies every row."), std::string::npos) << whole.err;
    std::vector<std::string> merge = {"merge"};
    for (int i = 0; i < 2; ++i) {
        const std::string partial = "p" + std::to_string(i) + ".part";
        std::vector<std::string> shard = {"compare", "a.csv", "b.csv"};
        shard.insert(shard.end(), options.begin(), options.end());
        shard.insert(shard.end(), {"--summary", "--shard", std::to_string(i) + "/2", "--partial", partial});
        ASSERT_EQ(e2e::run_quorvex(e2e::RunOptions{shard, dir.path()}).status, 0);
        merge.push_back(partial);
    }
    merge.insert(merge.end(), {"--summary", "--json", "s.json"});
    malloc_trim(0);
    const e2e::RunResult merged = e2e::run_quorvex(e2e::RunOptions{merge, dir.path()});
    EXPECT_EQ(merged.status, 0);
    EXPECT_EQ(merged.err, whole.err);
    EXPECT_EQ(e2e::without_file_lines(e2e::without_run_details(dir.read("s.json")), "a.csv", "b.csv"), whole.summary);
    EXPECT_GT(input_bytes, uint64_t{40} << 20);
    EXPECT_LT(merged.peak_resident_bytes, input_bytes / 4)
        << "the merge's peak resident set: " << merged.peak_resident_bytes << " bytes; the inputs: " << input_bytes;
}

}  // namespace
