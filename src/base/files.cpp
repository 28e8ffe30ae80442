#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>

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
    if (::close(fd) != 0 && err == 0) err = errno;
    return err;
}

std::optional<uint64_t> file_size(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<uint64_t>(st.st_size);
}

bool is_regular_file(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_directory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::string> read_text_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return text;
}

int make_directories(const std::string& path) {
    if (path.empty()) return ENOENT;
    if (::mkdir(path.c_str(), 0777) == 0) return 0;
    int err = errno;
    if (err == ENOENT) {
        std::string parent = std::filesystem::path(path).parent_path().string();
        if (!parent.empty() && parent != path) {
            if (int perr = make_directories(parent); perr != 0) return perr;
            if (::mkdir(path.c_str(), 0777) == 0) return 0;
            err = errno;
        }
    }
    return is_directory(path) ? 0 : err;
}

std::string_view last_path_component(std::string_view path) {
    for (;;) {
        if (path.size() > 1 && path.ends_with('/'))
            path.remove_suffix(1);
        else if (path.ends_with("/."))
            path.remove_suffix(2);
        else
            break;
    }
    size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name == "." || name == "..") return {};
    return name;
}

}  // namespace quorvex
