// An input shortened by a few bytes while quorvex reads it: no page goes away, so
// nothing faults, and the bytes lost inside the last page read as zeros (or a
// read(2) just ends sooner). The run still ends with the worded error naming the
// file, status 2 and no output, whichever engine reads it.
//
// The process is stopped while it has the file open and has begun to read it,
// the file is cut, and the process goes on: the cut always falls between the
// open and the run's end, whatever the timing.
#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

using e2e::RunningQuorvex;
using e2e::RunOptions;
using e2e::TempDir;
namespace fs = std::filesystem;

namespace {

std::string csv_rows(size_t rows, const std::string& tag) {
    std::string out = "id,name,note\n";
    for (size_t i = 0; i < rows; ++i)
        out += std::to_string(i) + ",name " + std::to_string(i % 977) + "," + (i % 1000 == 0 ? tag : "") + " note " +
               std::to_string(i) + "\n";
    return out;
}

std::string ndjson_rows(size_t rows, const std::string& tag) {
    std::string out;
    for (size_t i = 0; i < rows; ++i)
        out += "{\"id\":" + std::to_string(i) + ",\"name\":\"name " + std::to_string(i % 977) + "\",\"note\":\"" +
               (i % 1000 == 0 ? tag : "") + " note " + std::to_string(i) + "\"}\n";
    return out;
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
// in either case it opened the file before (and so noted what the file was).
bool is_reading(pid_t pid, const fs::path& file) {
    const std::string proc = "/proc/" + std::to_string(pid);
    {
        std::ifstream maps(proc + "/maps");
        std::string line;
        const std::string name = file.string();
        while (std::getline(maps, line))
            if (line.size() >= name.size() && line.compare(line.size() - name.size(), name.size(), name) == 0)
                return true;
    }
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
// and lets it go on. False when the run ended before it was seen reading.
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

struct Case {
    std::string engine;
    std::string a, b;  // file names
    bool shorten_a;
};

TEST(ShortenedInput, ByAFewBytesWhileReadIsAWordedError) {
    TempDir dir;
    const size_t rows = 100000;
    const std::string csv_a = csv_rows(rows, "a"), csv_b = csv_rows(rows, "b"), json_a = ndjson_rows(rows, "a");
    const std::vector<Case> cases = {{"turbo", "a.csv", "b.csv", true},
                                     {"turbo", "a.csv", "b.csv", false},
                                     {"turbo", "a.ndjson", "b.csv", true},
                                     {"native", "a.csv", "b.csv", true},
                                     {"sortmerge", "a.csv", "b.csv", false}};
    for (const auto& c : cases) {
        const std::string victim = c.shorten_a ? c.a : c.b;
        SCOPED_TRACE(c.engine + " " + victim);
        bool shortened = false;
        for (int attempt = 0; attempt < 5 && !shortened; ++attempt) {
            dir.write("a.csv", csv_a);
            dir.write("b.csv", csv_b);
            dir.write("a.ndjson", json_a);
            fs::remove_all(dir.path() / "e");
            const fs::path path = fs::canonical(dir.path() / victim);
            RunningQuorvex run(RunOptions{{"compare", c.a, c.b, "-k", "id", "--engine", c.engine, "-o", "r.html",
                                           "--export-dir", "e", "--json", "s.json"},
                                          dir.path()});
            shortened = shorten_while_read(run, path, 3);
            auto r = run.wait();
            if (!shortened) continue;
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "error: " + victim + " changed while it was being read\n");
            EXPECT_FALSE(fs::exists(dir.path() / "r.html"));
            EXPECT_FALSE(fs::exists(dir.path() / "s.json"));
            EXPECT_TRUE(!fs::exists(dir.path() / "e") || fs::is_empty(dir.path() / "e"));
        }
        EXPECT_TRUE(shortened) << "the run ended before it was seen reading " << victim;
    }
}

}  // namespace
