// The sort-merge engine's scratch folder: one folder per comparison, named
// "quorvex-sortmerge-{}-{}" (the process id, then the wall-clock time in
// nanoseconds since 1970) in the folder TMPDIR names (EngineSettings carries it),
// else /tmp. That folder is used as it is, never made: a TMPDIR that does not
// exist or is no folder is an error that names it. Each side's runs go into a
// sub-folder of it ("a", "b").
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
// so that a signal that ends the process removes it too. When no descriptor is
// left to list it with, the removal goes by name: the side folders made and the
// run files numbered below each side's count.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/interrupt_cleanup.h"
#include "base/owned_fd.h"

namespace quorvex {

// What a scratch folder holds, as its removal by name needs it: the side folders
// made (their names) and, for each, how many run numbers were given out. Written
// by the owner, read by the interrupt handler.
struct ScratchContents {
    static constexpr size_t kMaxSides = 4;
    static constexpr size_t kMaxSideName = 15;
    struct Side {
        char name[kMaxSideName + 1] = {};
        std::atomic<uint64_t> runs{0};
    };
    Side sides[kMaxSides];
    std::atomic<size_t> side_count{0};
};

// Removes a scratch folder by those names (a RemovalByName function, its context
// a ScratchContents), async-signal-safe. 0 or the errno of the first removal
// that failed.
int remove_scratch_by_name(const char* path, const void* contents);

// One side's folder of run files, "run-{}.bin" numbered from 0 in the order made.
class SideFolder {
public:
    SideFolder() = default;
    SideFolder(const SideFolder&) = delete;
    SideFolder& operator=(const SideFolder&) = delete;
    SideFolder(SideFolder&& other) noexcept
        : path_(std::move(other.path_)),
          fd_(std::move(other.fd_)),
          made_(other.made_),
          published_(std::move(other.published_)) {}
    SideFolder& operator=(SideFolder&& other) noexcept;
    ~SideFolder() { close(); }

    const std::string& path() const { return path_; }
    int fd() const { return fd_.get(); }
    // The number of the next run file; each call gives a new one (counted in the
    // scratch folder's contents before the file is made).
    uint64_t next_run_number();
    static constexpr const char* kRunPrefix = "run-";
    static constexpr const char* kRunSuffix = ".bin";
    static std::string run_name(uint64_t number) { return kRunPrefix + std::to_string(number) + kRunSuffix; }
    // The path of run file `number`, for messages.
    std::string run_path(uint64_t number) const { return path_ + "/" + run_name(number); }
    // Removes a run file that has been merged into another (a failure is ignored:
    // the folder goes at the end anyway).
    void remove_run(uint64_t number) const;
    void close();

private:
    friend class SpillDirGuard;
    std::string path_;
    OwnedFd fd_;
    uint64_t made_ = 0;
    std::shared_ptr<std::atomic<uint64_t>> published_;  // the count in the scratch folder's contents
};

class SpillDirGuard {
public:
    SpillDirGuard() = default;
    SpillDirGuard(const SpillDirGuard&) = delete;
    SpillDirGuard& operator=(const SpillDirGuard&) = delete;
    SpillDirGuard(SpillDirGuard&& other) noexcept
        : path_(std::move(other.path_)),
          fd_(std::move(other.fd_)),
          contents_(std::move(other.contents_)),
          cleanup_(std::move(other.cleanup_)) {
        other.path_.clear();
    }
    SpillDirGuard& operator=(SpillDirGuard&&) = delete;
    ~SpillDirGuard() { remove(); }

    const std::string& path() const { return path_; }
    // Makes the side folder `name` (0700) and opens it. Errors name the folder.
    Result<SideFolder> create_side(std::string_view name) const;
    // Removes the folder and everything in it; nothing is left to remove after.
    void remove();

private:
    friend Result<SpillDirGuard> create_spill_dir_named(const std::string& parent, std::string_view place,
                                                        uint64_t (*clock)());
    std::string path_;
    OwnedFd fd_;
    std::shared_ptr<ScratchContents> contents_;
    InterruptCleanup cleanup_;
};

// "cannot {action} {object}: {the system's text}", and what to do when the
// process has no file descriptor left: the shape of every error of the scratch
// folder and its run files.
RunError scratch_io_error(std::string_view action, std::string_view object, int err);

// The scratch folder's name for a process id and a time.
std::string spill_dir_name(uint64_t pid, uint64_t nanoseconds);

// The wall-clock time in nanoseconds since 1970 (0 before it).
uint64_t wall_clock_nanoseconds();

// Makes a new scratch folder in the folder `parent` (which must exist), its
// name's time read from `clock` (a later one for each name tried). Errors name
// the place: "cannot create the scratch folder in {place}:
// {the system's text}".
Result<SpillDirGuard> create_spill_dir_named(const std::string& parent, std::string_view place,
                                             uint64_t (*clock)() = wall_clock_nanoseconds);
// The same, the place named by the folder's path.
Result<SpillDirGuard> create_spill_dir_in(const std::string& parent, uint64_t (*clock)() = wall_clock_nanoseconds);
// The same in the system's temporary folder: `tmpdir` (TMPDIR, as the settings
// carry it), else /tmp; the place is "TMPDIR={path}" when TMPDIR is set.
Result<SpillDirGuard> create_spill_dir(const std::optional<std::string>& tmpdir);

}  // namespace quorvex
