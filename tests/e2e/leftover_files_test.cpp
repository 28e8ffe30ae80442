// No way out leaves a temporary file or a scratch folder behind: a file size
// limit (with SIGXFSZ at its default, as `ulimit -f` leaves it), a signal that
// ends the process, a small limit of open files; and TMPDIR is used as it is,
// never made.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "harness.h"
#include "sortmerge_scratch.h"

using e2e::run_quorvex;
using e2e::RunOptions;
using e2e::scratch_env;
using e2e::TempDir;
namespace fs = std::filesystem;

namespace {

// Sets a soft resource limit of this process (and so of the runs it starts) for
// as long as it lives. The harness's own file size limit ignores SIGXFSZ; this
// one leaves it at its default, as the shell's `ulimit -f` does.
class SoftLimit {
public:
    SoftLimit(int resource, rlim_t value) : resource_(resource) {
        ::getrlimit(resource_, &saved_);
        rlimit limit = saved_;
        limit.rlim_cur = value;
        ::setrlimit(resource_, &limit);
    }
    SoftLimit(const SoftLimit&) = delete;
    SoftLimit& operator=(const SoftLimit&) = delete;
    ~SoftLimit() { ::setrlimit(resource_, &saved_); }

private:
    int resource_;
    rlimit saved_{};
};

// A pair of files with `rows` rows each, every one of them changed.
void write_changed_pair(const TempDir& dir, int rows) {
    std::string a = "k,v\n", b = "k,v\n";
    for (int i = 0; i < rows; ++i) {
        a += std::to_string(i) + ",a value on side a\n";
        b += std::to_string(i) + ",a value on side b\n";
    }
    dir.write("a.csv", a);
    dir.write("b.csv", b);
}

// The names of a folder that are temporaries: hidden, or ending in ".tmp".
std::set<std::string> temporaries_in(const fs::path& folder) {
    std::set<std::string> out;
    for (const auto& name : names_in(folder, true))
        if (name.starts_with(".") || name.ends_with(".tmp")) out.insert(name);
    return out;
}

// A write past the file size limit is a worded error, and every temporary goes.
TEST(LeftoverFiles, FileSizeLimitLeavesNoTemporaries) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::string batch;      // the sort-merge engine's batch, when it runs
        rlim_t limit;           // bytes
        std::string err_regex;  // the whole of standard error
    };
    const std::string run_file =
        "cannot write the sort-merge engine's run file .*/tmp/quorvex-sortmerge-[0-9]+-[0-9]+/"
        "a/run-0\\.bin: File too large";
    const std::vector<Case> cases = {
        // changed.csv is larger than the limit
        {"turbo engine, exports",
         {"--export-dir", "e", "-o", "r.html"},
         "",
         16 * 1024,
         "error: .*File too large\n"},
        {"sort-merge engine, exports",
         {"--engine", "sortmerge", "--export-dir", "e", "-o", "r.html"},
         "",
         16 * 1024,
         "error: .*File too large\n"},
        // a run file is larger than the limit
        {"sort-merge engine, summary",
         {"--engine", "sortmerge", "--summary"},
         "200000",
         2048,
         "error: .*" + run_file + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_changed_pair(dir, 2000);
        std::vector<std::string> args = {"compare", "a.csv", "b.csv", "-k", "k"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        RunOptions options{args, dir.path(), scratch_env(dir.path() / "tmp", c.batch)};
        e2e::RunResult r;
        {
            SoftLimit limit(RLIMIT_FSIZE, c.limit);
            r = run_quorvex(options);
        }
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(std::regex_match(r.err, std::regex(c.err_regex))) << r.err;
        EXPECT_EQ(temporaries_in(dir.path() / "e"), std::set<std::string>{});
        EXPECT_EQ(temporaries_in(dir.path()), std::set<std::string>{});
        EXPECT_EQ(names_in(dir.path() / "tmp"), std::set<std::string>{});
    }
}

// Every signal that ends the process while the sort-merge engine spills its runs
// removes the scratch folder, and the process ends by that signal.
TEST(LeftoverFiles, SignalsDuringSpillingLeaveNoScratch) {
    TempDir dir;
    write_changed_pair(dir, 60000);
    const fs::path tmp = dir.path() / "tmp";
    SoftLimit no_core_files(RLIMIT_CORE, 0);
    for (int signal : {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE, SIGXCPU, SIGTERM}) {
        SCOPED_TRACE(signal);
        bool interrupted = false;
        for (int attempt = 0; attempt < 3 && !interrupted; ++attempt)
            interrupted = e2e::interrupted_while_spilling(dir.path(), tmp, signal);
        EXPECT_TRUE(interrupted);
    }
}

// The smallest limit of open files that leaves a run started now `spare` free
// descriptors: the standard three and those it inherits (what runs the tests may
// leave some open) take the lowest numbers below it.
uint64_t open_files_limit_leaving(uint64_t spare) {
    uint64_t taken = 3;
    for (int fd = 3;; ++fd) {
        if (static_cast<uint64_t>(fd) - taken == spare) return static_cast<uint64_t>(fd);
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0 && (flags & FD_CLOEXEC) == 0) ++taken;
    }
}

