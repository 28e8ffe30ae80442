// A memory cgroup of its own for one run of a program under a real memory limit:
// made under the cgroup v2 hierarchy where its memory controller is enabled for
// new groups, else under the cgroup v1 memory hierarchy; needs root. A process
// joins it by writing its id to procs_file() before it starts (see the e2e
// harness's RunOptions::cgroup_procs). The group is removed by remove() or at the
// latest by the destructor, once the processes in it have ended.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

class MemoryCgroup {
public:
    // The cgroup with this limit in bytes, or nullptr with `why_not` saying why
    // none can be made here (not root, no memory controller, a write refused).
    static std::unique_ptr<MemoryCgroup> make(uint64_t limit, std::string& why_not);
    MemoryCgroup(const MemoryCgroup&) = delete;
    MemoryCgroup& operator=(const MemoryCgroup&) = delete;
    ~MemoryCgroup();

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path procs_file() const { return path_ / "cgroup.procs"; }
    bool v2() const { return v2_; }
    // The most memory charged to the group at once (v1 memory.max_usage_in_bytes,
    // v2 memory.peak where the kernel has it).
    std::optional<uint64_t> peak() const;
    // How many times a process in the group was killed for want of memory
    // (v1 memory.oom_control, v2 memory.events "oom_kill").
    std::optional<uint64_t> oom_kills() const;
    // Removes the group (its processes must have ended); true when it is gone.
    bool remove();

private:
    MemoryCgroup(std::filesystem::path path, bool v2) : path_(std::move(path)), v2_(v2) {}
    std::filesystem::path path_;
    bool v2_ = false;
    bool removed_ = false;
};
