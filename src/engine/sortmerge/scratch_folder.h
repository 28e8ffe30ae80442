// The sort-merge engine's scratch folder: one folder per comparison, named
// "quorvex-sortmerge-{}-{}" (the process id, then the wall-clock time in
// nanoseconds since 1970) in the folder TMPDIR names, else /tmp. Each side's runs
// go into a sub-folder of it ("a", "b").
//
// The folder holds the compared data, so it is private and only ever ours: it is
// made exclusively with mode 0700 (a name that exists already, a folder or a link
// someone planted there, is never used: the next timestamp is tried), the side
// folders are made 0700 and opened without following links, and run files are
// created exclusively in them, never through a link, with mode 0600. Everything
// inside is reached through the folders' descriptors, not through paths.
//
// The guard removes the folder with everything in it when it goes, whether the
// comparison succeeded or failed, without following links; the folder is
// registered with the interrupt handler (interrupt_cleanup.h) before it is made,
// so that SIGINT, SIGTERM or SIGHUP remove it too.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/interrupt_cleanup.h"

namespace quorvex {

// One side's folder of run files, "run-{}.bin" numbered from 0 in the order made.
class SideFolder {
public:
    SideFolder() = default;
    SideFolder(const SideFolder&) = delete;
    SideFolder& operator=(const SideFolder&) = delete;
    SideFolder(SideFolder&& other) noexcept
        : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)), made_(other.made_) {}
    SideFolder& operator=(SideFolder&& other) noexcept;
    ~SideFolder() { close(); }

    const std::string& path() const { return path_; }
    int fd() const { return fd_; }
    // The number of the next run file; each call gives a new one.
    uint64_t next_run_number() { return made_++; }
    static std::string run_name(uint64_t number) { return "run-" + std::to_string(number) + ".bin"; }
    // Removes a run file that has been merged into another (a failure is ignored:
    // the folder goes at the end anyway).
    void remove_run(uint64_t number) const;
    void close();

private:
    friend class SpillDirGuard;
    std::string path_;
    int fd_ = -1;
    uint64_t made_ = 0;
};

class SpillDirGuard {
public:
    SpillDirGuard() = default;
    SpillDirGuard(const SpillDirGuard&) = delete;
    SpillDirGuard& operator=(const SpillDirGuard&) = delete;
    SpillDirGuard(SpillDirGuard&& other) noexcept
        : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)), cleanup_(std::move(other.cleanup_)) {
        other.path_.clear();
    }
    SpillDirGuard& operator=(SpillDirGuard&&) = delete;
    ~SpillDirGuard() { remove(); }

    const std::string& path() const { return path_; }
    // Makes the side folder `name` (0700) and opens it. Errors: the system's text.
    Result<SideFolder> create_side(std::string_view name) const;
    // Removes the folder and everything in it; nothing is left to remove after.
    void remove();

private:
    friend Result<SpillDirGuard> create_spill_dir_in(const std::string& parent, uint64_t (*clock)());
    std::string path_;
    int fd_ = -1;
    InterruptCleanup cleanup_;
};

// The scratch folder's name for a process id and a time.
std::string spill_dir_name(uint64_t pid, uint64_t nanoseconds);

// The wall-clock time in nanoseconds since 1970 (0 before it).
uint64_t wall_clock_nanoseconds();

// Makes a new scratch folder in `parent` (made with its missing parents first),
// its name's time read from `clock` (a later one for each name tried). Errors:
// the system's text alone.
Result<SpillDirGuard> create_spill_dir_in(const std::string& parent, uint64_t (*clock)() = wall_clock_nanoseconds);
// The same in the system's temporary folder: TMPDIR, else /tmp (an empty TMPDIR
// counts as unset).
Result<SpillDirGuard> create_spill_dir();

}  // namespace quorvex