// Too few open files for the sort-merge engine: a worded error, and no scratch
// left (with one spare descriptor its removal has none to list a side folder with).
TEST(LeftoverFiles, FewOpenFilesLeaveNoScratch) {
    TempDir dir;
    write_changed_pair(dir, 3000);
    // One spare descriptor fails at the side folder, two at the input, more at run
    // files. (Under AddressSanitizer, whose runtime takes some, fewer than four
    // fail before the engine starts.)
#if defined(__SANITIZE_ADDRESS__)
    const std::vector<uint64_t> spares = {4, 5, 6};
#else
    const std::vector<uint64_t> spares = {1, 2, 3, 4, 5, 6};
#endif
    for (uint64_t spare : spares) {
        SCOPED_TRACE(spare);
        const uint64_t files = open_files_limit_leaving(spare);
        RunOptions options{{"compare", "a.csv", "b.csv", "-k", "k", "--engine", "sortmerge", "--summary"},
                           dir.path(),
                           scratch_env(dir.path() / "tmp", "2048")};
        options.open_files_limit = files;
        auto r = run_quorvex(options);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(r.err.starts_with("error: cannot ")) << r.err;
        EXPECT_NE(r.err.find("Too many open files"), std::string::npos) << r.err;
        EXPECT_EQ(names_in(dir.path() / "tmp"), std::set<std::string>{});
    }
}

// TMPDIR is used as it is: one that is missing, or a file, is an error that
// names it in the user's terms (not as a failure of the engine) and says what to
// do, and nothing is made.
TEST(LeftoverFiles, TmpdirIsNeverMade) {
    struct Case {
        const char* name;
        std::string tmpdir;  // under the test's folder
        std::vector<std::string> options;
        std::string system_text;
    };
    const std::vector<Case> cases = {
        {"a missing chain, summary", "missing/chain", {"--summary"}, "No such file or directory"},
        {"a missing chain, report", "missing/chain", {"-o", "r.html"}, "No such file or directory"},
        {"a file", "a.csv", {"--summary"}, "Not a directory"},
        {"under a file", "a.csv/sub", {"--summary"}, "Not a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_changed_pair(dir, 3);
        std::vector<std::string> args = {"compare", "a.csv", "b.csv", "-k", "k", "--engine", "sortmerge"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const std::string tmpdir = (dir.path() / c.tmpdir).string();
        auto r = run_quorvex(RunOptions{args, dir.path(), {{"TMPDIR", tmpdir}}});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "error: cannot create the scratch folder in TMPDIR=" + tmpdir + ": " +
                             c.system_text + "; set TMPDIR to a folder that exists, or unset it to use /tmp\n");
        EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"a.csv", "b.csv"}));
    }
}

}  // namespace
