#include "base/interrupt_cleanup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>

namespace quorvex {

namespace {

// A slot is free, being filled by a registration, or active. Its generation
// changes on every registration and release, so that the handler can tell a path
// that changed while it copied it (a seqlock: odd while the slot is written).
enum SlotState : uint32_t { kFree = 0, kFilling = 1, kActive = 2 };

struct Slot {
    std::atomic<uint32_t> state{kFree};
    std::atomic<uint32_t> generation{0};
    CleanupKind kind = CleanupKind::File;
    char path[kMaxInterruptCleanupPath + 1] = {};
};

Slot g_slots[kMaxInterruptCleanups];
std::once_flag g_handlers_installed;
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Folders nested deeper than this are left after their files are removed.
constexpr int kMaxTreeDepth = 16;

int remove_tree_at(int parent, const char* name, int depth) {
    int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // Not a folder (or gone): remove the entry itself.
        if (::unlinkat(parent, name, 0) == 0 || errno == ENOENT) return 0;
        return errno;
    }
    int first_error = 0;
    alignas(8) char buffer[4096];
    // Passes over the listing until one removes nothing: entries removed while the
    // folder is read may make the listing skip others.
    for (bool removed = true; removed;) {
        removed = false;
        ::lseek(fd, 0, SEEK_SET);
        for (;;) {
            ssize_t n = ::getdents64(fd, buffer, sizeof buffer);
            if (n <= 0) break;
            for (ssize_t at = 0; at < n;) {
                const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
                at += entry->d_reclen;
                const char* child = entry->d_name;
                if (std::strcmp(child, ".") == 0 || std::strcmp(child, "..") == 0) continue;
                int err = 0;
                if (entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN)
                    err = depth < kMaxTreeDepth ? remove_tree_at(fd, child, depth + 1) : ENOTEMPTY;
                else if (::unlinkat(fd, child, 0) != 0)
                    err = errno;
                if (err == 0)
                    removed = true;
                else if (first_error == 0)
                    first_error = err;
            }
        }
    }
    ::close(fd);
    if (::unlinkat(parent, name, AT_REMOVEDIR) != 0 && errno != ENOENT && first_error == 0) first_error = errno;
    return first_error;
}

void remove_registered_paths() {
    char path[kMaxInterruptCleanupPath + 1];
    for (Slot& slot : g_slots) {
        uint32_t before = slot.generation.load(std::memory_order_acquire);
        if ((before & 1) != 0 || slot.state.load(std::memory_order_acquire) != kActive) continue;
        CleanupKind kind = slot.kind;
        std::memcpy(path, slot.path, sizeof path);
        path[kMaxInterruptCleanupPath] = '\0';
        std::atomic_thread_fence(std::memory_order_acquire);
        if (slot.generation.load(std::memory_order_relaxed) != before) continue;  // changed while copied
        if (kind == CleanupKind::File)
            ::unlink(path);
        else
            remove_tree_signal_safe(path);
    }
}

void on_interrupt(int signal) {
    int saved = errno;
    remove_registered_paths();
    // End the process as the signal would have: the default action, raised again
    // (it is blocked while this handler runs and arrives as it returns).
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    ::raise(signal);
    errno = saved;
}

void install_handlers() {
    for (int signal : kSignals) {
        struct sigaction old {};
        if (::sigaction(signal, nullptr, &old) != 0) continue;
        // An ignored signal (a run under nohup, say) stays ignored, and a handler
        // someone else installed stays theirs.
        if ((old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL) continue;
        struct sigaction action {};
        action.sa_handler = on_interrupt;
        sigemptyset(&action.sa_mask);
        for (int other : kSignals) sigaddset(&action.sa_mask, other);  // one cleanup at a time
        action.sa_flags = SA_RESTART;
        ::sigaction(signal, &action, nullptr);
    }
}

}  // namespace

int remove_tree_signal_safe(const char* path) { return remove_tree_at(AT_FDCWD, path, 0); }

int InterruptCleanup::register_path(std::string_view path, CleanupKind kind) {
    release();
    if (path.size() > kMaxInterruptCleanupPath || path.find('\0') != std::string_view::npos) return ENAMETOOLONG;
    std::call_once(g_handlers_installed, install_handlers);
    for (size_t i = 0; i < kMaxInterruptCleanups; ++i) {
        Slot& slot = g_slots[i];
        uint32_t expected = kFree;
        if (!slot.state.compare_exchange_strong(expected, kFilling, std::memory_order_acq_rel)) continue;
        slot.generation.fetch_add(1, std::memory_order_acq_rel);  // odd: being written
        slot.kind = kind;
        std::memcpy(slot.path, path.data(), path.size());
        slot.path[path.size()] = '\0';
        slot.generation.fetch_add(1, std::memory_order_release);  // even again
        slot.state.store(kActive, std::memory_order_release);
        slot_ = static_cast<int>(i);
        return 0;
    }
    return EMFILE;
}

void InterruptCleanup::release() {
    if (slot_ < 0) return;
    Slot& slot = g_slots[slot_];
    slot.generation.fetch_add(2, std::memory_order_acq_rel);
    slot.state.store(kFree, std::memory_order_release);
    slot_ = -1;
}

}  // namespace quorvex
