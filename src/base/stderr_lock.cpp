/*
 * Writes to standard error under one process-wide recursive mutex, ignoring failures; standard
 * output takes no lock and returns any write failure as an error.
 */
#include "base/stderr_lock.h"

#include <unistd.h>

#include "base/files.h"

namespace quorvex {

std::recursive_mutex& stderr_lock() {
    // A function-local static, built on first call and shared by every caller.
    static std::recursive_mutex lock;
    return lock;
}

void write_stderr(std::string_view text) {
    std::lock_guard<std::recursive_mutex> lock(stderr_lock());
    write_all_fd(STDERR_FILENO, text);
}

Status write_stdout(std::string_view text) {
    if (int err = write_all_fd(STDOUT_FILENO, text); err != 0)
        return fail("cannot write standard output: " + describe_errno(err));
    return {};
}

}  // namespace quorvex
