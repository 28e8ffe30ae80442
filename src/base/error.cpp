/*
 * Builds and prints the user-facing and internal error messages. internal_failure prints its line
 * unless an input mapping has faulted, then throws InternalFailure. report_unexpected_exception
 * rethrows the exception in flight to read its text, so it may only be called inside a catch
 * handler. The emergency reserve set aside by reserve_emergency_memory is freed by the first
 * out-of-memory error, so that building that message has memory to use.
 */
#include "base/error.h"

#include <execinfo.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>

#include "base/mapping_faults.h"
#include "base/process_switches.h"
#include "base/stderr_lock.h"

namespace quorvex {

namespace {

std::string_view relative_source(std::string_view file) {
#ifdef QUORVEX_SOURCE_ROOT
    std::string_view root = QUORVEX_SOURCE_ROOT;
    // Strips the configured root so that printed paths are relative to the source tree.
    if (file.starts_with(root)) file.remove_prefix(root.size());
#endif
    return file;
}

std::mutex g_reserve_lock;
std::unique_ptr<char[]> g_reserve;

}  // namespace

void print_internal_error(std::string_view message, std::string_view file, unsigned line) {
    if (message.empty()) message = "an internal failure with no message";
    std::string text = "error: internal: ";
    text += message;
    text += " at ";
    text += relative_source(file);
    text += ':';
    text += std::to_string(line);
    text += '\n';
    // The recursive lock keeps the error line and its backtrace together, with no other thread's
    // output between them.
    std::lock_guard<std::recursive_mutex> lock(stderr_lock());
    write_stderr(text);
    if (process_switches().backtrace) {
        void* frames[64];
        int n = backtrace(frames, 64);
        backtrace_symbols_fd(frames, n, STDERR_FILENO);
        write_stderr("\n");
    }
}

void internal_failure(std::string message, std::source_location where) {
    // After an input changed under its mapping, a broken "invariant" is that file's
    // doing: the run ends with the changed input's message alone (mapping_faults.h).
    if (!any_mapping_faulted()) print_internal_error(message, where.file_name(), where.line());
    throw InternalFailure{std::move(message)};
}

void invariant_failed(std::string_view what, std::source_location where) { internal_failure(std::string(what), where); }

void report_unexpected_exception(std::source_location where) {
    if (any_mapping_faulted()) return;
    std::string message;
    try {
        // Rethrows the current exception; an exception that is not a std::exception leaves the
        // message empty, which prints as "an internal failure with no message".
        throw;
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
    }
    print_internal_error(message, where.file_name(), where.line());
}

void reserve_emergency_memory() {
    std::lock_guard<std::mutex> lock(g_reserve_lock);
    // A second call replaces the earlier block rather than adding a second one.
    g_reserve.reset(new char[65536]);
}

std::string format_memory_amount(uint64_t bytes) {
    // Truncates rather than rounds, so 1.5 MiB reads "1 MB" and 1536 bytes reads "1 KB".
    if (bytes >= 1048576) return std::to_string(bytes >> 20) + " MB";
    if (bytes >= 1024) return std::to_string(bytes >> 10) + " KB";
    return std::to_string(bytes) + " bytes";
}

RunError make_out_of_memory_error(std::string_view label, uint64_t bytes) {
    {
        std::lock_guard<std::mutex> lock(g_reserve_lock);
        // Freed before any string below allocates.
        g_reserve.reset();
    }
    std::string message = "out of memory: ";
    message += label;
    message += " needs ";
    message += format_memory_amount(bytes);
    RunError error(std::move(message));
    error.out_of_memory = true;
    return error;
}

std::string describe_errno(int err) {
    char buffer[256];
    // This is the GNU form of strerror_r, whose returned pointer may point to a static string
    // rather than into the buffer, so the pointer is what gets copied.
    const char* text = strerror_r(err, buffer, sizeof buffer);
    return std::string(text);
}

RunError format_io_error(int err) { return RunError(describe_errno(err)); }

RunError make_report_write_error(std::string_view path, int err) {
    return RunError("cannot write " + std::string(path) + ": " + describe_errno(err));
}

RunError make_summary_write_error(std::string_view path, int err) { return make_report_write_error(path, err); }

}  // namespace quorvex
