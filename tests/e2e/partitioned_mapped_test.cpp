// A comparison whose columns are mapped (--map A=B) split into parts: B is split
// by B's names of the key, and every part is compared with the same mapping, so
// the partitioned run gives what the in-memory run gives: status, counts line
// (but for the engine's name), standard error, summary, report sections and
// export files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_outputs.h"
#include "harness.h"
#include "partitioned_runs.h"

using e2e::TempDir;

namespace {

struct MappedCase {
    const char* name;
    std::string a, b;  // file names: .csv or .ndjson
    std::vector<std::string> options;
};

// 60 keys on each side, 40 of them shared (a third of those changed), the key
// and value columns named `id`/`region`/`v` in A and `ident`/`area`/`val` in B.
std::string side_text(bool b_side, bool ndjson) {
    const std::string id = b_side ? "ident" : "id", region = b_side ? "area" : "region", v = b_side ? "val" : "v";
    std::string out = ndjson ? "" : id + "," + region + "," + v + "\n";
    for (int i = b_side ? 20 : 0; i < (b_side ? 80 : 60); ++i) {
        const std::string key = "K" + std::to_string(i * 7 % 100), area = i % 2 ? "North" : "south";
        const std::string value = (b_side && i % 3 == 0) ? "new" + std::to_string(i) : "old" + std::to_string(i);
        const std::string shown_area = b_side && i % 4 == 0 ? " " + area : area;
        if (ndjson)
            out += "{\"" + id + "\":\"" + key + "\",\"" + region + "\":\"" + shown_area + "\",\"" + v + "\":\"" +
                   value + "\"}\n";
        else
            out += key + "," + shown_area + "," + value + "\n";
    }
    return out;
}

class PartitionedMapped : public ::testing::TestWithParam<MappedCase> {};

TEST_P(PartitionedMapped, PartsGiveWhatOneRunGives) {
    const MappedCase& c = GetParam();
    TempDir dir;
    dir.write(c.a, side_text(false, c.a.ends_with(".ndjson")));
    dir.write(c.b, side_text(true, c.b.ends_with(".ndjson")));
    const e2e::RunOutputs whole = e2e::compare_outputs(dir, c.a, c.b, c.options, {{"QUORVEX_PARTS", std::nullopt}});
    ASSERT_EQ(whole.status, 1) << whole.err;
    for (const std::string parts : {"2", "7"}) {
        SCOPED_TRACE(parts + " parts");
        e2e::RunOutputs split = e2e::compare_outputs(dir, c.a, c.b, c.options, {{"QUORVEX_PARTS", parts}});
        EXPECT_TRUE(e2e::unname_parts(split.out, parts)) << split.out;
        e2e::expect_same_outputs(split, whole);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PartitionedMapped,
    ::testing::Values(
        MappedCase{"key_and_value", "a.csv", "b.csv", {"--key", "id", "--map", "id=ident,region=area,v=val"}},
        MappedCase{"composite_key_trimmed_ignoring_case",
                   "a.csv",
                   "b.csv",
                   {"--key", "id,region", "--map", "id=ident,region=area,v=val", "--trim", "--ignore-case"}},
        MappedCase{"ndjson_b", "a.csv", "b.ndjson", {"--key", "id", "--map", "id=ident,v=val"}},
        MappedCase{"ndjson_a", "a.ndjson", "b.csv", {"--key", "id,region", "--map", "id=ident,region=area", "--trim"}}),
    [](const ::testing::TestParamInfo<MappedCase>& info) { return std::string(info.param.name); });

}  // namespace
