/*
 * Thin POSIX wrappers that return 0 or an errno instead of an error object: write_file_bytes opens
 * the file, writes through write_all_fd and closes it, and file_size reads stat.
 */
#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quorvex {

int write_all_fd(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return 0;
}

int write_file_bytes(const std::string& path, std::string_view bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    int err = write_all_fd(fd, bytes);
    // A close failure counts only when the write succeeded, so the first errno wins.
    if (::close(fd) != 0 && err == 0) err = errno;
    return err;
}

std::optional<uint64_t> file_size(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<uint64_t>(st.st_size);
}

}  // namespace quorvex
