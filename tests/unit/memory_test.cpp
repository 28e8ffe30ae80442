/*
 * Tests the memory planner, which turns size texts and /proc/meminfo fields into bytes. It picks a
 * memory budget from an explicit request, the QUORVEX_MEMORY variable, meminfo, and cgroup v1 or
 * v2 limits. The system files are read from a fake proc and sys tree in a temporary directory.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "cli/memory_planner.h"
#include "temp_dir.h"

using namespace quorvex;

namespace {

TEST(Memory, SizeTexts) {
    // Suffixes are case-insensitive, may end in B or iB and are binary multiples. A leading plus
    // sign and surrounding spaces are accepted, and a bare number is bytes.
    const std::vector<std::pair<std::string, uint64_t>> good = {
        {"512M", 536870912}, {"512m", 536870912}, {"512MB", 536870912}, {"512 MiB", 536870912},  {"+512mib", 536870912},
        {"8G", 8589934592},  {"100", 100},        {"64kb", 65536},      {" 1t ", 1099511627776}, {"7b", 7}};
    for (const auto& [text, bytes] : good) EXPECT_EQ(parse_memory_size(text), bytes) << text;
    // Refused: fractions, unknown suffixes, a suffix alone, zero, empty text, negatives and
    // anything past 64 bits. 20000000T is about 2.2e19 bytes, and 18446744073709551616 is exactly
    // 2^64.
    for (std::string bad : {"1.5G", "8X", "G", "0", "0G", "", "-1G", "+", "20000000T", "18446744073709551616"})
        EXPECT_FALSE(parse_memory_size(bad)) << bad;
}

TEST(Memory, MeminfoFields) {
    // The first MemTotal line wins, so the later "1 kB" is ignored. Values are kB times 1024, and
    // a non-numeric value gives nullopt.
    std::string text = "MemTotal:       16000000 kB\nMemFree: 100 kB\nMemAvailable: x kB\nMemTotal: 1 kB\n";
    EXPECT_EQ(read_meminfo_field_bytes(text, "MemTotal:"), 16000000ull * 1024);
    EXPECT_EQ(read_meminfo_field_bytes(text, "MemAvailable:"), std::nullopt);
    EXPECT_EQ(read_meminfo_field_bytes(text, "MemFree:"), 102400u);
    EXPECT_EQ(read_meminfo_field_bytes(text, "Swap:"), std::nullopt);
}

// A fake /proc and /sys tree.
class FakeSystem : public testing::Test {
protected:
    // SetUp points both roots into the temporary tree. It also clears QUORVEX_MEMORY so a setting
    // from the test's environment cannot change the budgets.
    void SetUp() override {
        roots_.proc = (root_ / "proc").string();
        roots_.sys = (root_ / "sys").string();
        unsetenv("QUORVEX_MEMORY");
    }
    void write(const std::string& rel, const std::string& text) { dir_.write(rel, text); }
    TempDir dir_;
    // A reference to dir_'s path. It is valid only because dir_ is declared, and so constructed,
    // before it.
    const std::filesystem::path& root_ = dir_.path();
    SystemRoots roots_;
};

TEST_F(FakeSystem, BudgetRules) {
    // With no meminfo the budget falls back to 8 GiB.
    EXPECT_EQ(plan_memory_budget(std::nullopt, roots_), 8589934592u);  // no meminfo
    write("proc/meminfo", "MemTotal: 16000000 kB\nMemAvailable: 4000000 kB\n");
    // The budget is half of MemAvailable: 4000000 kB is 4096000000 bytes, so 2048000000.
    EXPECT_EQ(plan_memory_budget(std::nullopt, roots_), 2048000000u);
    // An explicit 8 GiB request is halved to 4294967296, even though that is more than half of
    // what meminfo reports as available.
    EXPECT_EQ(plan_memory_budget(8589934592u, roots_), 4294967296u);
    setenv("QUORVEX_MEMORY", "2g", 1);
    // The environment value is used like an explicit request: 2g halves to 1073741824.
    EXPECT_EQ(plan_memory_budget(std::nullopt, roots_), 1073741824u);
    setenv("QUORVEX_MEMORY", "plenty", 1);
    // A value that does not parse is ignored, and the budget goes back to half of MemAvailable.
    EXPECT_EQ(plan_memory_budget(std::nullopt, roots_), 2048000000u);
    unsetenv("QUORVEX_MEMORY");
    write("proc/meminfo", "MemTotal: 16000000 kB\nMemFree: 1000000 kB\n");
    // Without MemAvailable, MemFree is used instead: 1000000 kB is 1024000000 bytes, halved to
    // 512000000.
    EXPECT_EQ(plan_memory_budget(std::nullopt, roots_), 512000000u);
}

TEST_F(FakeSystem, UnifiedCgroupLimit) {
    write("proc/meminfo", "MemTotal: 16000000 kB\nMemAvailable: 8000000 kB\n");
    // A cgroup v2 line has the form "0::path". The limit files are looked up at the cgroup root
    // and along each directory of that path.
    write("proc/self/cgroup", "0::/box/job\n");
    write("sys/fs/cgroup/memory.max", "max\n");
    write("sys/fs/cgroup/box/memory.max", "max\n");
    write("sys/fs/cgroup/box/job/memory.max", "1073741824\n");
    // The lowest limit on the path, 1 GiB at box/job, is halved. detect_system_memory reports the
    // limit itself as its first member.
    EXPECT_EQ(plan_memory_budget(std::nullopt, roots_), 536870912u);
    auto mem = detect_system_memory(roots_);
    EXPECT_EQ(mem->first, 1073741824u);
    write("sys/fs/cgroup/box/job/memory.max", "max\n");
    // With "max" everywhere there is no limit, so the budget is half of 8000000 kB, 4096000000.
    EXPECT_EQ(plan_memory_budget(std::nullopt, roots_), 4096000000u);
    // memory.high, where the kernel starts throttling the group, caps it too.
    write("sys/fs/cgroup/box/memory.high", "805306368\n");
    write("sys/fs/cgroup/box/job/memory.high", "max\n");
    // The ancestor's memory.high of 805306368 is below any memory.max, so it sets the limit and
    // the budget is half of it.
    EXPECT_EQ(plan_memory_budget(std::nullopt, roots_), 402653184u);
    EXPECT_EQ(detect_system_memory(roots_)->first, 805306368u);
}

TEST_F(FakeSystem, PerControllerCgroupLimit) {
    write("proc/meminfo", "MemTotal: 16000000 kB\nMemAvailable: 8000000 kB\n");
    // cgroup v1 lines have the form "id:controllers:path". Only the line whose controller list
    // includes memory gives the path, a trailing CR is dropped and a line without colons is
    // skipped.
    write("proc/self/cgroup", "12:cpu,cpuacct:/x\n11:blkio,memory:/docker/abc\r\nbroken line\n");
    write("sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n");  // the kernel's "no limit"
    write("sys/fs/cgroup/memory/docker/abc/memory.limit_in_bytes", "2147483648\n");
    // The root's huge value counts as no limit, so the 2 GiB at docker/abc applies and halves to
    // 1073741824.
    EXPECT_EQ(plan_memory_budget(std::nullopt, roots_), 1073741824u);
    write("sys/fs/cgroup/memory/docker/memory.limit_in_bytes", "1073741824\n");
    // An ancestor directory's lower limit wins over the deeper one: 1 GiB at docker halves to
    // 536870912.
    EXPECT_EQ(plan_memory_budget(std::nullopt, roots_), 536870912u);
}

}  // namespace
