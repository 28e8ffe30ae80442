/*
 * Guards input mappings against SIGBUS with a fixed slot table that registering threads and a
 * handler share. The handler is installed on the first watch. watch and release change a slot
 * under g_lock and publish its range through atomics that the handler reads without locking.
 * release keeps the first faulted slot's path for changed_input_path.
 */
#include "base/mapping_faults.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <mutex>

namespace quorvex {

namespace {

// claimed marks a slot taken by a guard and is touched only under g_lock; a nonzero start is what
// the handler matches.
struct Slot {
    std::atomic<uintptr_t> start{0};  // 0: free
    std::atomic<uintptr_t> end{0};    // page-rounded
    std::atomic<bool> faulted{false};
    std::atomic<bool> claimed{false};
    std::string path;  // written under g_lock before the range is published; never read by the handler
};

Slot g_slots[kMaxGuardedMappings];
std::mutex g_lock;                           // registration and the paths
std::optional<std::string> g_first_faulted;  // kept once its slot is released
std::atomic<int> g_first_faulted_slot{-1};   // the first slot that faulted, while it is registered
std::atomic<bool> g_any_fault{false};
struct sigaction g_previous {};
uintptr_t g_page_size = 4096;
std::once_flag g_installed;

void on_bus_error(int signal, siginfo_t* info, void* context) {
    const int saved = errno;
    const uintptr_t address = reinterpret_cast<uintptr_t>(info->si_addr);
    for (size_t i = 0; i < kMaxGuardedMappings; ++i) {
        Slot& slot = g_slots[i];
        const uintptr_t start = slot.start.load(std::memory_order_acquire);
        const uintptr_t end = slot.end.load(std::memory_order_acquire);
        if (start == 0 || address < start || address >= end) continue;
        // Zero pages replace the mapping from the start of the faulting page to its end; earlier
        // pages stay as they were.
        const uintptr_t page = address & ~(g_page_size - 1);
        void* zeros = ::mmap(reinterpret_cast<void*>(page), end - page, PROT_READ,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        // Without the zero pages the read would fault again at once, so a failed mmap passes the
        // signal on as for an unknown address.
        if (zeros == MAP_FAILED) break;
        slot.faulted.store(true, std::memory_order_release);
        int none = -1;
        // The exchange succeeds only while the value is still -1, so only the first faulting slot
        // is recorded.
        g_first_faulted_slot.compare_exchange_strong(none, static_cast<int>(i), std::memory_order_acq_rel);
        g_any_fault.store(true, std::memory_order_release);
        // errno is restored because mmap may have changed it under the interrupted code.
        errno = saved;
        return;  // the read starts again, over zeros
    }
    // Not an input's mapping: hand the fault back to whoever handled it before (the
    // default action ends the process) and let the instruction fault again.
    if ((g_previous.sa_flags & SA_SIGINFO) != 0 && g_previous.sa_sigaction != nullptr) {
        // A SA_SIGINFO handler is called directly. Otherwise the earlier action is put back, and
        // the returning instruction faults again under it.
        g_previous.sa_sigaction(signal, info, context);
    } else {
        ::sigaction(SIGBUS, &g_previous, nullptr);
    }
    errno = saved;
}

void install_handler() {
    long page = ::sysconf(_SC_PAGESIZE);
    if (page > 0) g_page_size = static_cast<uintptr_t>(page);
    struct sigaction action {};
    action.sa_sigaction = on_bus_error;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    ::sigaction(SIGBUS, &action, &g_previous);
}

}  // namespace

bool MappingFaultGuard::watch(const void* start, size_t length, std::string_view path) {
    release();
    std::call_once(g_installed, install_handler);
    const uintptr_t from = reinterpret_cast<uintptr_t>(start);
    // A null start or zero length registers nothing, though the handler is installed by then.
    if (from == 0 || length == 0) return false;
    // Rounded up to whole pages, the unit the handler remaps: with 4096-byte pages, 5000 bytes end
    // 8192 after start.
    const uintptr_t to = from + ((length + g_page_size - 1) & ~(g_page_size - 1));
    std::lock_guard guard(g_lock);
    for (size_t i = 0; i < kMaxGuardedMappings; ++i) {
        Slot& slot = g_slots[i];
        if (slot.claimed.load(std::memory_order_relaxed)) continue;
        slot.claimed.store(true, std::memory_order_relaxed);
        slot.path.assign(path);
        slot.faulted.store(false, std::memory_order_relaxed);
        // end is stored before start, both with release order, so a handler that sees the new
        // start also sees its end.
        slot.end.store(to, std::memory_order_release);
        slot.start.store(from, std::memory_order_release);
        slot_ = static_cast<int>(i);
        return true;
    }
    return false;
}

void MappingFaultGuard::release() {
    if (slot_ < 0) return;
    std::lock_guard guard(g_lock);
    Slot& slot = g_slots[slot_];
    slot.start.store(0, std::memory_order_release);
    slot.end.store(0, std::memory_order_release);
    // The first faulted slot's path is copied out before the slot is cleared, so it outlives the
    // guard; later releases keep nothing.
    if (slot.faulted.load(std::memory_order_acquire) && !g_first_faulted &&
        g_first_faulted_slot.load(std::memory_order_acquire) == slot_)
        g_first_faulted = slot.path;
    slot.path.clear();
    slot.claimed.store(false, std::memory_order_relaxed);
    slot_ = -1;
}

bool any_mapping_faulted() { return g_any_fault.load(std::memory_order_acquire); }

std::optional<std::string> changed_input_path() {
    if (!any_mapping_faulted()) return std::nullopt;
    std::lock_guard guard(g_lock);
    if (g_first_faulted) return g_first_faulted;
    int slot = g_first_faulted_slot.load(std::memory_order_acquire);
    // Without a kept path, the first faulted slot's path is read while that slot is still claimed.
    if (slot >= 0 && g_slots[slot].claimed.load(std::memory_order_relaxed)) return g_slots[slot].path;
    return std::nullopt;
}

std::string changed_input_message(const std::string& path) { return path + " changed while it was being read"; }

Status stop_if_an_input_changed() {
    if (!any_mapping_faulted()) return {};
    return fail(changed_input_message(changed_input_path().value_or("an input")));
}

}  // namespace quorvex
