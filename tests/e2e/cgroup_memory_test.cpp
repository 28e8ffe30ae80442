// The default compare under a real memory limit: run in a memory cgroup whose
// limit leaves too little for the in-memory join of the pair, the planner reads
// the limit, splits the inputs into parts, and the run ends as an unlimited run
// of the same pair does, without a process killed for want of memory. Skipped
// where no memory cgroup can be made (not root, no memory controller) and in the
// sanitizer builds.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine_outputs.h"
#include "harness.h"
#include "memory_cgroup.h"
#include "partitioned_runs.h"

namespace {

// The cgroup's limit; the budget is half of it. The pair below is over the size
// that is always compared in memory (64 MB together) and its rows need more
// than the budget in one join.
constexpr uint64_t kLimit = 32ull << 20;
constexpr int kRows = 360000;

// About 100 bytes a row; B has every 1000th row changed and the first 10 rows
// of A left out.
std::string table(bool b) {
    std::string text = "id,name,amount,note\n";
    text.reserve(static_cast<size_t>(kRows) * 104);
    for (int i = b ? 10 : 0; i < kRows; ++i) {
        const bool changed = b && i % 1000 == 7;
        text += "K" + std::to_string(1000000 + i) + ",Zoë Dvořák " + std::to_string(i % 97) + "," +
                std::to_string(i % 1000) + "." + (changed ? "99" : "25") +
                ",\"said \"\"hi\"\", then a note of some length to widen the row " + std::to_string(i) + "\"\n";
    }
    return text;
}

TEST(CgroupMemory, DefaultCompareSplitsIntoPartsWithinTheLimit) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer runtime's own memory does not fit in a limit this small";
#endif
    std::string why_not;
    auto group = MemoryCgroup::make(kLimit, why_not);
    if (!group) GTEST_SKIP() << "no memory cgroup: " << why_not;

    e2e::TempDir dir;
    dir.write("a.csv", table(false));
    dir.write("b.csv", table(true));
    const std::vector<std::string> options = {"--key", "id"};
    // The unlimited run, told the machine's memory as a budget that fits.
    const e2e::RunOutputs whole = e2e::compare_outputs(dir, "a.csv", "b.csv", options, {{"QUORVEX_MEMORY", "4G"}});
    ASSERT_EQ(whole.status, 1) << whole.err;

    e2e::RunOutputs limited =
        e2e::compare_outputs(dir, "a.csv", "b.csv", options, {{"QUORVEX_MEMORY", std::nullopt}}, group->procs_file());
    EXPECT_EQ(group->oom_kills(), 0u);
    EXPECT_TRUE(e2e::unname_parts(limited.out, "[0-9]+")) << limited.out << limited.err;
    e2e::expect_same_outputs(limited, whole);

    const std::filesystem::path path = group->path();
    EXPECT_TRUE(group->remove());
    EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
