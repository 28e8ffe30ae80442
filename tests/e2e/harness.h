// Runs the built quorvex binary with arguments, environment and a working folder,
// and captures its standard output, standard error and exit status.
#pragma once

#include <sys/types.h>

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
    uint64_t peak_resident_bytes = 0;  // the process's largest resident set (ru_maxrss)
};

struct RunOptions {
    std::vector<std::string> args;
    std::filesystem::path cwd;                              // default: the current folder
    std::map<std::string, std::optional<std::string>> env;  // a value sets, nullopt removes
    bool clean_env = true;                                  // start from a minimal environment (PATH, HOME, TZ=UTC)
    std::filesystem::path stdout_file;                      // standard output goes here instead of being captured
    std::optional<uint64_t> address_space_limit;            // RLIMIT_AS in bytes (as `ulimit -v`)
    std::optional<uint64_t> file_size_limit;                // RLIMIT_FSIZE in bytes, SIGXFSZ ignored: a full disk
    std::optional<uint64_t> cpu_seconds_limit;              // RLIMIT_CPU: a run that grows out of bounds is killed
    std::optional<uint64_t> open_files_limit;               // RLIMIT_NOFILE (as `ulimit -n`)
    std::filesystem::path cgroup_procs;                     // joins this cgroup (its cgroup.procs) before it starts
};

RunResult run_quorvex(const RunOptions& options);
inline RunResult run_quorvex(std::vector<std::string> args) { return run_quorvex(RunOptions{std::move(args)}); }

// A quorvex process started and not yet waited for, for tests that act on it while
// it runs (a signal, a file changed under it). Its output is captured as by
// run_quorvex; the destructor kills and reaps a process that was not waited for.
class RunningQuorvex {
public:
    explicit RunningQuorvex(const RunOptions& options);
    RunningQuorvex(const RunningQuorvex&) = delete;
    RunningQuorvex& operator=(const RunningQuorvex&) = delete;
    ~RunningQuorvex();

    pid_t pid() const { return pid_; }
    // True while the process has not ended (it may be a zombie waiting to be reaped).
    bool running() const;
    void send_signal(int signal) const;
    RunResult wait();

private:
    pid_t pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    bool waited_ = false;
};

using ::read_file;
using ::TempDir;
std::string usage_text();
std::string data_path(const std::string& name);     // tests/data/...
std::string example_path(const std::string& name);  // examples/...

}  // namespace e2e
