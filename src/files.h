// Writing whole files and buffers to file descriptors.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <cstdint>

namespace quorvex {

// Writes all bytes (retrying short and interrupted writes); 0 or the errno.
int write_all_fd(int fd, std::string_view bytes);
// Creates or truncates the file (mode 0666 before the umask) and writes the bytes; 0 or the errno.
int write_file_bytes(const std::string& path, std::string_view bytes);
// The size of a file from its metadata (links followed).
std::optional<uint64_t> file_size(const std::string& path);

}  // namespace quorvex
