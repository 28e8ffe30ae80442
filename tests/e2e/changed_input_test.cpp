// An input truncated by another process while quorvex reads it: the run ends with
// one worded error naming the file and status 2, and writes no output, instead of
// dying of SIGBUS or giving a result made of what was left.
#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "test_scale.h"

using e2e::RunningQuorvex;
using e2e::RunOptions;
using e2e::RunResult;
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

// The run was refused with the changed input's error and wrote nothing.
void expect_refused_as_changed(const RunResult& r, const TempDir& dir, const std::string& victim) {
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: " + victim + " changed while it was being read\n");
    EXPECT_FALSE(fs::exists(dir.path() / "r.html"));
    EXPECT_FALSE(fs::exists(dir.path() / "s.json"));
    EXPECT_TRUE(!fs::exists(dir.path() / "e") || fs::is_empty(dir.path() / "e"));
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_TRUE(entry.path().extension() != ".tmp") << entry.path();
}

TEST(ChangedInput, TruncatedWhileReadIsAWordedError) {
    TempDir dir;
    // Enough rows that the run is still reading when the file is cut; a sanitizer
    // build reads several times slower, so a fraction of them leaves the same time.
    const size_t rows = scaled_cases(1500000);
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
        expect_refused_as_changed(r, dir, victim);
    }
}

// The process state letter from /proc ('T' once stopped), or 0 when it is gone.
char process_state(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const size_t paren = text.rfind(')');
    return paren != std::string::npos && paren + 2 < text.size() ? text[paren + 2] : 0;
}

// The process has the file mapped, or open with its read offset past the start:
// either way it opened the file before (and so noted what the file was).
bool is_reading(pid_t pid, const fs::path& file) {
    if (has_mapped(pid, file)) return true;
    const std::string proc = "/proc/" + std::to_string(pid);
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(proc + "/fd", error)) {
        std::error_code link_error;
        if (fs::read_symlink(entry.path(), link_error) != file) continue;
        std::ifstream info(proc + "/fdinfo/" + entry.path().filename().string());
        std::string field;
        uint64_t position = 0;
        if (info >> field >> position && field == "pos:" && position > 0) return true;
    }
    return false;
}

// Stops the process while it reads `file`, cuts the last `by` bytes off the file,
// and lets it go on: the cut then always falls between the open and the end of
// the run. False when the run ended before it was seen reading.
bool shorten_while_read(RunningQuorvex& run, const fs::path& file, off_t by) {
    const off_t size = static_cast<off_t>(fs::file_size(file));
    while (run.running()) {
        if (is_reading(run.pid(), file)) {
            ::kill(run.pid(), SIGSTOP);
            while (run.running() && process_state(run.pid()) != 'T')
                std::this_thread::sleep_for(std::chrono::microseconds(20));
            const bool reading = run.running() && is_reading(run.pid(), file);
            if (reading) {
                EXPECT_EQ(::truncate(file.c_str(), size - by), 0);
            }
            ::kill(run.pid(), SIGCONT);
            if (reading) return true;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return false;
}

// Shortened by a few bytes, no page goes away and nothing faults: the bytes lost
// inside the last page read as zeros, or a read(2) just ends sooner. Whichever
// engine reads the file, the run still ends with the same error.
TEST(ChangedInput, ShortenedByAFewBytesWhileReadIsAWordedError) {
    TempDir dir;
    const size_t rows = 40000;
    const std::string csv_a = csv_rows(rows, "a"), csv_b = csv_rows(rows, "b"), json_a = ndjson_rows(rows, "a");
    struct EngineCase {
        std::string engine;
        Case files;
    };
    const std::vector<EngineCase> cases = {{"turbo", {"a.csv", "b.csv", true}},
                                           {"turbo", {"a.csv", "b.csv", false}},
                                           {"turbo", {"a.ndjson", "b.csv", true}},
                                           {"native", {"a.csv", "b.csv", true}},
                                           {"sortmerge", {"a.csv", "b.csv", false}}};
    for (const auto& [engine, c] : cases) {
        const std::string victim = c.truncate_a ? c.a : c.b;
        SCOPED_TRACE(engine + " " + victim);
        bool shortened = false;
        for (int attempt = 0; attempt < 5 && !shortened; ++attempt) {
            dir.write("a.csv", csv_a);
            dir.write("b.csv", csv_b);
            dir.write("a.ndjson", json_a);
            fs::remove_all(dir.path() / "e");
            RunningQuorvex run(RunOptions{{"compare", c.a, c.b, "-k", "id", "--engine", engine, "-o", "r.html",
                                           "--export-dir", "e", "--json", "s.json"},
                                          dir.path()});
            shortened = shorten_while_read(run, fs::canonical(dir.path() / victim), 3);
            auto r = run.wait();
            if (shortened) expect_refused_as_changed(r, dir, victim);
        }
        EXPECT_TRUE(shortened) << "the run ended before it was seen reading " << victim;
    }
}

}  // namespace
