// The outputs of a run appear together or not at all: every output path is
// checked before the comparison starts, the files are renamed into place only
// once all of them are complete, and a failure leaves the earlier files as they
// were, with no temporary beside them. Two Parquet inputs with --export-dir run
// on the turbo engine, which exports them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "harness.h"

using e2e::run_quorvex;
using e2e::RunOptions;
using e2e::TempDir;
namespace fs = std::filesystem;

namespace {

// Finds the first stdout line of the form "| word 1.23s" and returns that word, so "... | turbo
// 0.42s\n" gives "turbo". With no such line it returns "none: " followed by the whole output, so a
// failed comparison shows what the run printed.
std::string engine_of(const std::string& out) {
    static const std::regex line(R"(\| (\w+) [0-9.]+s\n)");
    std::smatch m;
    return std::regex_search(out, m, line) ? m[1].str() : "none: " + out;
}

// Turns a short name into a path under the test data, e.g. "duckdb_a_snappy_v1" gives
// data_path("parquet/pqdiff_duckdb_a_snappy_v1.parquet").
std::string parquet_fixture(const std::string& name) { return e2e::data_path("parquet/pqdiff_" + name + ".parquet"); }

// The exact set of files each export folder must hold, both after a successful run and after a
// failed one.
const std::vector<std::string> kExportNames = {"added.csv", "removed.csv", "changed.csv"};

TEST(OutputCommit, TwoParquetInputsExportAsTheTurboEngineDoes) {
    const std::string a = parquet_fixture("duckdb_a_snappy_v1"), b = parquet_fixture("duckdb_b_snappy_v1");
    TempDir dir;
    // The reference run uses the turbo engine and exports into "t". Every engine's exports in the
    // loop below must match these files byte for byte.
    auto reference = run_quorvex(RunOptions{
        {"compare", a, b, "-k", "id", "--engine", "turbo", "--export-dir", "t", "-o", "t.html"}, dir.path()});
    // Status 1 is what every completed run in these tests returns; the failures in the tests below
    // return 2.
    ASSERT_EQ(reference.status, 1) << reference.err;
    // Each engine exports into its own folder, e-auto, e-turbo and so on, so no run's exports
    // replace another's. Turbo itself is included, which checks that the reference is
    // reproducible. r.html and s.json are shared and overwritten on each pass.
    for (const char* engine : {"auto", "native", "sortmerge", "turbo"}) {
        SCOPED_TRACE(engine);
        const std::string exports = std::string("e-") + engine;
        auto r = run_quorvex(RunOptions{{"compare", a, b, "-k", "id", "--engine", engine, "--export-dir", exports, "-o",
                                         "r.html", "--json", "s.json"},
                                        dir.path()});
        const std::string choice = engine;
        // Only an explicit native or sortmerge request prints the note about being redirected to
        // the Parquet column engine; auto and turbo must leave stderr empty.
        EXPECT_EQ(r.err, choice == "native" || choice == "sortmerge"
                             ? "note: the " + choice +
                                   " engine reads no Parquet; the two Parquet files are compared by the Parquet column "
                                   "engine\n"
                             : "");
        EXPECT_EQ(r.status, 1);
        // Only an explicit turbo request runs turbo, while auto, native and sortmerge all run
        // "parquet". The name is checked twice: in the stdout timing line and in the JSON summary.
        const std::string ran = choice == "turbo" ? "turbo" : "parquet";
        EXPECT_EQ(engine_of(r.out), ran);
        EXPECT_NE(dir.read("s.json").find("\"engine\": \"" + ran + "\""), std::string::npos);
        for (const std::string& name : kExportNames) {
            const std::string written = dir.read(exports + "/" + name);
            EXPECT_NE(written, "") << name;
            // EXPECT_TRUE on == reports only the file name on a mismatch, rather than printing
            // both CSVs in full.
            EXPECT_TRUE(written == dir.read("t/" + name)) << name << " differs from the turbo engine's";
        }
    }
}

// A run that fails while writing leaves every output path as it was before: the
// earlier report, summary and exports, no new file, no temporary, and no folder
// that the run made.
TEST(OutputCommit, AFailedWriteLeavesEveryEarlierOutput) {
    struct Case {
        std::string name;
        std::vector<std::string> options;
        std::string err;
        std::optional<uint64_t> file_size_limit;
    };
    std::string a = "id,v\n", b = "id,v\n1,x\n";
    // a holds ids 2 to 2999 (2998 rows) and b only id 1. So removed.csv gets 2998 lines of about
    // 19 bytes each, roughly 55 KB, well past the 16 KiB limit. added.csv gets a single row.
    for (int i = 2; i < 3000; ++i) a += std::to_string(i) + ",a removed row\n";
    // /dev/full fails every write with ENOSPC. The last case also has the run create new/deep/e,
    // and the top-level name check below then requires that "new" is gone after the failure.
    const std::vector<Case> cases = {
        {"the summary into a full stream",
         {"--json", "/dev/full", "--export-dir", "e"},
         "error: cannot write /dev/full: No space left on device\n"},
        {"an export into a full stream",
         {"--json", "s.json", "--export-dir", "full"},
         "error: cannot write full/removed.csv: No space left on device\n"},
        {"an export past the disk's room",
         {"--json", "s.json", "--export-dir", "e"},
         "error: cannot write e/removed.csv: File too large\n",
         16 * 1024},
        {"the summary into a full stream, the export folder made by the run",
         {"--json", "/dev/full", "--export-dir", "new/deep/e"},
         "error: cannot write /dev/full: No space left on device\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.write("a.csv", a);
        dir.write("b.csv", b);
        for (const char* earlier : {"r.html", "s.json"}) dir.write(earlier, "earlier");
        for (const std::string& name : kExportNames) {
            dir.write("e/" + name, "earlier");
            dir.write("full/" + name, "earlier");
        }
        // Replacing the written file with a link keeps three names in "full", while the run's
        // write to removed.csv hits /dev/full. Every case builds this folder, including the ones
        // that export to "e", so those cases also check that "full" is left alone.
        fs::remove(dir.path() / "full/removed.csv");
        fs::create_symlink("/dev/full", dir.path() / "full/removed.csv");
        // Taken after all setup, so any temporary file or folder the run leaves at the top level
        // makes the later comparison fail.
        const std::set<std::string> names = names_in(dir.path());
        std::vector<std::string> args = {"compare", "a.csv", "b.csv", "-k", "id", "-o", "r.html"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        RunOptions o{args, dir.path()};
        o.file_size_limit = c.file_size_limit;
        auto r = run_quorvex(o);
        EXPECT_EQ(r.err, c.err);
        // Each failure must exit with 2 and print nothing on stdout, even where the summary or the
        // other exports were already complete.
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(names_in(dir.path()), names);
        for (const char* earlier : {"r.html", "s.json"}) EXPECT_EQ(dir.read(earlier), "earlier") << earlier;
        for (const char* folder : {"e", "full"}) {
            // Exactly the three names in both folders: no temporary beside them, and the link
            // still counts as removed.csv.
            EXPECT_EQ(names_in(dir.path() / folder), std::set<std::string>(kExportNames.begin(), kExportNames.end()));
            for (const std::string& name : kExportNames) {
                const std::string path = std::string(folder) + "/" + name;
                // Reading this path would read the device behind the link, not a file.
                if (path == "full/removed.csv") continue;  // the link to the full stream
                EXPECT_EQ(dir.read(path), "earlier") << path;
            }
        }
    }
}

// An output the run could not write is refused before the comparison starts: the
// error is all that standard error shows (no phase lines), nothing is written.
TEST(OutputCommit, UnwritableOutputsAreRefusedBeforeTheComparison) {
    // The default report name is long_a + "__vs__" + long_b + ".html", which is 200 + 6 + 200 + 5
    // = 411 characters. That is far past the 255 that the 256-character summary case shows to be
    // too long.
    const std::string long_a(200, 'a'), long_b(200, 'b');
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"the summary's folder is missing",
         {"a.csv", "b.csv", "-o", "r.html", "--json", "missing/dir/s.json"},
         "error: cannot write missing/dir/s.json: No such file or directory\n"},
        {"the report's folder is missing",
         {"a.csv", "b.csv", "-o", "missing/r.html"},
         "error: cannot write missing/r.html: No such file or directory\n"},
        {"the report's folder is a file",
         {"a.csv", "b.csv", "-o", "file/r.html"},
         "error: cannot write file/r.html: Not a directory\n"},
        {"the report names a folder",
         {"a.csv", "b.csv", "-o", "folder"},
         "error: cannot write folder: Is a directory\n"},
        {"an empty report name", {"a.csv", "b.csv", "-o", ""}, "error: -o needs a file name\n"},
        {"an empty report name, spelled out", {"a.csv", "b.csv", "--out="}, "error: --out needs a file name\n"},
        {"an empty summary name",
         {"a.csv", "b.csv", "-o", "r.html", "--json", ""},
         "error: --json needs a file name\n"},
        {"an empty export folder name",
         {"a.csv", "b.csv", "-o", "r.html", "--export-dir", ""},
         "error: --export-dir needs a folder name\n"},
        {"a summary name longer than a name may be",
         {"a.csv", "b.csv", "-o", "r.html", "--json", std::string(256, 's')},
         "error: cannot write " + std::string(256, 's') + ": File name too long\n"},
        {"the export folder is a file",
         {"a.csv", "b.csv", "-o", "r.html", "--export-dir", "file"},
         "error: --export-dir file is a file, not a folder\n"},
        {"the export folder is under a file",
         {"a.csv", "b.csv", "-o", "r.html", "--export-dir", "file/e"},
         "error: cannot create export-dir file/e: Not a directory\n"},
        {"an export file's place is a folder",
         {"a.csv", "b.csv", "-o", "r.html", "--export-dir", "e"},
         "error: cannot write e/changed.csv: Is a directory\n"},
        {"the default report name from two long input names",
         {long_a + ".csv", long_b + ".csv"},
         "error: cannot write " + long_a + "__vs__" + long_b +
             ".html: the report's name, made from the two input names, is longer than a file name may be; name the "
             "report with -o\n"},
    };
    std::string a = "id,v\n", b = "id,v\n";
    // 20000 rows, and b changes every row whose id is a multiple of 7: 0, 7, ..., 19999, which is
    // 2858 rows. A comparison of this size would print phase lines under QUORVEX_PHASES, so an err
    // equal to the error alone shows that no phase started.
    for (int i = 0; i < 20000; ++i) {
        a += std::to_string(i) + ",x\n";
        b += std::to_string(i) + (i % 7 ? ",x\n" : ",y\n");
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // These fixtures give the file, folder and "Is a directory" cases their targets.
        // "e/changed.csv" is a directory, which makes that export path unwritable.
        dir.write("file", "a file");
        fs::create_directories(dir.path() / "folder");
        fs::create_directories(dir.path() / "e/changed.csv");
        // The inputs are written under the case's own names, so the long-name case has two
        // 204-character input files, each still short enough to exist.
        dir.write(c.args[0], a);
        dir.write(c.args[1], b);
        const std::set<std::string> names = names_in(dir.path());
        std::vector<std::string> args = {"compare", "-k", "id"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = run_quorvex(RunOptions{args, dir.path(), {{"QUORVEX_PHASES", "1"}}});
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(names_in(dir.path()), names);
        // "e" still holds only the changed.csv directory, so no case wrote any export file there.
        EXPECT_EQ(names_in(dir.path() / "e"), std::set<std::string>{"changed.csv"});
    }
}

}  // namespace
