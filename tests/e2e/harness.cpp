/*
 * Starts the quorvex binary as a child process with fork and execve, sending its standard output
 * and error into pipes and giving it an environment built from the test's own or a minimal base
 * plus per-run overrides. Resource limits and a cgroup move are applied in the child before exec.
 * RunningQuorvex owns the child: wait drains both pipes until they close, then reaps the child
 * with wait4 for its status and peak memory, and the destructor kills and reaps a child nobody
 * waited for. run_quorvex is construct-then-wait.
 */
#include "harness.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace e2e {

RunningQuorvex::RunningQuorvex(const RunOptions& options) {
    int out_pipe[2], err_pipe[2];
    // O_CLOEXEC closes the original pipe ends at exec, while the dup2 copies on 1 and 2 stay open,
    // so the parent's reads hit end-of-file once the child exits.
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");

    std::map<std::string, std::string> env;
    // Copies the test process's environment, splitting each entry at its first '='.
    if (!options.clean_env) {
        for (char** e = environ; *e; ++e) {
            std::string kv = *e;
            size_t eq = kv.find('=');
            if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
        }
    } else {
        env["PATH"] = "/usr/bin:/bin";
        env["TZ"] = "UTC";
        if (const char* home = std::getenv("HOME")) env["HOME"] = home;
        // The CTest entry that reruns tests with the one-pass join forced sets it
        // for the test process; it reaches the binary even in a clean environment.
        if (const char* fused = std::getenv("QUORVEX_FUSED_JOIN")) env["QUORVEX_FUSED_JOIN"] = fused;
    }
    // Overrides go last, so they win over either base; nullopt erases even a base entry such as
    // PATH.
    for (const auto& [k, v] : options.env) {
        if (v)
            env[k] = *v;
        else
            env.erase(k);
    }
    // env_strings must outlive envp, which points into their buffers; everything is built before
    // fork so the child never allocates.
    std::vector<std::string> env_strings;
    for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);

    // argv[0] is the binary path and is also the path handed to execve.
    std::vector<std::string> argv_strings = {QUORVEX_BINARY};
    argv_strings.insert(argv_strings.end(), options.args.begin(), options.args.end());
    std::vector<char*> argv;
    for (auto& s : argv_strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    // Converted before fork because path::string() allocates; the child only uses c_str().
    const std::string stdout_file = options.stdout_file.string();
    const std::string cgroup_procs = options.cgroup_procs.string();

    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // Only async-signal-safe calls between fork and exec.
        int out = out_pipe[1];
        // With stdout_file set, the pipe's write end is never placed on 1 and closes at exec, so
        // r.out comes back empty.
        if (!stdout_file.empty()) out = open(stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (out < 0) _exit(127);
        dup2(out, 1);
        dup2(err_pipe[1], 2);
        // Standard input reads /dev/null so the binary never waits on the test's terminal; if that
        // open fails, the parent's stdin is kept.
        int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0) dup2(devnull, 0);
        // Every setup failure in the child exits with 127, the same status as a failed exec.
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(127);
        if (options.address_space_limit) {
            rlimit limit{*options.address_space_limit, *options.address_space_limit};
            if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(127);
        }
        if (options.file_size_limit) {
            signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG, as on a full disk
            rlimit limit{*options.file_size_limit, *options.file_size_limit};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
        }
        if (options.cpu_seconds_limit) {
            rlimit limit{*options.cpu_seconds_limit, *options.cpu_seconds_limit};
            if (setrlimit(RLIMIT_CPU, &limit) != 0) _exit(127);
        }
        if (options.open_files_limit) {
            rlimit limit{*options.open_files_limit, *options.open_files_limit};
            if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(127);
        }
        if (!cgroup_procs.empty()) {
            char digits[24];
            size_t at = sizeof digits;
            // Writes the pid in decimal from the buffer's end without allocating; the at == sizeof
            // digits test forces at least one digit. For pid 4031 it stores '1','3','0','4'
            // backwards, leaving "4031" at digits + at, size 4.
            for (pid_t pid = getpid(); pid > 0 || at == sizeof digits; pid /= 10)
                digits[--at] = static_cast<char>('0' + pid % 10);
            int procs = open(cgroup_procs.c_str(), O_WRONLY);
            if (procs < 0) _exit(127);
            const ssize_t size = static_cast<ssize_t>(sizeof digits - at);
            // A short write counts as failure too.
            if (write(procs, digits + at, static_cast<size_t>(size)) != size) _exit(127);
            close(procs);
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    // The parent closes its write ends; otherwise the pipes would never report end-of-file and
    // wait would block forever.
    close(out_pipe[1]);
    close(err_pipe[1]);
    out_fd_ = out_pipe[0];
    err_fd_ = err_pipe[0];
}

RunningQuorvex::~RunningQuorvex() {
    if (!waited_) {
        ::kill(pid_, SIGKILL);
        wait();
    }
}

bool RunningQuorvex::running() const {
    siginfo_t info{};
    // WNOHANG returns at once with si_pid 0 while the child runs; WNOWAIT leaves an ended child
    // reapable so wait still gets its status. A waitid error reads as not running.
    if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
    return info.si_pid == 0;
}

void RunningQuorvex::send_signal(int signal) const { ::kill(pid_, signal); }

RunResult RunningQuorvex::wait() {
    RunResult result;
    // Both pipes are polled together so a child that fills one pipe while the test reads the other
    // cannot deadlock.
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_count = 2;
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // POLLHUP and POLLERR are included so a closed pipe is read once more; a read of zero
            // or an error then retires that descriptor.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[65536];
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    int wstatus = 0;
    struct rusage usage {};
    // Runs only after both pipes are closed, then blocks until the child has exited.
    wait4(pid_, &wstatus, 0, &usage);
    waited_ = true;
    // Linux reports ru_maxrss in kilobytes, hence the factor of 1024.
    result.peak_resident_bytes = static_cast<uint64_t>(usage.ru_maxrss) * 1024;
    // A death by signal maps to 128 plus the signal, as a shell reports it: SIGKILL (9) gives 137.
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return result;
}

// The temporary is marked waited, so its destructor sends no kill.
RunResult run_quorvex(const RunOptions& options) { return RunningQuorvex(options).wait(); }

std::string usage_text() { return read_file(data_path("usage.txt")); }
std::string data_path(const std::string& name) { return std::string(QUORVEX_TEST_DATA) + "/" + name; }
std::string example_path(const std::string& name) { return std::string(QUORVEX_EXAMPLES) + "/" + name; }

}  // namespace e2e
