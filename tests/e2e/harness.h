// Runs the built quorvex binary with arguments, environment and a working folder,
// and captures its standard output, standard error and exit status.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace e2e {

struct RunResult {
    std::string out;
    std::string err;
    int status = -1;
};

struct RunOptions {
    std::vector<std::string> args;
    std::filesystem::path cwd;                              // default: the current folder
    std::map<std::string, std::optional<std::string>> env;  // a value sets, nullopt removes
    bool clean_env = true;                                  // start from a minimal environment (PATH, HOME, TZ=UTC)
    std::optional<uint64_t> address_space;                  // bytes of address space the run may use
};

RunResult run_quorvex(const RunOptions& options);
inline RunResult run_quorvex(std::vector<std::string> args) { return run_quorvex(RunOptions{std::move(args)}); }

using ::read_file;
using ::TempDir;
std::string usage_text();
std::string data_path(const std::string& name);     // tests/data/...
std::string example_path(const std::string& name);  // examples/...

}  // namespace e2e
