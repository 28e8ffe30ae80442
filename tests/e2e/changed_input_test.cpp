// An input truncated by another process while quorvex reads it: the run ends with
// one worded error naming the file and status 2, and writes no output, instead of
// dying of SIGBUS.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "harness.h"

using e2e::RunningQuorvex;
using e2e::RunOptions;
using e2e::TempDir;
namespace fs = std::filesystem;

namespace {

// True once the process has the file mapped (its readers have started on it).
bool has_mapped(pid_t pid, const fs::path& file) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::string line;
    const std::string name = file.string();
    while (std::getline(maps, line))
        if (line.size() >= name.size() && line.compare(line.size() - name.size(), name.size(), name) == 0) return true;
    return false;
}

std::string csv_rows(size_t rows, const std::string& tag) {
    std::string out = "id,name,note\n";
    for (size_t i = 0; i < rows; ++i)
        out += std::to_string(i) + ",\"name " + std::to_string(i % 977) + "\"," + tag + " note " + std::to_string(i) +
               "\n";
    return out;
}

std::string ndjson_rows(size_t rows, const std::string& tag) {
    std::string out;
    for (size_t i = 0; i < rows; ++i)
        out += "{\"id\":" + std::to_string(i) + ",\"name\":\"name " + std::to_string(i % 977) + "\",\"note\":\"" + tag +
               " note " + std::to_string(i) + "\"}\n";
    return out;
}

struct Case {
    std::string a, b;  // file names
    bool truncate_a;
};

TEST(ChangedInput, TruncatedWhileReadIsAWordedError) {
    TempDir dir;
    const size_t rows = 1500000;
    dir.write("a.csv", csv_rows(rows, "a"));
    dir.write("b.csv", csv_rows(rows, "b"));
    dir.write("a.ndjson", ndjson_rows(rows, "a"));
    const std::vector<Case> cases = {{"a.csv", "b.csv", true}, {"a.csv", "b.csv", false}, {"a.ndjson", "b.csv", true}};
    for (const auto& c : cases) {
        const std::string victim = c.truncate_a ? c.a : c.b;
        SCOPED_TRACE(victim);
        const fs::path path = dir.path() / victim;
        const std::string bytes = dir.read(victim);
        RunningQuorvex run(RunOptions{
            {"compare", c.a, c.b, "-k", "id", "-o", "r.html", "--export-dir", "e", "--json", "s.json"}, dir.path()});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (run.running() && !has_mapped(run.pid(), path) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        // A quarter of it is left: its header and first rows are still there.
        ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(bytes.size() / 4)), 0);
        auto r = run.wait();
        dir.write(victim, bytes);  // whole again for the next case
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "error: " + victim + " changed while it was being read\n");
        EXPECT_FALSE(fs::exists(dir.path() / "r.html"));
        EXPECT_FALSE(fs::exists(dir.path() / "s.json"));
        EXPECT_TRUE(!fs::exists(dir.path() / "e") || fs::is_empty(dir.path() / "e"));
        for (const auto& entry : fs::directory_iterator(dir.path()))
            EXPECT_TRUE(entry.path().extension() != ".tmp") << entry.path();
    }
}

}  // namespace
