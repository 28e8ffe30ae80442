/*
 * Makes, limits, reads and removes memory cgroups through plain file operations on the kernel's
 * cgroup filesystem. make picks the v2 root that gives new groups the memory controller, else the
 * v1 memory hierarchy. It then creates a uniquely named directory and writes the limit files into
 * it. peak and oom_kills read counter files in that directory, and remove or the destructor
 * deletes it.
 */
#include "memory_cgroup.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

std::string read_small(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    // Empty text when the file cannot be opened, so a counter file the kernel lacks gives nullopt
    // to the callers below.
    return in ? text.str() : std::string();
}

bool has_word(const std::string& text, const std::string& word) {
    std::istringstream words(text);
    for (std::string w; words >> w;)
        if (w == word) return true;
    return false;
}

// The number after `name` on its own line of a "name value" file.
std::optional<uint64_t> field(const fs::path& file, const std::string& name) {
    std::istringstream lines(read_small(file));
    std::string key;
    uint64_t value = 0;
    // Reads whitespace-separated key and number pairs, e.g. a line "oom_kill 3" gives 3 for name
    // oom_kill. The loop stops at the first value that is not a number, so keys after it are not
    // seen.
    while (lines >> key >> value)
        if (key == name) return value;
    return std::nullopt;
}

std::optional<uint64_t> number(const fs::path& file) {
    std::istringstream in(read_small(file));
    uint64_t value = 0;
    if (in >> value) return value;
    return std::nullopt;
}

bool write_text(const fs::path& file, const std::string& text, std::string& why_not) {
    std::ofstream out(file);
    out << text;
    out.flush();
    if (out) return true;
    why_not = "cannot write " + text + " to " + file.string() + ": " + std::strerror(errno);
    return false;
}

// The v2 hierarchy's root where new groups get the memory controller, else "".
fs::path v2_root() {
    // The second path is where a hybrid layout mounts the v2 hierarchy. "memory" in
    // subtree_control means that groups made under that root get the memory controller.
    for (const char* root : {"/sys/fs/cgroup", "/sys/fs/cgroup/unified"}) {
        const fs::path path(root);
        if (fs::exists(path / "cgroup.subtree_control") &&
            has_word(read_small(path / "cgroup.subtree_control"), "memory"))
            return path;
    }
    return {};
}

}  // namespace

std::unique_ptr<MemoryCgroup> MemoryCgroup::make(uint64_t limit, std::string& why_not) {
    if (geteuid() != 0) {
        why_not = "a memory cgroup needs root";
        return nullptr;
    }
    fs::path root = v2_root();
    const bool v2 = !root.empty();
    if (!v2) root = "/sys/fs/cgroup/memory";
    if (!v2 && !fs::exists(root / "memory.limit_in_bytes")) {
        why_not =
            "no cgroup v2 hierarchy with the memory controller enabled for new groups, and no cgroup v1 "
            "memory hierarchy at /sys/fs/cgroup/memory";
        return nullptr;
    }
    static std::atomic<unsigned> made{0};
    // The process id and a per-process counter keep names apart between concurrent test processes
    // and between groups made in one process.
    const fs::path path = root / ("quorvex-test-" + std::to_string(getpid()) + "-" + std::to_string(made++));
    std::error_code error;
    // create_directory returns false with no error when the directory already exists, hence the
    // "it exists" text.
    if (!fs::create_directory(path, error) || error) {
        why_not = "cannot make the cgroup " + path.string() + ": " + (error ? error.message() : "it exists");
        return nullptr;
    }
    // The group is owned before the limits are written, so a failed write returns nullptr and the
    // destructor removes the directory just made.
    std::unique_ptr<MemoryCgroup> group(new MemoryCgroup(path, v2));
    const std::string bytes = std::to_string(limit);
    bool limited =
        v2 ? write_text(path / "memory.max", bytes, why_not) &&
                 (!fs::exists(path / "memory.swap.max") || write_text(path / "memory.swap.max", "0", why_not))
           : write_text(path / "memory.limit_in_bytes", bytes, why_not);
    // Without swap limited too, a v1 group could page out instead of being held to the limit.
    if (limited && !v2 && fs::exists(path / "memory.memsw.limit_in_bytes"))
        limited = write_text(path / "memory.memsw.limit_in_bytes", bytes, why_not);
    // why_not already holds the message of the write that failed.
    if (!limited) return nullptr;
    return group;
}

MemoryCgroup::~MemoryCgroup() { remove(); }

std::optional<uint64_t> MemoryCgroup::peak() const {
    return number(path_ / (v2_ ? "memory.peak" : "memory.max_usage_in_bytes"));
}

std::optional<uint64_t> MemoryCgroup::oom_kills() const {
    return v2_ ? field(path_ / "memory.events", "oom_kill") : field(path_ / "memory.oom_control", "oom_kill");
}

bool MemoryCgroup::remove() {
    if (removed_) return true;
    // A process that has just been reaped may still be leaving the group: try for a while.
    for (int attempt = 0; attempt < 200; ++attempt) {
        // rmdir fails with EBUSY while processes remain in the group; ENOENT means the group is
        // already gone and counts as removed.
        if (rmdir(path_.c_str()) == 0 || errno == ENOENT) {
            removed_ = true;
            return true;
        }
        if (errno != EBUSY) return false;
        // 200 tries of 10 ms allow about two seconds for the group to empty. Any error other than
        // EBUSY ends the tries at once.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}
