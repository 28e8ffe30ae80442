// Faults on a mapped input: a file that another process truncates while this one
// reads its mapping.
//
// Reading a page of a shared file mapping that lies past the file's current end
// raises SIGBUS, which would end the process without a word. Every input mapping
// is registered here for as long as it exists. A process-wide SIGBUS handler
// recognises a fault inside a registered mapping and, with async-signal-safe
// calls only, maps anonymous zero pages over the mapping from the faulting page
// to its end and notes the fault; the faulting read then goes on over zeros. The
// readers and engines never see a signal: they finish over bytes that no longer
// mean anything, and the phase that owns the input (the compare driver, the head
// and columns commands, the entry point for an internal failure) asks
// changed_input_path() and ends the run with "{} changed while it was being
// read" instead of any result, before any output is written.
//
// Zero pages keep the fault on the thread that met it and need no unwinding
// through frames that hold locks, allocations or half-built results (which
// jumping out of the handler would). A SIGBUS outside every registered mapping
// ends the process as it would have.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace quorvex {

// One registered mapping; destroying or releasing it unregisters the mapping,
// which must happen before the mapping is removed. A fault seen in it is kept.
class MappingFaultGuard {
public:
    MappingFaultGuard() = default;
    MappingFaultGuard(const MappingFaultGuard&) = delete;
    MappingFaultGuard& operator=(const MappingFaultGuard&) = delete;
    MappingFaultGuard(MappingFaultGuard&& other) noexcept : slot_(std::exchange(other.slot_, -1)) {}
    MappingFaultGuard& operator=(MappingFaultGuard&& other) noexcept {
        if (this != &other) {
            release();
            slot_ = std::exchange(other.slot_, -1);
        }
        return *this;
    }
    ~MappingFaultGuard() { release(); }

    // Registers `length` bytes from `start` (page-aligned, as mmap returns it)
    // mapped from the file at `path` (the path as the user gave it), installing the
    // handler the first time. False when the table is full: the mapping then works
    // as before, unguarded.
    bool watch(const void* start, size_t length, std::string_view path);
    void release();

private:
    int slot_ = -1;
};

// The most mappings guarded at once.
inline constexpr size_t kMaxGuardedMappings = 64;

// True once any guarded mapping has faulted (async-signal-safe, cheap).
bool any_mapping_faulted();
// The path of the first guarded mapping that faulted in this process, if any.
std::optional<std::string> changed_input_path();
// "{} changed while it was being read" for that path.
std::string changed_input_message(const std::string& path);

// The changed input's error once any guarded mapping has faulted. A long phase
// over mapped rows returns it to stop early: the rows past the fault are zeros,
// and nothing made of them would be kept.
Status stop_if_an_input_changed();

// A loop over many rows of mapped bytes looks for a fault every this many rows:
// rarely enough to cost nothing, often enough to stop promptly.
inline constexpr uint64_t kRowsPerFaultLook = 1024;
inline bool mapping_fault_noted_at(uint64_t row_number) {
    return row_number % kRowsPerFaultLook == 0 && any_mapping_faulted();
}

}  // namespace quorvex
