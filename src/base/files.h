// Writing whole files and buffers to file descriptors.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvex {

// Writes all bytes (retrying short and interrupted writes); 0 or the errno.
int write_all_fd(int fd, std::string_view bytes);
// Creates or truncates the file (mode 0666 before the umask) and writes the bytes; 0 or the errno.
int write_file_bytes(const std::string& path, std::string_view bytes);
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
