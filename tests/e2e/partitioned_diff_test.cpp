// Random pairs compared in memory and partitioned (QUORVEX_PARTS forces 1, 2 and
// 7 parts): the same status, counts line (but for the engine's name, which tells
// the parts), standard error (what reading met, on the inputs' own lines),
// summary, report sections and export files, byte for byte. The pairs are CSV and
// NDJSON, with repeated keys, nulls, value rules and cut sections.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine_outputs.h"
#include "harness.h"
#include "partitioned_runs.h"
#include "random_tables.h"
#include "test_parts.h"

using e2e::TempDir;
using namespace e2e::random_tables;

namespace {

class PartitionedDiff : public ::testing::TestWithParam<e2e::TestPart> {};

TEST_P(PartitionedDiff, PartsGiveWhatOneRunGives) {
    std::mt19937_64 rng(20261216);
    for (int round = 0; round < 32; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Scenario sc = make_scenario(rng);
        const TextPair pair = write_text_pair(sc, rng);
        const std::string &name_a = pair.name_a, &name_b = pair.name_b, &text_a = pair.text_a, &text_b = pair.text_b;
        const std::vector<std::string>& options = pair.options;
        if (!GetParam().holds(static_cast<size_t>(round))) continue;

        TempDir dir;
        dir.write(name_a, text_a);
        dir.write(name_b, text_b);
        const e2e::RunOutputs whole =
            e2e::compare_outputs(dir, name_a, name_b, options, {{"QUORVEX_PARTS", std::nullopt}});
        ASSERT_TRUE(whole.status == 0 || whole.status == 1) << whole.status << whole.err;
        ASSERT_NE(whole.report, "no payload");
        for (const std::string parts : {"1", "2", "7"}) {
            SCOPED_TRACE(parts + " parts");
            e2e::RunOutputs split = e2e::compare_outputs(dir, name_a, name_b, options, {{"QUORVEX_PARTS", parts}});
            EXPECT_TRUE(e2e::unname_parts(split.out, parts)) << split.out;
            e2e::expect_same_outputs(split, whole);
        }
        if (::testing::Test::HasFailure()) {
            ADD_FAILURE() << "A:\n" << text_a << "\nB:\n" << text_b;
            return;
        }
    }
}

QUORVEX_TEST_PARTS(PartitionedDifferential, PartitionedDiff, 4);

}  // namespace
