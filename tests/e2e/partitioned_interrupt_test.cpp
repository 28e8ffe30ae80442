// Ctrl-C or SIGTERM while a partitioned comparison splits its inputs or compares
// its parts: the scratch folder and every part file go with the process, which
// ends by that signal and prints nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "harness.h"
#include "sortmerge_scratch.h"

namespace fs = std::filesystem;
using e2e::RunningQuorvex;
using e2e::RunOptions;
using e2e::TempDir;

namespace {

constexpr int kParts = 7;

std::string keyed_rows(int rows, const std::string& value) {
    std::string out = "id,v\n";
    for (int i = 0; i < rows; ++i) out += "k" + std::to_string(i) + "," + value + std::to_string(i % 97) + "\n";
    return out;
}

// The part files of side `side` in the scratch folders under `tmp`.
std::set<std::string> part_files(const fs::path& tmp, const char* side) {
    std::set<std::string> files;
    for (const auto& scratch : names_in(tmp, true))
        for (const auto& name : names_in(tmp / scratch / side, true)) files.insert(scratch + "/" + name);
    return files;
}

// When the split has begun: A's first part file is there.
bool splitting(const fs::path& tmp) { return !part_files(tmp, "a").empty(); }

// When the parts are being compared: the first pair's file of A is gone (a
// compared pair's files are removed), the others are there.
bool comparing_parts(const fs::path& tmp) {
    const auto files = part_files(tmp, "a");
    return files.size() > 1 && files.size() < static_cast<size_t>(kParts);
}

// Waits for `moment` while the run goes on (false when the run ends first, or
// after a minute as a safety net).
bool wait_for(const RunningQuorvex& run, const std::function<bool()>& moment) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (run.running() && std::chrono::steady_clock::now() < deadline) {
        if (moment()) return true;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

struct Moment {
    const char* name;
    bool (*reached)(const fs::path& tmp);
};

class PartitionedInterrupt : public ::testing::TestWithParam<Moment> {};

TEST_P(PartitionedInterrupt, LeavesNoScratch) {
    TempDir dir;
    dir.write("a.csv", keyed_rows(150000, "x"));
    dir.write("b.csv", keyed_rows(150000, "y"));
    const fs::path tmp = dir.path() / "tmp";
    int interrupted = 0;
    for (int signal : {SIGINT, SIGTERM, SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        e2e::Env env = e2e::scratch_env(tmp);
        env["QUORVEX_PARTS"] = std::to_string(kParts);
        RunningQuorvex run(
            RunOptions{{"compare", "a.csv", "b.csv", "-k", "id", "--summary", "--threads", "2"}, dir.path(), env});
        if (wait_for(run, [&] { return GetParam().reached(tmp); })) run.send_signal(signal);
        const e2e::RunResult r = run.wait();
        EXPECT_EQ(names_in(tmp, true), std::set<std::string>{});
        if (r.status != 128 + signal) {
            EXPECT_EQ(r.status, 1) << r.err;  // finished before the signal
            continue;
        }
        EXPECT_EQ(r.out, "");
        ++interrupted;
    }
    EXPECT_GT(interrupted, 0);
}

INSTANTIATE_TEST_SUITE_P(Moments, PartitionedInterrupt,
                         ::testing::Values(Moment{"while_splitting", splitting},
                                           Moment{"while_comparing_parts", comparing_parts}),
                         [](const ::testing::TestParamInfo<Moment>& info) { return std::string(info.param.name); });

}  // namespace
