// The paths removed when a signal ends the process: which signals clean up, the
// file size signal, and the removal by name when no descriptor is left to list a
// folder with.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "base/interrupt_cleanup.h"
#include "descriptors.h"
#include "temp_dir.h"

using namespace quorvex;
namespace fs = std::filesystem;

namespace {

// No core file from a signal whose default action dumps one.
void no_core_files() {
    rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
}

// Every signal that ends the process by default and can be caught removes the
// registered paths, and the process still ends by that signal.
TEST(InterruptCleanup, EverySignalThatEndsTheProcessCleansUp) {
    const int signals[] = {SIGQUIT, SIGUSR1, SIGUSR2,   SIGALRM, SIGPIPE,  SIGVTALRM, SIGPROF,
                           SIGXCPU, SIGIO,   SIGSTKFLT, SIGPWR,  SIGRTMIN, SIGRTMAX};
    for (int signal : signals) {
        SCOPED_TRACE(signal);
        TempDir dir;
        const std::string file = dir.write("part.tmp", "x");
        dir.write("scratch/a/run-0.bin", "0");
        EXPECT_EXIT(
            {
                no_core_files();
                InterruptCleanup a;
                InterruptCleanup b;
                a.register_path(file, CleanupKind::File);
                b.register_path((dir.path() / "scratch").string(), CleanupKind::Folder);
                std::raise(signal);
                std::_Exit(0);
            },
            testing::KilledBySignal(signal), "");
        EXPECT_TRUE(names_in(dir.path()).empty());
    }
}

// The signals of a fault in the program are left to their default action.
TEST(InterruptCleanup, FaultSignalsAreLeftAlone) {
    TempDir dir;
    const std::string file = dir.write("part.tmp", "x");
    EXPECT_EXIT(
        {
            no_core_files();
            InterruptCleanup a;
            a.register_path(file, CleanupKind::File);
            std::raise(SIGTRAP);
            std::_Exit(0);
        },
        testing::KilledBySignal(SIGTRAP), "");
    EXPECT_TRUE(fs::exists(file));
}

// Writes 8 KiB twice under a limit of 4 KiB: the first write is cut at the
// limit, the second fails with EFBIG.
bool write_past_the_limit(const std::string& path) {
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = 4096;
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::string bytes(8192, 'x');
    const ssize_t first = ::write(fd, bytes.data(), bytes.size());
    const ssize_t second = ::write(fd, bytes.data(), bytes.size());
    return first == 4096 && second < 0 && errno == EFBIG;
}

// SIGXFSZ is ignored, so that a write past the file size limit fails with EFBIG;
// a handler someone else installed stays.
TEST(InterruptCleanup, AWritePastTheFileSizeLimitFails) {
    TempDir dir;
    const std::string path = (dir.path() / "big").string();
    EXPECT_EXIT(
        {
            ignore_file_size_signal();
            std::_Exit(write_past_the_limit(path) ? 7 : 1);
        },
        testing::ExitedWithCode(7), "");
    EXPECT_EXIT(
        {
            std::signal(SIGXFSZ, [](int) { std::_Exit(8); });
            ignore_file_size_signal();
            std::raise(SIGXFSZ);
            std::_Exit(1);
        },
        testing::ExitedWithCode(8), "");
}

// A removal by name that records its call and removes the two files it knows of.
struct KnownFiles {
    std::string first, second;
    bool called = false;
};

int remove_known_files(const char* path, const void* context) {
    auto& known = *const_cast<KnownFiles*>(static_cast<const KnownFiles*>(context));
    known.called = true;
    ::unlink(known.first.c_str());
    ::unlink(known.second.c_str());
    // It runs inside the signal handler too: no allocation.
    char side[4096];
    if (join_path_signal_safe(side, sizeof side, path, "side")) ::rmdir(side);
    return ::rmdir(path) == 0 ? 0 : errno;
}

RemovalByName known_by_name(const KnownFiles& known) { return RemovalByName{remove_known_files, &known}; }

// A folder that cannot be listed, or one inside it that cannot be opened, for want
// of a descriptor: without a removal by name the folder stays (EMFILE), with one
// it goes. With descriptors to spare the removal by name is not called.
TEST(InterruptCleanup, RemovalByNameWhenNoDescriptorIsLeft) {
    struct Case {
        const char* name;
        int spare;  // descriptors left free
        bool by_name;
        int exit_code;  // 0: removed; 1: EMFILE returned; 2: something else
        bool removed;
    };
    const Case cases[] = {
        {"none spare, no removal by name", 0, false, 1, false},
        {"one spare, no removal by name", 1, false, 1, false},
        {"none spare, by name", 0, true, 0, true},
        {"one spare, by name", 1, true, 0, true},
        {"many spare, by name", 64, true, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path folder = dir.path() / "scratch";
        KnownFiles known{dir.write("scratch/side/0", "0"), dir.write("scratch/side/1", "1")};
        EXPECT_EXIT(
            {
                DescriptorsUsedUp used(c.spare);
                const int err =
                    remove_tree_signal_safe(folder.c_str(), c.by_name ? known_by_name(known) : RemovalByName());
                // Called only when it was needed.
                if (c.spare > 1 && known.called) std::_Exit(3);
                std::_Exit(err == 0 ? 0 : err == EMFILE ? 1 : 2);
            },
            testing::ExitedWithCode(c.exit_code), "");
        EXPECT_EQ(fs::exists(folder), !c.removed);
    }
}

// The handler too removes a folder by name when the process has no descriptor left.
TEST(InterruptCleanup, SignalWithNoDescriptorLeftRemovesByName) {
    TempDir dir;
    const fs::path folder = dir.path() / "scratch";
    KnownFiles known{dir.write("scratch/side/0", "0"), dir.write("scratch/side/1", "1")};
    EXPECT_EXIT(
        {
            InterruptCleanup a;
            a.register_path(folder.string(), CleanupKind::Folder, known_by_name(known));
            DescriptorsUsedUp used(0);
            std::raise(SIGTERM);
            std::_Exit(0);
        },
        testing::KilledBySignal(SIGTERM), "");
    EXPECT_FALSE(fs::exists(folder));
}

TEST(InterruptCleanup, NamesBuiltWithoutAllocating) {
    char out[32];
    ASSERT_TRUE(numbered_name_signal_safe(out, sizeof out, "run-", 0, ".bin"));
    EXPECT_STREQ(out, "run-0.bin");
    ASSERT_TRUE(numbered_name_signal_safe(out, sizeof out, "run-", UINT64_MAX, ".bin"));
    EXPECT_STREQ(out, "run-18446744073709551615.bin");
    EXPECT_FALSE(numbered_name_signal_safe(out, 28, "run-", UINT64_MAX, ".bin"));  // one short
    ASSERT_TRUE(join_path_signal_safe(out, sizeof out, "/tmp/x", "a"));
    EXPECT_STREQ(out, "/tmp/x/a");
    EXPECT_FALSE(join_path_signal_safe(out, 8, "/tmp/x", "a"));
    EXPECT_TRUE(join_path_signal_safe(out, 9, "/tmp/x", "a"));
}

}  // namespace
