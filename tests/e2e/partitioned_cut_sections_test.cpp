// Sections cut to --max-rows without --export-dir, compared partitioned
// (QUORVEX_PARTS forces 1, 2 and 7 parts): the report keeps the rows of the
// smallest keys, the rows the native engine keeps, byte for byte; where nothing
// is cut, the in-memory turbo run's report. The counts line (but for the engine's
// name), standard error, status and summary are the in-memory run's.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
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

using Env = std::map<std::string, std::optional<std::string>>;

// A comparison's outputs without exports: the report (r.html, its payload as
// plain JSON) and the summary (s.json).
e2e::RunOutputs report_outputs(const TempDir& dir, const std::vector<std::string>& options, const Env& env) {
    std::filesystem::remove(dir.path() / "s.json");
    std::filesystem::remove(dir.path() / "r.html");
    std::vector<std::string> args = {"compare", "a.csv", "b.csv"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"-o", "r.html", "--no-compress", "--json", "s.json"});
    const e2e::RunResult r = e2e::run_quorvex(e2e::RunOptions{args, dir.path(), env});
    e2e::RunOutputs o;
    o.status = r.status;
    o.out = e2e::mask_seconds(r.out);
    o.err = r.err;
    o.summary = e2e::without_file_lines(e2e::without_run_details(dir.read("s.json")), "a.csv", "b.csv");
    o.report = e2e::report_sections(dir.read("r.html"));
    return o;
}

// Whether a report payload holds a section cut to --max-rows.
bool has_cut_section(const std::string& report) { return report.find("\"truncated\":true") != std::string::npos; }

// The two CSV files compared in memory, by the native engine and in 1, 2 and 7
// parts; every partitioned run checked against them.
void expect_parts_keep_smallest_keys(const TempDir& dir, const std::vector<std::string>& options) {
    const e2e::RunOutputs whole = report_outputs(dir, options, {{"QUORVEX_PARTS", std::nullopt}});
    ASSERT_TRUE(whole.status == 0 || whole.status == 1) << whole.status << whole.err;
    ASSERT_NE(whole.report, "no payload");
    std::vector<std::string> native_options = options;
    native_options.insert(native_options.end(), {"--engine", "native"});
    const e2e::RunOutputs native = report_outputs(dir, native_options, {{"QUORVEX_PARTS", std::nullopt}});
    ASSERT_EQ(native.status, whole.status) << native.err;
    const bool cut = has_cut_section(whole.report);
    for (const std::string parts : {"1", "2", "7"}) {
        SCOPED_TRACE(parts + " parts");
        e2e::RunOutputs split = report_outputs(dir, options, {{"QUORVEX_PARTS", parts}});
        EXPECT_TRUE(e2e::unname_parts(split.out, parts)) << split.out;
        EXPECT_EQ(split.status, whole.status);
        EXPECT_EQ(split.out, whole.out);
        EXPECT_EQ(split.err, whole.err);
        EXPECT_EQ(split.summary, whole.summary);
        EXPECT_EQ(split.report, cut ? native.report : whole.report);
    }
}

class PartitionedCutSections : public ::testing::TestWithParam<e2e::TestPart> {};

// Random small CSV pairs (repeated keys, nulls, value rules, composite keys)
// with sections cut to one to three rows.
TEST_P(PartitionedCutSections, KeepTheNativeEnginesRows) {
    std::mt19937_64 rng(20261217);
    const size_t rounds = scaled_cases(24);
    for (size_t round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Scenario sc = make_scenario(rng);
        const bool crlf = rng() % 5 == 0;
        const std::string text_a = write_csv(sc.a, rng, crlf, "A", &sc.notes_a);
        const std::string text_b = write_csv(sc.b, rng, crlf, "B", &sc.notes_b);
        std::vector<std::string> options = {"--key", key_option(sc.key)};
        const auto switches = switch_args(sc.switches);
        options.insert(options.end(), switches.begin(), switches.end());
        options.insert(options.end(), {"--max-rows", std::to_string(1 + rng() % 3)});
        if (rng() % 2) options.insert(options.end(), {"--threads", std::to_string(1 + rng() % 8)});
        if (!GetParam().holds(round)) continue;

        TempDir dir;
        dir.write("a.csv", text_a);
        dir.write("b.csv", text_b);
        expect_parts_keep_smallest_keys(dir, options);
        if (::testing::Test::HasFailure()) {
            ADD_FAILURE() << "A:\n" << text_a << "\nB:\n" << text_b;
            return;
        }
    }
}

QUORVEX_TEST_PARTS(Random, PartitionedCutSections, 6);

// Thousands of keys in no order, every section cut to a few rows: each part's
// changed, added and removed rows are many more than it keeps, read by several
// workers; keys repeated on different numbers of rows cut the duplicate sections.
TEST(PartitionedCutSectionsLarge, KeepTheSmallestKeysOfAll) {
    std::mt19937_64 rng(5);
    std::vector<int> keys(20000);
    for (size_t i = 0; i < keys.size(); ++i) keys[i] = static_cast<int>(i);
    std::shuffle(keys.begin(), keys.end(), rng);
    std::string a = "id,v,w\n", b = "id,v,w\n";
    for (int key : keys) {
        const std::string id = "k" + std::to_string(key);
        const int kind = key % 4;  // 0 unchanged, 1 changed, 2 removed, 3 added
        if (kind != 3) a += id + ",a" + std::to_string(key % 7) + ",w\n";
        if (kind == 0) b += id + ",a" + std::to_string(key % 7) + ",w\n";
        if (kind == 1) b += id + ",b" + std::to_string(key % 5) + ",w\n";
        if (kind == 3) b += id + ",b,w\n";
        // Repeated keys: a few rows each, more of them in A.
        if (key % 97 == 0) {
            for (int r = 0; r < 1 + key % 3; ++r) a += id + ",again,w\n";
            for (int r = 0; r < key % 2; ++r) b += id + ",again,w\n";
        }
    }
    TempDir dir;
    dir.write("a.csv", a);
    dir.write("b.csv", b);
    expect_parts_keep_smallest_keys(dir, {"--key", "id", "--max-rows", "5", "--threads", "4"});
}

// Keys that are not UTF-8 show repaired, alike; cut sections keep them in the
// key order on their bytes.
TEST(PartitionedCutSectionsLarge, KeepRepairedKeysInTheirByteOrder) {
    const std::vector<std::string> keys_a = {"\xff",     "\xef\xbf\xbd", "\xc3",  "\xfe\xff", "z",   "\xc3\xa9",
                                             "\xff\xfe", "\xfe",         "\xc3(", "m",        "\xf5"};
    const std::vector<std::string> keys_b = {"\xfd", "\xff\xff", "\xc0", "\xff",     "\xef\xbf\xbd",
                                             "\xc3", "\xfe\xff", "z",    "\xc3\xa9", "y"};
    std::string a = "id,v\n", b = "id,v\n";
    for (const std::string& key : keys_a) a += key + ",a\n";
    for (const std::string& key : keys_b) b += key + ",b\n";
    TempDir dir;
    dir.write("a.csv", a);
    dir.write("b.csv", b);
    expect_parts_keep_smallest_keys(dir, {"--key", "id", "--max-rows", "2"});
}

}  // namespace
