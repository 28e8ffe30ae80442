// Files that replace their target only when complete, and the paths removed when
// the process is interrupted.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <set>
#include <string>

#include "base/files.h"
#include "base/interrupt_cleanup.h"
#include "temp_dir.h"

using namespace quorvex;
namespace fs = std::filesystem;

namespace {

// One whole file through a ReplacingFile; 0 or the errno.
int write_file_replacing(const std::string& path, std::string_view bytes) {
    // Returns the first nonzero errno from open, write or commit; an early return leaves the
    // uncommitted file to its destructor.
    ReplacingFile file;
    if (int err = file.open(path); err != 0) return err;
    if (int err = file.write(bytes); err != 0) return err;
    return file.commit();
}

// Before commit the target keeps its old bytes and the new ones sit in a second file in the same
// directory; commit puts them in place and leaves no other file.
TEST(ReplacingFile, TargetHoldsTheOldFileUntilCommit) {
    TempDir dir;
    const std::string target = dir.write("r.html", "old");
    ReplacingFile file;
    ASSERT_EQ(file.open(target), 0);
    ASSERT_EQ(file.write("new"), 0);
    EXPECT_EQ(dir.read("r.html"), "old");
    EXPECT_EQ(names_in(dir.path()).size(), 2u);  // the target and the temporary file beside it
    ASSERT_EQ(file.commit(), 0);
    EXPECT_EQ(dir.read("r.html"), "new");
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"r.html"});
}

// Going out of scope without commit, or discard, removes the temporary file: the target keeps
// "old" and new.csv is never created.
TEST(ReplacingFile, DiscardedOrDestroyedLeavesTheTarget) {
    TempDir dir;
    const std::string target = dir.write("r.html", "old");
    {
        ReplacingFile file;
        ASSERT_EQ(file.open(target), 0);
        ASSERT_EQ(file.write("half"), 0);
    }
    {
        ReplacingFile file;
        ASSERT_EQ(file.open((dir.path() / "new.csv").string()), 0);
        file.discard();
    }
    EXPECT_EQ(dir.read("r.html"), "old");
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"r.html"});
}

// A link at the target is replaced by a regular file with the new bytes: victim.txt keeps its
// content and the dangling link's destination is never created.
TEST(ReplacingFile, ReplacesALinkInsteadOfWritingThroughIt) {
    TempDir dir;
    dir.write("victim.txt", "precious");
    fs::create_symlink(dir.path() / "victim.txt", dir.path() / "removed.csv");
    fs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling.csv");
    for (const char* name : {"removed.csv", "dangling.csv"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(write_file_replacing((dir.path() / name).string(), "id\n"), 0);
        EXPECT_FALSE(fs::is_symlink(dir.path() / name));
        EXPECT_EQ(dir.read(name), "id\n");
    }
    EXPECT_EQ(dir.read("victim.txt"), "precious");
    EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
}

// A link to /dev/null is written through and left a link; /dev/full, tried only where it is
// writable, fails with ENOSPC.
TEST(ReplacingFile, StreamsAreWrittenThrough) {
    TempDir dir;
    fs::create_symlink("/dev/null", dir.path() / "null");
    EXPECT_EQ(write_file_replacing((dir.path() / "null").string(), "x"), 0);
    EXPECT_TRUE(fs::is_symlink(dir.path() / "null"));
    if (::access("/dev/full", W_OK) == 0) {
        EXPECT_EQ(write_file_replacing("/dev/full", "x"), ENOSPC);
    }
}

// A missing parent gives ENOENT and a directory target gives EISDIR, with or without a trailing
// slash, and none of them leaves a temporary file behind.
TEST(ReplacingFile, Failures) {
    TempDir dir;
    fs::create_directories(dir.path() / "folder");
    EXPECT_EQ(write_file_replacing((dir.path() / "missing/r.html").string(), "x"), ENOENT);
    EXPECT_EQ(write_file_replacing((dir.path() / "folder").string(), "x"), EISDIR);
    EXPECT_EQ(write_file_replacing((dir.path() / "folder/").string(), "x"), EISDIR);
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"folder"});
    EXPECT_TRUE(names_in(dir.path() / "folder").empty());
    // A long name still fits its temporary name.
    const std::string long_name(250, 'n');
    // A 250-byte name, close to the usual 255-byte limit for one name, still gets a temporary name
    // that fits beside it.
    EXPECT_EQ(write_file_replacing((dir.path() / long_name).string(), "x"), 0);
    EXPECT_EQ(dir.read(long_name), "x");
}

