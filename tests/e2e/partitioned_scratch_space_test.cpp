// The partitioned comparison's scratch folder where it cannot hold the parts: a
// small tmpfs that fills up during the split (mounted here when the test may
// mount, else skipped), and a TMPDIR that cannot be written. Each is a worded
// error that names the folder, exit status 2, and nothing left behind.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <string>

#include "harness.h"
#include "partitioned_runs.h"

using e2e::keyed_csv;
using e2e::run_quorvex;
using e2e::RunOptions;
using e2e::TempDir;

namespace {

// A tmpfs of `options` mounted on `path` for the life of the object; `error`
// says why when it could not be mounted.
class TmpfsMount {
public:
    TmpfsMount(const std::filesystem::path& path, const std::string& options, unsigned long flags = 0) : path_(path) {
        std::filesystem::create_directory(path_);
        if (::geteuid() != 0) {
            error_ = "mounting a tmpfs needs root";
        } else if (::mount("tmpfs", path_.c_str(), "tmpfs", flags, options.c_str()) != 0) {
            error_ = std::string("mount(2) of a tmpfs failed: ") + std::strerror(errno);
        } else {
            mounted_ = true;
        }
    }
    ~TmpfsMount() {
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    }
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;
    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }

private:
    std::filesystem::path path_;
    bool mounted_ = false;
    std::string error_;
};

TEST(PartitionedScratchSpace, AFullTmpfsIsToldWithItsFolderAndNoSpace) {
    TempDir dir;
    dir.write("a.csv", keyed_csv(6000, "xxxxxxxxxxxxxxxxxxxx"));
    dir.write("b.csv", keyed_csv(6000, "yyyyyyyyyyyyyyyyyyyy"));
    const std::filesystem::path small = dir.path() / "small";
    TmpfsMount mount(small, "size=64k,mode=0700");
    if (!mount.mounted()) GTEST_SKIP() << "no small tmpfs to fill: " << mount.error();
    const auto r = run_quorvex(RunOptions{{"compare", "a.csv", "b.csv", "--key", "id", "--summary"},
                                          dir.path(),
                                          {{"QUORVEX_PARTS", "3"}, {"TMPDIR", small.string()}}});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    const std::string folder = small.string() + "/quorvex-sortmerge-[^/\n]+";
    EXPECT_TRUE(std::regex_match(
        r.err, std::regex("error: cannot write the part file " + folder +
                          "/[ab]/[^ \n]+: No space left on device; "
                          "splitting the inputs into parts needs about [0-9,]+ bytes free in " +
                          folder +
                          "/[ab]: set TMPDIR to a folder with room, or give --memory more to need fewer "
                          "parts\n")))
        << r.err;
    EXPECT_EQ(names_in(small), std::set<std::string>{});
}

// A TMPDIR that is a file, or a folder that cannot be written (read-only for a
// user; a read-only tmpfs for root, who writes anywhere else).
TEST(PartitionedScratchSpace, ATmpdirThatIsAFileIsTold) {
    TempDir dir;
    dir.write("a.csv", keyed_csv(20, "x"));
    dir.write("b.csv", keyed_csv(20, "y"));
    dir.write("plain", "not a folder\n");
    const std::string file = (dir.path() / "plain").string();
    const auto r = run_quorvex(RunOptions{{"compare", "a.csv", "b.csv", "--key", "id", "--summary"},
                                          dir.path(),
                                          {{"QUORVEX_PARTS", "2"}, {"TMPDIR", file}}});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: cannot create the scratch folder in TMPDIR=" + file +
                         ": Not a directory; set TMPDIR to a folder that exists, or unset it to use /tmp\n");
}

TEST(PartitionedScratchSpace, ATmpdirThatCannotBeWrittenIsTold) {
    TempDir dir;
    dir.write("a.csv", keyed_csv(20, "x"));
    dir.write("b.csv", keyed_csv(20, "y"));
    const std::filesystem::path locked = dir.path() / "locked";
    std::string reason;
    std::optional<TmpfsMount> mount;
    if (::geteuid() == 0) {
        mount.emplace(locked, "size=64k", MS_RDONLY);
        if (!mount->mounted()) GTEST_SKIP() << "root writes any folder, and no read-only tmpfs: " << mount->error();
        reason = "Read-only file system";
    } else {
        std::filesystem::create_directory(locked);
        std::filesystem::permissions(locked, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        reason = "Permission denied";
    }
    const auto r = run_quorvex(RunOptions{{"compare", "a.csv", "b.csv", "--key", "id", "--summary"},
                                          dir.path(),
                                          {{"QUORVEX_PARTS", "2"}, {"TMPDIR", locked.string()}}});
    if (::geteuid() != 0) std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: cannot create the scratch folder in TMPDIR=" + locked.string() + ": " + reason +
                         "; set TMPDIR to a folder you can write to\n");
    EXPECT_EQ(names_in(locked), std::set<std::string>{});
}

}  // namespace
