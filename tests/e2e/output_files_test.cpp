// The report, the summary and the export CSVs replace their paths only when
// complete: a full disk, an interrupt or a planted link never leaves a path with
// part of a file, nor writes through a link into the file it points at.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "test_scale.h"

using e2e::run_quorvex;
using e2e::RunningQuorvex;
using e2e::RunOptions;
using e2e::TempDir;
namespace fs = std::filesystem;

namespace {

size_t line_count(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

// A full disk, as a file size limit: the write that passes it fails with EFBIG.
TEST(OutputFiles, FullDiskKeepsTheEarlierReport) {
    TempDir dir;
    dir.write("a.csv", "id,v\n1,x\n2,y\n");
    dir.write("b.csv", "id,v\n1,x\n2,z\n");
    dir.write("r.html", "the earlier report");
    RunOptions o{{"compare", "a.csv", "b.csv", "-k", "id", "-o", "r.html"}, dir.path()};
    o.file_size_limit = 16 * 1024;  // the report is larger
    auto r = run_quorvex(o);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: cannot write r.html: File too large\n");
    EXPECT_EQ(dir.read("r.html"), "the earlier report");
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"a.csv", "b.csv", "r.html"}));
}

TEST(OutputFiles, FullDiskKeepsTheEarlierExports) {
    TempDir dir;
    std::string a = "id,v\n", b = "id,v\n1,x\n";
    for (int i = 2; i < 3000; ++i) a += std::to_string(i) + ",a removed row\n";
    dir.write("a.csv", a);
    dir.write("b.csv", b);
    for (const char* name : {"added.csv", "removed.csv", "changed.csv"}) dir.write(std::string("e/") + name, "earlier");
    RunOptions o{{"compare", "a.csv", "b.csv", "-k", "id", "--export-dir", "e", "-o", "r.html"}, dir.path()};
    o.file_size_limit = 16 * 1024;  // removed.csv is larger; added.csv is not
    auto r = run_quorvex(o);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "error: cannot write e/removed.csv: File too large\n");
    EXPECT_EQ(dir.read("e/added.csv"), "earlier");  // complete, yet not put in place alone
    EXPECT_EQ(dir.read("e/removed.csv"), "earlier");
    EXPECT_EQ(dir.read("e/changed.csv"), "earlier");
    EXPECT_EQ(names_in(dir.path() / "e"), (std::set<std::string>{"added.csv", "removed.csv", "changed.csv"}));
    EXPECT_FALSE(fs::exists(dir.path() / "r.html"));
}

// A link planted at an output's path is replaced, never written through.
TEST(OutputFiles, LinksAtOutputPathsAreReplaced) {
    TempDir dir;
    dir.write("a.csv", "id,v\n1,x\n2,y\n");
    dir.write("b.csv", "id,v\n1,x\n3,z\n");
    for (const char* victim : {"victim1", "victim2", "victim3"}) dir.write(victim, "precious");
    fs::create_directories(dir.path() / "e");
    fs::create_symlink(dir.path() / "victim1", dir.path() / "e/removed.csv");
    fs::create_symlink(dir.path() / "victim2", dir.path() / "r.html");
    fs::create_symlink(dir.path() / "victim3", dir.path() / "s.json");
    auto r = run_quorvex(
        RunOptions{{"compare", "a.csv", "b.csv", "-k", "id", "--export-dir", "e", "-o", "r.html", "--json", "s.json"},
                   dir.path()});
    EXPECT_EQ(r.status, 1) << r.err;
    for (const char* victim : {"victim1", "victim2", "victim3"}) EXPECT_EQ(dir.read(victim), "precious") << victim;
    for (const char* output : {"e/removed.csv", "r.html", "s.json"}) {
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir.path() / output))) << output;
    }
    EXPECT_EQ(dir.read("e/removed.csv"), "id,v\n2,y\n");
    EXPECT_NE(dir.read("r.html").find("<html"), std::string::npos);
}

// Ctrl-C (or a TERM) while the export is being written: the run ends by that
// signal, no temporary file stays (nor the export folder the run made), and
// every export file present is complete.
TEST(OutputFiles, InterruptLeavesNoPartOfAnyFile) {
    TempDir dir;
    // A sanitizer build writes the export several times slower: fewer rows leave
    // it as long a while to be interrupted in.
    const size_t rows = scaled_cases(400000);
    std::string a = "id,name,note\n", b = a;
    for (size_t i = 0; i < rows; ++i) {
        std::string tail = ",name " + std::to_string(i) + ",a note long enough to make the export take a while\n";
        if (i % 3 != 2) a += std::to_string(i) + tail;  // rows i % 3 == 2 are added
        if (i % 3 != 1) b += std::to_string(i) + (i % 3 == 0 ? ",x" + tail.substr(1) : tail);  // == 1 removed
    }
    dir.write("a.csv", a);
    dir.write("b.csv", b);
    // Lines of each complete file: the header and one line per row of its kind.
    const std::map<std::string, size_t> lines = {
        {"added.csv", 1 + rows / 3}, {"removed.csv", 1 + rows / 3}, {"changed.csv", 1 + (rows + 2) / 3}};
    int interrupted = 0;
    for (int signal : {SIGINT, SIGTERM, SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        fs::remove_all(dir.path() / "e");
        fs::remove(dir.path() / "r.html");  // a run that finished before its signal wrote one
        RunningQuorvex run(
            RunOptions{{"compare", "a.csv", "b.csv", "-k", "id", "--export-dir", "e", "-o", "r.html"}, dir.path()});
        // The moment the first export file appears, under whatever name, however
        // long a loaded machine or a sanitizer build takes to get there (the loop
        // ends with the run).
        bool seen = false;
        while (!seen && run.running()) {
            std::error_code ec;
            seen = fs::exists(dir.path() / "e", ec) && !fs::is_empty(dir.path() / "e", ec);
            if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        if (seen) run.send_signal(signal);
        auto r = run.wait();
        if (r.status != 128 + signal) continue;  // it finished first: nothing to check
        ++interrupted;
        EXPECT_EQ(r.out, "");
        for (const auto& name : names_in(dir.path() / "e", true)) {
            ASSERT_TRUE(lines.contains(name)) << name;
            EXPECT_EQ(line_count(dir.read("e/" + name)), lines.at(name)) << name;
        }
        EXPECT_FALSE(fs::exists(dir.path() / "r.html"));
    }
    EXPECT_GT(interrupted, 0);
}

}  // namespace
