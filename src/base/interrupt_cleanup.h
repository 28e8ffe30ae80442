// Paths to remove should the process be interrupted.
//
// Whatever the program writes under a temporary name (an output being written
// before it is renamed into place, a scratch folder of spilled runs) is
// registered here for as long as it exists under that name. When a signal whose
// default action ends the process arrives (SIGINT, SIGTERM, SIGHUP, SIGQUIT,
// SIGPIPE, SIGALRM, the user and profiling signals, SIGXCPU, the real-time
// signals...), a handler removes every registered path (a file with unlink, a
// folder with everything in it) and then lets the signal end the process as it
// would have. The signals of a fault in the program itself (SIGSEGV, SIGBUS,
// SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS) are left alone. The handler uses only
// async-signal-safe calls: the registrations live in a fixed table of path
// buffers, and a folder is emptied with getdents64 and unlinkat. A signal that
// was ignored, or that someone else handles, when the first path was registered
// stays so.
//
// SIGXFSZ (a write past the file size limit) is ignored instead, from program
// start (ignore_file_size_signal): the write then fails with EFBIG, and its
// writer reports the error and removes what it wrote, as on a full disk.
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

// How a folder's owner removes it by the names of what it made inside, when the
// folder cannot be listed for want of a file descriptor (EMFILE, ENFILE): an
// async-signal-safe function given the folder's path and `context`, which must
// stay valid while the path is registered. 0 or the errno of the first removal
// that failed.
struct RemovalByName {
    int (*remove)(const char* path, const void* context) = nullptr;
    const void* context = nullptr;
};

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

    // Registers the path (installing the handlers the first time); a folder may
    // come with its removal by name. 0, or ENAMETOOLONG for a path longer than the
    // table holds, or EMFILE when the table is full.
    int register_path(std::string_view path, CleanupKind kind, RemovalByName by_name = {});
    bool registered() const { return slot_ >= 0; }
    void release();

private:
    int slot_ = -1;
};

// The most paths registered at once, and the longest path (bytes).
inline constexpr size_t kMaxInterruptCleanups = 64;
inline constexpr size_t kMaxInterruptCleanupPath = 4095;

// Removes a folder and everything in it with async-signal-safe calls only (what
// the handler does for a folder); links are removed, never followed. When a
// folder in it cannot be opened for want of a descriptor, `by_name` (if it has a
// function) removes what is left. 0 or the errno of the first removal that failed.
int remove_tree_signal_safe(const char* path, RemovalByName by_name = {});

// Writes "{folder}/{name}" into `out` (`capacity` bytes with the terminating
// zero), async-signal-safe; false when it does not fit.
bool join_path_signal_safe(char* out, size_t capacity, const char* folder, const char* name);
// Writes "{prefix}{number}{suffix}" into `out` likewise.
bool numbered_name_signal_safe(char* out, size_t capacity, const char* prefix, uint64_t number, const char* suffix);

// Ignores SIGXFSZ unless someone else handles it; called at program start.
void ignore_file_size_signal();

}  // namespace quorvex
