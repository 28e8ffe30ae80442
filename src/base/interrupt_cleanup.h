// Paths to remove should the process be interrupted.
//
// Whatever the program writes under a temporary name (an output being written
// before it is renamed into place, a scratch folder of spilled runs) is
// registered here for as long as it exists under that name. When SIGINT, SIGTERM
// or SIGHUP would end the process, a handler removes every registered path (a
// file with unlink, a folder with everything in it) and then lets the signal end
// the process as it would have. The handler uses only async-signal-safe calls:
// the registrations live in a fixed table of path buffers, and a folder is
// emptied with getdents64 and unlinkat. A signal that was ignored when the first
// path was registered stays ignored.
//
// A path is registered before it is created (removing a path that does not
// exist is no error), so that no moment leaves it behind. Ordinary failures and
// exceptions remove their paths themselves (the owners' destructors); the table
// only covers the signals. A scratch folder registers with CleanupKind::Folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

namespace quorvex {

enum class CleanupKind : uint8_t { File, Folder };

// One registered path. Destroying or releasing it unregisters the path without
// removing it: the owner has renamed, removed or kept it by then.
class InterruptCleanup {
public:
    InterruptCleanup() = default;
    InterruptCleanup(const InterruptCleanup&) = delete;
    InterruptCleanup& operator=(const InterruptCleanup&) = delete;
    InterruptCleanup(InterruptCleanup&& other) noexcept : slot_(std::exchange(other.slot_, -1)) {}
    InterruptCleanup& operator=(InterruptCleanup&& other) noexcept {
        if (this != &other) {
            release();
            slot_ = std::exchange(other.slot_, -1);
        }
        return *this;
    }
    ~InterruptCleanup() { release(); }

    // Registers the path (installing the handlers the first time). 0, or
    // ENAMETOOLONG for a path longer than the table holds, or EMFILE when the table
    // is full.
    int register_path(std::string_view path, CleanupKind kind);
    bool registered() const { return slot_ >= 0; }
    void release();

private:
    int slot_ = -1;
};

// The most paths registered at once, and the longest path (bytes).
inline constexpr size_t kMaxInterruptCleanups = 64;
inline constexpr size_t kMaxInterruptCleanupPath = 4095;

// Removes a folder and everything in it with async-signal-safe calls only (what
// the handler does for a folder); links are removed, never followed. 0 or the
// errno of the first removal that failed.
int remove_tree_signal_safe(const char* path);

}  // namespace quorvex
