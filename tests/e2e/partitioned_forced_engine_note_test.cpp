// An engine named with --engine for files the planner would split into parts: a
// note on standard error says so before the run, which then goes on in memory
// with that engine. The files are just large enough to be split (64 MiB
// together) and alike but for one row, under a budget of 32 MiB.
#include <gtest/gtest.h>

#include <string>

#include "harness.h"

using e2e::run_quorvex;
using e2e::RunOptions;
using e2e::TempDir;

namespace {

// 8,000 short rows, then 525 rows of 64 KiB (about 34 MB): the planner reads the
// short rows and expects millions of them.
std::string rows_csv(const std::string& first_value) {
    std::string out = "id,v\n0," + first_value + "\n";
    for (int i = 1; i < 8000; ++i) out += std::to_string(i) + ",x\n";
    const std::string value(64u << 10, 'x');
    for (int i = 0; i < 525; ++i) out += "long" + std::to_string(i) + "," + value + "\n";
    return out;
}

TEST(PartitionedForcedEngineNote, SaysTheEngineIsExpectedNotToFit) {
    TempDir dir;
    dir.write("a.csv", rows_csv("x"));
    dir.write("b.csv", rows_csv("y"));
    const auto r = run_quorvex(
        RunOptions{{"compare", "a.csv", "b.csv", "--key", "id", "--summary", "--memory", "64M", "--engine", "turbo"},
                   dir.path(),
                   {{"QUORVEX_PARTS", std::nullopt}}});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err,
              "note: the turbo engine is expected to need about 472,675,296 bytes of memory for these files, more "
              "than the 33,554,432 it may use; without --engine they would be compared in 29 parts\n");
    EXPECT_NE(r.out.find("| turbo "), std::string::npos) << r.out;
}

}  // namespace
