// Where the decoded text of an input goes once it outgrows the memory allowed:
// a scratch file in the folder TMPDIR names, else /tmp.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "harness.h"

using e2e::run_quorvex;
using e2e::RunOptions;
using e2e::TempDir;

namespace {

// UTF-16LE with its byte-order mark: an input that is decoded before it is read.
std::string utf16le(const std::string& ascii) {
    std::string out = "\xFF\xFE";
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

std::string table(int rows) {
    std::string text = "id,value\n";
    for (int i = 0; i < rows; ++i) text += std::to_string(i) + ",v" + std::to_string(i) + "\n";
    return text;
}

TEST(DecodedInputScratchFolder, AMissingTmpdirIsNamedInTheError) {
    TempDir dir;
    dir.write("a.csv", utf16le(table(200)));
    dir.write("b.csv", table(200));
    const std::string missing = (dir.path() / "no-such-folder").string();
    auto r = run_quorvex(
        RunOptions{{"compare", "a.csv", "b.csv", "--key", "id", "--memory", "1K"}, dir.path(), {{"TMPDIR", missing}}});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("cannot write a scratch copy of a.csv in " + missing + ": No such file or directory"),
              std::string::npos)
        << r.err;
}

TEST(DecodedInputScratchFolder, AnExistingTmpdirHoldsTheScratchCopyOnlyWhileItIsRead) {
    TempDir dir;
    dir.write("a.csv", utf16le(table(200)));
    dir.write("b.csv", table(200));
    std::filesystem::create_directories(dir.path() / "tmp");
    auto r = run_quorvex(RunOptions{{"compare", "a.csv", "b.csv", "--key", "id", "--memory", "1K"},
                                    dir.path(),
                                    {{"TMPDIR", (dir.path() / "tmp").string()}}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "tmp"));
}

}  // namespace
