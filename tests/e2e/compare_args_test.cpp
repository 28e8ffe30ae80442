// The compare command's arguments and settings: every message before an engine runs.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "harness.h"

using e2e::run_quorvex;
using e2e::RunOptions;
using e2e::TempDir;

namespace {

// Holds the arguments given to the binary and the message expected after "error: " on standard
// error.
struct ErrorCase {
    std::vector<std::string> args;
    std::string message;
};

TEST(CompareArgs, ErrorTable) {
    TempDir dir;
    dir.write("a.csv", "id,x\n1,a\n");
    dir.write("b.csv", "id,x\n1,b\n");
    // bad.toml holds a tolerance that is not a number. The keep.txt write exists only to create
    // the sub folder.
    dir.write("bad.toml", "[profiles.x]\ntolerance = abc\n");
    dir.write("sub/keep.txt", "");
    std::filesystem::create_directories(dir.path() / "exp");
    // The symlink makes the export's changed.csv point at b.csv, so an export into exp would
    // overwrite an input.
    std::filesystem::create_symlink(dir.path() / "b.csv", dir.path() / "exp/changed.csv");
    // The cases show that option parsing comes before help (--help --key still wants a value). The
    // engine name is trimmed and lowercased in its message. Paths are resolved before being
    // compared (./sub/../b.csv is b.csv). a__vs__b.html clashes with the report name this run uses
    // when no -o is given.
    const std::vector<ErrorCase> cases = {
        {{"compare"}, "compare needs two files: quorvex compare A.csv B.csv --key ..."},
        {{"compare", "a.csv"}, "compare needs two files: quorvex compare A.csv B.csv --key ..."},
        {{"compare", "a.csv", "b.csv"}, "--key (or a profile with key) is required"},
        {{"compare", "a.csv", "b.csv", "--key"}, "--key needs a value"},
        {{"compare", "--help", "--key"}, "--key needs a value"},
        {{"compare", "a.csv", "b.csv", "-k", "id", "--frobnicate", "3"}, "unknown option: --frobnicate"},
        {{"compare", "a.csv", "b.csv", "-k", "id", "--tolerence", "0.1"}, "unknown option: --tolerence"},
        {{"compare", "a.csv", "b.csv", "-k", "id", "--rows", "3"}, "unknown option: --rows"},
        {{"compare", "a.csv", "b.csv", "-k", "id", "--tolerance", "abc"}, "--tolerance must be a number, got: abc"},
        {{"compare", "a.csv", "b.csv", "-k", "id", "--tolerance", "nan"}, "--tolerance must be a number, got: nan"},
        {{"compare", "a.csv", "b.csv", "-k", "id", "--tolerance=-inf"}, "--tolerance must be a number, got: -inf"},
        {{"compare", "a.csv", "b.csv", "-k", "id", "--max-rows", "1.5"}, "--max-rows must be a number, got: 1.5"},
        {{"compare", "a.csv", "b.csv", "-k", "id", "--threads", "-8"}, "--threads must be a number, got: -8"},
        {{"compare", "a.csv", "b.csv", "-k", "id", "--memory", "lots"},
         "--memory must be a size such as 512M or 8G, got: lots"},
        {{"compare", "a.csv", "b.csv", "-k", "id", "--summary", "-o", "r.html", "--json", "s.json"},
         "--summary writes no report; --out asks for one"},
        {{"compare", "a.csv", "b.csv", "-k", "id", "--summary", "--export-dir", "x"},
         "--summary writes no export; --export-dir asks for one"},
        {{"compare", "a.csv", "b.csv", "-p", "nope"},
         "profile not found: nope; looked in quorvex.toml (no such file) and " + dir.path().string() +
             "/.config/quorvex/quorvex.toml (no such file)"},
        {{"compare", "a.csv", "b.csv", "-p", "x", "--config", "missing.toml"}, "config file not found: missing.toml"},
        {{"compare", "a.csv", "b.csv", "-p", "x", "--config", "bad.toml"},
         "cannot parse bad.toml: tolerance must be a number, got: abc"},
        {{"compare", "a.csv", "b.csv", "-k", "id", "--tolerance", "-0.5"},
         "--tolerance must not be negative, got -0.5"},
        {{"compare", "a.csv", "b.csv", "-k", "id", "--max-rows", "0"}, "--max-rows must be positive, got 0"},
        {{"compare", "a.csv", "b.csv", "-k", "id", "--threads", "0"}, "--threads must be positive, got 0"},
        {{"compare", "a.csv", "b.csv", "-k", "id", "--engine", " Turbo2 "},
         "unknown engine: turbo2. Choose one of auto, turbo, sortmerge, native"},
        {{"compare", "missing.csv", "nope.csv", "-k", "id"}, "file not found: missing.csv"},
        {{"compare", "a.csv", "sub", "-k", "id"}, "sub is a directory"},
        {{"compare", "a.csv", "b.csv", "c.csv", "-k", "id", "--max-rows", "0"},
         "compare takes two files; unexpected argument: c.csv"},
        {{"compare", "a.csv", "b.csv", "-k", "id", "c.csv"}, "compare takes two files; unexpected argument: c.csv"},
        {{"compare", "a.csv", "b.csv", "-k", "id", "--", "x"}, "compare takes two files; unexpected argument: --"},
        {{"compare", "a.csv", "b.csv", "-k", "id", "-o", "a.csv"},
         "refusing to write a.csv: it is the input file a.csv"},
        {{"compare", "a.csv", "./sub/../b.csv", "-k", "id", "--json", "b.csv"},
         "refusing to write b.csv: it is the input file ./sub/../b.csv"},
        {{"compare", "a.csv", "b.csv", "-k", "id", "--export-dir", "exp"},
         "refusing to write exp/changed.csv: it is the input file b.csv"},
        {{"compare", "a.csv", "b.csv", "-k", "id", "--summary", "--json=a.csv"},
         "refusing to write a.csv: it is the input file a.csv"},
        {{"compare", "a.csv", "b.csv", "-k", "id", "-o", "r.html", "--json", "./sub/../r.html"},
         "refusing to write ./sub/../r.html twice: two outputs of this run name it"},
        {{"compare", "a.csv", "b.csv", "-k", "id", "--json", "a__vs__b.html"},
         "refusing to write a__vs__b.html twice: two outputs of this run name it"},
        {{"compare", "a.csv", "b.csv", "-k", "id", "--summary", "--delimiter", "\""},
         "--delimiter cannot be a double quote, a carriage return or a line feed"},
        {{"compare", "a.csv", "b.csv", "-k", "id", "--summary", "--delimiter", "\n"},
         "--delimiter cannot be a double quote, a carriage return or a line feed"},
        {{"compare", "a.csv", "b.csv", "-k", "id", "--summary", "--delimiter", "é"},
         "--delimiter must be an ASCII character, got é"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        // Runs inside the temp folder, so every relative name in the arguments resolves there.
        RunOptions o{c.args, dir.path()};
        o.env["HOME"] = dir.path().string();  // where a profile is looked for besides the working folder
        auto r = run_quorvex(o);
        // Every case must end with status 2, nothing on standard output and exactly one error
        // line.
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "error: " + c.message + "\n");
    }
}

// A counts line that cannot be written is an error, never a silent success.
TEST(CompareArgs, UnwritableStandardOutputIsAnError) {
    // The test is skipped where /dev/full cannot be opened for writing.
    if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    TempDir dir;
    dir.write("a.csv", "id,x\n1,a\n");
    dir.write("b.csv", "id,x\n1,b\n");
    // A shell is used so standard output can be redirected to /dev/full, where writes fail with
    // ENOSPC, while standard error is captured in err.txt. QUORVEX_BINARY is a string literal
    // joined to its neighbours at compile time.
    std::string line = "cd '" + dir.path().string() +
                       "' && '" QUORVEX_BINARY "' compare a.csv b.csv -k id --summary >/dev/full 2>err.txt";
    int status = std::system(line.c_str());
    // std::system returns a wait status, which is checked for a normal exit before reading the
    // exit code.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_EQ(dir.read("err.txt"), "error: cannot write standard output: No space left on device\n");
}

TEST(CompareArgs, OtherCommandsKnowTheirOptions) {
    // The other commands reject options that belong only to compare. No working folder is given
    // and x.csv does not exist, so option errors must be reported before any file is looked for.
    const std::vector<ErrorCase> cases = {
        {{"columns"}, "columns needs a file: quorvex columns data.csv"},
        {{"head"}, "head needs a file: quorvex head data.csv"},
        {{"columns", "x.csv", "--key", "id"}, "unknown option: --key"},
        {{"head", "x.csv", "--rows"}, "--rows needs a value"},
        {{"head", "x.csv", "--out", "r"}, "unknown option: --out"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        auto r = run_quorvex(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "error: " + c.message + "\n");
    }
}

}  // namespace
