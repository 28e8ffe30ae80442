// What the end-to-end tests of the sort-merge engine's scratch folder share: the
// environment of a run whose scratch folder goes into a private folder, and the
// wait for a run's first spilled run file.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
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

}  // namespace e2e
