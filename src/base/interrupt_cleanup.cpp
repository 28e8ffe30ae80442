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
    RemovalByName by_name;
    char path[kMaxInterruptCleanupPath + 1] = {};
};

Slot g_slots[kMaxInterruptCleanups];
std::once_flag g_handlers_installed;

// The signals whose default action ends the process, less those of a fault in
// the program itself (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS,
// which a handler must not outlive) and SIGXFSZ (ignored instead). SIGKILL cannot
// be caught; the real-time signals are added when the handlers are installed.
constexpr int kSignals[] = {SIGINT,  SIGTERM,   SIGHUP,  SIGQUIT, SIGPIPE, SIGALRM,   SIGUSR1,
                            SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO,   SIGSTKFLT, SIGPWR};

// Every signal the handler may be installed for, blocked while it runs so that
// only one cleanup runs at a time.
sigset_t caught_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : kSignals) sigaddset(&set, signal);
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) sigaddset(&set, signal);
    return set;
}

bool at_its_default(int signal) {
    struct sigaction old {};
    if (::sigaction(signal, nullptr, &old) != 0) return false;
    return (old.sa_flags & SA_SIGINFO) == 0 && old.sa_handler == SIG_DFL;
}

bool out_of_descriptors(int err) { return err == EMFILE || err == ENFILE; }

// Folders nested deeper than this are left after their files are removed.
constexpr int kMaxTreeDepth = 16;

int remove_tree_at(int parent, const char* name, int depth) {
    int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int open_error = errno;
        if (open_error == ENOENT) return 0;
        if (out_of_descriptors(open_error)) {
            // It cannot be listed: it goes here only when it is empty, or no folder.
            if (::unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT) return 0;
            if (errno == ENOTDIR && ::unlinkat(parent, name, 0) == 0) return 0;
            return open_error;
        }
        // Not a folder: remove the entry itself.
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

// The first error of a removal of a whole tree, its removal by name after it when
// a folder could not be opened for want of a descriptor.
int remove_tree_or_by_name(const char* path, RemovalByName by_name) {
    const int err = remove_tree_at(AT_FDCWD, path, 0);
    if (err == 0 || by_name.remove == nullptr) return err;
    // Without a descriptor the folders cannot be listed, nor, when one was
    // listed, a folder inside it: what the owner knows it made goes by name.
    if (!out_of_descriptors(err)) return err;
    return by_name.remove(path, by_name.context);
}

void remove_registered_paths() {
    char path[kMaxInterruptCleanupPath + 1];
    for (Slot& slot : g_slots) {
        uint32_t before = slot.generation.load(std::memory_order_acquire);
        if ((before & 1) != 0 || slot.state.load(std::memory_order_acquire) != kActive) continue;
        CleanupKind kind = slot.kind;
        RemovalByName by_name = slot.by_name;
        std::memcpy(path, slot.path, sizeof path);
        path[kMaxInterruptCleanupPath] = '\0';
        std::atomic_thread_fence(std::memory_order_acquire);
        if (slot.generation.load(std::memory_order_relaxed) != before) continue;  // changed while copied
        if (kind == CleanupKind::File)
            ::unlink(path);
        else
            remove_tree_or_by_name(path, by_name);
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

void install_handler(int signal, const sigset_t& mask) {
    // An ignored signal (a run under nohup, say) stays ignored, and a handler
    // someone else installed stays theirs.
    if (!at_its_default(signal)) return;
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    action.sa_mask = mask;  // one cleanup at a time
    action.sa_flags = SA_RESTART;
    ::sigaction(signal, &action, nullptr);
}

void install_handlers() {
    const sigset_t mask = caught_signals();
    for (int signal : kSignals) install_handler(signal, mask);
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) install_handler(signal, mask);
}

}  // namespace

int remove_tree_signal_safe(const char* path, RemovalByName by_name) { return remove_tree_or_by_name(path, by_name); }

bool join_path_signal_safe(char* out, size_t capacity, const char* folder, const char* name) {
    const size_t folder_length = std::strlen(folder), name_length = std::strlen(name);
    if (capacity == 0 || folder_length + 1 + name_length >= capacity) return false;
    std::memcpy(out, folder, folder_length);
    out[folder_length] = '/';
    std::memcpy(out + folder_length + 1, name, name_length + 1);
    return true;
}

bool numbered_name_signal_safe(char* out, size_t capacity, const char* prefix, uint64_t number, const char* suffix) {
    char digits[20];
    size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number > 0);
    const size_t prefix_length = std::strlen(prefix), suffix_length = std::strlen(suffix);
    if (capacity == 0 || prefix_length + count + suffix_length >= capacity) return false;
    std::memcpy(out, prefix, prefix_length);
    for (size_t i = 0; i < count; ++i) out[prefix_length + i] = digits[count - 1 - i];
    std::memcpy(out + prefix_length + count, suffix, suffix_length + 1);
    return true;
}

void ignore_file_size_signal() {
    if (!at_its_default(SIGXFSZ)) return;
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGXFSZ, &action, nullptr);
}

int InterruptCleanup::register_path(std::string_view path, CleanupKind kind, RemovalByName by_name) {
    release();
    if (path.size() > kMaxInterruptCleanupPath || path.find('\0') != std::string_view::npos) return ENAMETOOLONG;
    std::call_once(g_handlers_installed, install_handlers);
    for (size_t i = 0; i < kMaxInterruptCleanups; ++i) {
        Slot& slot = g_slots[i];
        uint32_t expected = kFree;
        if (!slot.state.compare_exchange_strong(expected, kFilling, std::memory_order_acq_rel)) continue;
        slot.generation.fetch_add(1, std::memory_order_acq_rel);  // odd: being written
        slot.kind = kind;
        slot.by_name = by_name;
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
