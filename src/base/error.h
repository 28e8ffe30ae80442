// The program's one error value, and its internal failures.
#pragma once

#include <cstdint>
#include <expected>
#include <source_location>
#include <string>
#include <string_view>
#include <system_error>

namespace quorvex {

// A failure that the user is told about: printed once as "error: {message}" by
// the entry point, exit status 2. `fallback` is set only by a reader that handles
// part of a format, to say that another engine may still read the file;
// `out_of_memory` only by make_out_of_memory_error (below), for a failure that
// another engine or a larger --memory may avoid.
struct RunError {
    std::string message;
    bool fallback = false;
    bool out_of_memory = false;

    RunError() = default;
    explicit RunError(std::string msg, bool fb = false) : message(std::move(msg)), fallback(fb) {}
    bool operator==(const RunError&) const = default;
};

template <class T>
using Result = std::expected<T, RunError>;
using Status = std::expected<void, RunError>;

inline std::unexpected<RunError> fail(std::string message) {
    return std::unexpected<RunError>(RunError(std::move(message)));
}

// The one way a failure travels up: TRY(expr) evaluates a Result or a Status (or
// any std::expected) and, when it failed, returns its error from the enclosing
// function; otherwise it gives the value, moved out.
//     auto side = TRY(load_side(input));
//     TRY(write_all(fd, bytes));
#define TRY(...)                                                                  \
    __extension__({                                                               \
        auto&& try_result_ = (__VA_ARGS__);                                       \
        if (!try_result_) return std::unexpected(std::move(try_result_).error()); \
        *std::move(try_result_);                                                  \
    })

// Internal failures: a broken invariant of the program, never a fault of the input.
//
// `internal_failure` prints "error: internal: {} at {}:{}" at once, on whichever
// thread fails (with a backtrace under QUORVEX_BACKTRACE), then throws an
// `InternalFailure`. Nothing else in the program throws on purpose: ordinary
// failures travel as `RunError` values.
//  - On the main thread the entry point catches it and ends with status 101.
//  - In a worker thread the parallel helper (parallel.h) catches it when it joins
//    the worker and, as the phase asks, turns it into a `RunError` in the phase's
//    words ("a gzip worker failed") or fails in turn with an internal failure of
//    the joining thread.
// Any other exception that escapes a worker or a command (a standard-library
// throw) is reported the same way through `report_unexpected_exception`.
struct InternalFailure {
    std::string message;
};

[[noreturn]] void internal_failure(std::string message, std::source_location where = std::source_location::current());

// The internal-failure hook itself: writes the line (and the backtrace) under the
// standard-error lock. An empty message reads "an internal failure with no message".
void print_internal_error(std::string_view message, std::string_view file, unsigned line);

// Reports an exception that is not an InternalFailure as an internal failure at
// the place where it was caught.
void report_unexpected_exception(std::source_location where = std::source_location::current());

// A broken invariant: an internal failure at `where`. Kept out of line, so that
// the checks in hot loops cost a test and a branch.
[[noreturn, gnu::cold, gnu::noinline]] void invariant_failed(std::string_view what, std::source_location where);

// Checks an invariant; on failure it is an internal failure at the caller.
[[gnu::always_inline]] inline void check_invariant(bool ok, std::string_view what,
                                                   std::source_location where = std::source_location::current()) {
    if (!ok) [[unlikely]] invariant_failed(what, where);
}

// Out of memory. The emergency reserve is a 64 KiB block set aside at start-up and
// released by the first out-of-memory error so that its message can be built.
void reserve_emergency_memory();
RunError make_out_of_memory_error(std::string_view label, uint64_t bytes);
std::string format_memory_amount(uint64_t bytes);  // "{} MB", "{} KB" or "{} bytes"

// System errors.
std::string describe_errno(int err);  // the system's words for it: "No such file or directory"
RunError format_io_error(int err);
RunError make_report_write_error(std::string_view path, int err);
RunError make_summary_write_error(std::string_view path, int err);

}  // namespace quorvex
