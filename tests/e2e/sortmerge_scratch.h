// What the end-to-end tests of the scratch folder share: the
// environment of a run whose scratch folder goes into a private folder, and a
// signal sent while a run spills its runs.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "harness.h"

namespace e2e {

using Env = std::map<std::string, std::optional<std::string>>;

// The environment of a run whose scratch folder goes into `tmp` (made here: the
// engine uses TMPDIR as it is), with a batch limit when one is given.
inline Env scratch_env(const std::filesystem::path& tmp, const std::string& batch = "") {
    std::filesystem::create_directories(tmp);
    Env env{{"TMPDIR", tmp.string()}};
    if (!batch.empty()) env["QUORVEX_SORTMERGE_BATCH_BYTES"] = batch;
    return env;
}

// Waits until the first run file of side A appears in a scratch folder in `tmp`
// (false when the run ends first, or after a minute).
inline bool wait_for_first_run(const RunningQuorvex& run, const std::filesystem::path& tmp) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (run.running() && std::chrono::steady_clock::now() < deadline) {
        for (const auto& scratch : names_in(tmp, true))
            if (!names_in(tmp / scratch / "a", true).empty()) return true;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

// Runs the sort-merge engine on a.csv and b.csv in `cwd` (one run file per 2048
// estimated bytes, the scratch folder in `tmp`) and sends `signal` the moment the
// first run file of A appears. True when the signal ended the process (the run
// may finish first); either way no scratch folder is left, and an interrupted
// run prints nothing.
inline bool interrupted_while_spilling(const std::filesystem::path& cwd, const std::filesystem::path& tmp, int signal) {
    RunningQuorvex run(RunOptions{
        {"compare", "a.csv", "b.csv", "-k", "k", "--engine", "sortmerge", "--summary"}, cwd, scratch_env(tmp, "2048")});
    if (wait_for_first_run(run, tmp)) run.send_signal(signal);
    const RunResult r = run.wait();
    EXPECT_EQ(names_in(tmp, true), std::set<std::string>{});
    if (r.status != 128 + signal) return false;
    EXPECT_EQ(r.out, "");
    return true;
}

}  // namespace e2e
