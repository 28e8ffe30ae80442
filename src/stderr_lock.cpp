/*
 * Writes whole strings to the standard streams with raw write calls. Stderr writes hold a
 * process-wide recursive mutex, which a caller may also take to keep several writes together.
 */
#include "stderr_lock.h"

#include <unistd.h>

#include <cerrno>

namespace quorvex {

namespace {
bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        // An interrupted call is retried, and a short write goes on with the bytes not yet
        // written.
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}
}  // namespace

std::recursive_mutex& stderr_lock() {
    static std::recursive_mutex lock;
    return lock;
}

void write_stderr(std::string_view text) {
    std::lock_guard<std::recursive_mutex> lock(stderr_lock());
    write_all(STDERR_FILENO, text);
}

bool write_stdout(std::string_view text) { return write_all(STDOUT_FILENO, text); }

}  // namespace quorvex