// The handler removes what is registered, then the signal ends the process as it
// would have.
TEST(InterruptCleanup, SignalRemovesRegisteredPathsThenEndsTheProcess) {
    // Each signal runs in a child process: a and b register a file and a folder, c registers
    // kept.tmp and then releases it, so only the first two must go. The folder holds nested
    // levels, 300 files and a link to outside/, which must be removed as a link without touching
    // outside/keep.txt. _Exit(0) runs only if raise returns, which fails KilledBySignal.
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        TempDir dir;
        const fs::path d = dir.path();
        const std::string file = dir.write("part.tmp", "x");
        const std::string kept = dir.write("kept.tmp", "x");
        const std::string outside = dir.write("outside/keep.txt", "keep");
        dir.write("scratch/run-1", "1");
        dir.write("scratch/deep/er/run-2", "2");
        for (int i = 0; i < 300; ++i) dir.write("scratch/many/" + std::to_string(i), "x");
        fs::create_symlink(d / "outside", d / "scratch/link");
        EXPECT_EXIT(
            {
                InterruptCleanup a;
                InterruptCleanup b;
                InterruptCleanup c;
                a.register_path(file, CleanupKind::File);
                b.register_path((d / "scratch").string(), CleanupKind::Folder);
                c.register_path(kept, CleanupKind::File);
                c.release();
                std::raise(signal);
                std::_Exit(0);
            },
            testing::KilledBySignal(signal), "");
        EXPECT_FALSE(fs::exists(file));
        EXPECT_FALSE(fs::exists(d / "scratch"));
        EXPECT_TRUE(fs::exists(kept));
        EXPECT_EQ(dir.read("outside/keep.txt"), "keep");
    }
}

// With SIGHUP already ignored, creating an InterruptCleanup leaves it ignored: raise returns, the
// child exits with 7 and the registered file remains.
TEST(InterruptCleanup, AnIgnoredSignalStaysIgnored) {
    TempDir dir;
    const std::string file = dir.write("part.tmp", "x");
    EXPECT_EXIT(
        {
            std::signal(SIGHUP, SIG_IGN);
            InterruptCleanup a;
            a.register_path(file, CleanupKind::File);
            std::raise(SIGHUP);
            std::_Exit(7);
        },
        testing::ExitedWithCode(7), "");
    EXPECT_TRUE(fs::exists(file));
}

TEST(InterruptCleanup, TableLimits) {
    InterruptCleanup too_long;
    // A path one byte longer than kMaxInterruptCleanupPath is refused with ENAMETOOLONG.
    EXPECT_EQ(too_long.register_path(std::string(kMaxInterruptCleanupPath + 1, 'x'), CleanupKind::File), ENAMETOOLONG);
    std::vector<InterruptCleanup> all(kMaxInterruptCleanups + 1);
    size_t registered = 0;
    // Across live objects at most kMaxInterruptCleanups registrations succeed, and the one past
    // the limit gets EMFILE.
    for (auto& c : all) registered += c.register_path("/nonexistent/x", CleanupKind::File) == 0;
    EXPECT_LE(registered, kMaxInterruptCleanups);
    EXPECT_EQ(all.back().register_path("/nonexistent/x", CleanupKind::File), EMFILE);
    // Destroying the objects frees their entries, so a new registration succeeds again.
    all.clear();
    InterruptCleanup again;
    EXPECT_EQ(again.register_path("/nonexistent/x", CleanupKind::File), 0);
}

}  // namespace
