// The outputs of one run, put in place together or not at all, and the checks
// of output paths made before any work.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <set>
#include <string>

#include "base/files.h"
#include "temp_dir.h"

using namespace quorvex;
namespace fs = std::filesystem;

namespace {

// Builds the error each add reports when a file cannot be written. The /dev/full case compares its
// message against this form with ENOSPC.
RunError write_error(std::string_view path, int err) {
    return RunError("cannot write " + std::string(path) + ": " + std::to_string(err));
}

// Before commit nothing changes on disk: r.html still reads "old" and the new file is absent.
TEST(OutputSet, FilesAppearOnlyAtCommit) {
    TempDir dir;
    dir.write("r.html", "old");
    OutputSet outputs;
    ASSERT_EQ(outputs.make_folder((dir.path() / "new/e").string()), 0);
    ASSERT_TRUE(outputs.add((dir.path() / "r.html").string(), "report", write_error));
    // Content can also be a callback that writes in pieces through Write. A nonzero return from a
    // piece is passed back as the error; otherwise the pieces join into "id\n1\n".
    ASSERT_TRUE(outputs.add((dir.path() / "new/e/added.csv").string(),
                            [](const OutputSet::Write& write) {
                                if (int err = write("id\n")) return err;
                                return write("1\n");
                            },
                            write_error));
    EXPECT_EQ(dir.read("r.html"), "old");
    EXPECT_FALSE(fs::exists(dir.path() / "new/e/added.csv"));
    ASSERT_TRUE(outputs.commit());
    EXPECT_EQ(dir.read("r.html"), "report");
    EXPECT_EQ(dir.read("new/e/added.csv"), "id\n1\n");
    // Only the targets remain after commit, with no temporaries left beside them.
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"new", "r.html"}));
    EXPECT_EQ(names_in(dir.path() / "new/e"), std::set<std::string>{"added.csv"});
}

// A stream that fails is written after the files and before any rename: nothing
// is put in place, and the folders the set made are gone.
TEST(OutputSet, AFailingStreamLeavesNothing) {
    // Writes to /dev/full fail with ENOSPC, which gives a stream that fails on demand; without it
    // the test cannot run.
    if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    TempDir dir;
    dir.write("r.html", "old");
    {
        OutputSet outputs;
        ASSERT_EQ(outputs.make_folder((dir.path() / "new/e").string()), 0);
        ASSERT_TRUE(outputs.add((dir.path() / "new/e/added.csv").string(), "id\n", write_error));
        ASSERT_TRUE(outputs.add("/dev/full", "summary", write_error));
        // Adding /dev/full leaves a writer waiting for commit, which is why its failure only shows
        // there.
        EXPECT_TRUE(outputs.has_waiting_writers());
        // r.html is added after the failing stream, yet it keeps "old" too, because no rename
        // happens once a stream fails.
        ASSERT_TRUE(outputs.add((dir.path() / "r.html").string(), "report", write_error));
        auto committed = outputs.commit();
        ASSERT_FALSE(committed);
        EXPECT_EQ(committed.error().message, "cannot write /dev/full: " + std::to_string(ENOSPC));
    }
    EXPECT_EQ(dir.read("r.html"), "old");
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"r.html"});
}

TEST(OutputSet, DestroyedUncommittedLeavesNothing) {
    TempDir dir;
    // Folder e exists beforehand with a file in it. Destroying the set must remove only what it
    // added: e and kept.txt survive, while x, which the set made, is gone.
    dir.write("e/kept.txt", "kept");
    {
        OutputSet outputs;
        ASSERT_EQ(outputs.make_folder((dir.path() / "e").string()), 0);
        ASSERT_EQ(outputs.make_folder((dir.path() / "x/y").string()), 0);
        ASSERT_TRUE(outputs.add((dir.path() / "e/added.csv").string(), "id\n", write_error));
        ASSERT_TRUE(outputs.add((dir.path() / "x/y/added.csv").string(), "id\n", write_error));
    }
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"e"});
    EXPECT_EQ(names_in(dir.path() / "e"), std::set<std::string>{"kept.txt"});
}

TEST(OutputPathChecks, Errors) {
    TempDir dir;
    const std::string base = dir.path().string() + "/";
    dir.write("file", "x");
    fs::create_directories(dir.path() / "folder");
    // Each path carries the errno expected from each check, with 0 meaning accepted.
    struct Case {
        std::string path;
        int output, folder;  // check_output_path, check_folder_path
    };
    const std::string long_name(NAME_MAX + 1, 'n');
    const std::string long_path = base + std::string(PATH_MAX, 'p');
    // An existing file, /dev/null included, passes as an output, since commit replaces it, but
    // fails as a folder with EEXIST. An existing folder is the reverse. The empty path is refused
    // by both checks, with different errors.
    const std::vector<Case> cases = {
        {base + "r.html", 0, 0},
        {base + "file", 0, EEXIST},
        {base + "folder", EISDIR, 0},
        {base + "folder/", EISDIR, 0},
        {base + "missing/r.html", ENOENT, 0},
        {base + "file/r.html", ENOTDIR, ENOTDIR},
        {base + long_name, ENAMETOOLONG, ENAMETOOLONG},
        {long_path, ENAMETOOLONG, ENAMETOOLONG},
        {"/dev/null", 0, EEXIST},
        {"", EISDIR, ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.substr(0, 200));
        EXPECT_EQ(check_output_path(c.path), c.output);
        EXPECT_EQ(check_folder_path(c.path), c.folder);
    }
    // The temporary's name is cut, so the longest name fits.
    EXPECT_EQ(check_output_path(base + std::string(NAME_MAX, 'n')), 0);
}

}  // namespace
