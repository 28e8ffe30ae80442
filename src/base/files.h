// Writing whole files and buffers to file descriptors.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/interrupt_cleanup.h"

namespace quorvex {

// Reads n bytes (fewer only at the end of the file), retrying short and
// interrupted reads: the count read, or -1 on a read error (errno says which).
int64_t read_fully(int fd, char* out, size_t n);
// Writes all bytes (retrying short and interrupted writes); 0 or the errno.
int write_all_fd(int fd, std::string_view bytes);

// A file that replaces its target only once it is complete. It is written under a
// temporary name beside the target (".{name}.{pid}-{n}.tmp" in the target's folder,
// mode 0666 before the umask) and renamed over the target by commit(), so the
// target holds either its earlier file or the complete new one: never a part. The
// rename replaces a symbolic link at the target rather than writing through it.
// A file that is not committed (an error, an exception) is removed by the
// destructor, and by the interrupt handler should SIGINT, SIGTERM or SIGHUP end the
// process first (interrupt_cleanup.h).
// A target that is a stream rather than a file (a device, a FIFO, a socket, or a
// link to one, such as /dev/stdout) is written straight into, as before.
class ReplacingFile {
public:
    ReplacingFile() = default;
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;
    ~ReplacingFile() { discard(); }

    // Creates the temporary file for `target`; 0 or the errno.
    int open(const std::string& target);
    int fd() const { return fd_; }
    // All of the bytes; 0 or the errno.
    int write(std::string_view bytes) { return write_all_fd(fd_, bytes); }
    // Closes the file and renames it over the target; 0 or the errno of the close
    // or of the rename (`failed_at_rename` tells which). On failure the temporary
    // file is removed and the target left as it was.
    int commit(bool* failed_at_rename = nullptr);
    // Closes and removes the temporary file, if any.
    void discard();

private:
    int fd_ = -1;
    std::string target_;
    std::string temporary_;
    InterruptCleanup cleanup_;
};

// Writes the bytes to `path` through a ReplacingFile; 0 or the errno.
int write_file_replacing(const std::string& path, std::string_view bytes);

// The size of a file from its metadata (links followed).
std::optional<uint64_t> file_size(const std::string& path);
// Metadata tests, links followed; false when the metadata cannot be read.
bool is_regular_file(const std::string& path);
bool is_directory(const std::string& path);
// The whole file as bytes, or nothing when it cannot be read.
std::optional<std::string> read_text_file(const std::string& path);
// mkdir -p (mode 0777 before the umask): 0 on success, an existing folder
// included, else the errno of the mkdir that failed.
int make_directories(const std::string& path);
// The last normal component of a path as typed: trailing slashes and "."
// components do not count; "/", ".." and the empty path have none (empty).
std::string_view last_path_component(std::string_view path);

}  // namespace quorvex
