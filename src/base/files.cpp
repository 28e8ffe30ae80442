#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>

namespace quorvex {

int64_t read_fully(int fd, char* out, size_t n) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = ::read(fd, out + got, n - got);
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (r == 0) break;
        got += static_cast<size_t>(r);
    }
    return static_cast<int64_t>(got);
}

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

namespace {

// A temporary file name stays within the 255 bytes a name may have.
constexpr size_t kMaxNamePart = 200;

std::atomic<uint64_t> g_temporary_count = 0;

}  // namespace

namespace {

// A path that is a stream rather than a file to replace: a device, a FIFO, a
// socket or a folder, or a link to one of these (/dev/stdout, say). Output to it
// is written straight into it, as it always was; a folder then fails to open.
bool is_written_through(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return false;
    if (S_ISLNK(st.st_mode)) return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
    return true;
}

}  // namespace

int ReplacingFile::open(const std::string& target) {
    discard();
    if (is_written_through(target)) {
        int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) return errno;
        fd_ = fd;
        target_ = target;
        return 0;
    }
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    // A path that names a folder ("out/") can only be a folder.
    if (name.empty() || name == "." || name == "..") return EISDIR;
    const std::string stem =
        "." + name.substr(0, std::min(name.size(), kMaxNamePart)) + "." + std::to_string(::getpid()) + "-";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string temporary = folder + stem + std::to_string(g_temporary_count.fetch_add(1)) + ".tmp";
        // Registered before it exists, so that no moment leaves it behind.
        if (int err = cleanup_.register_path(temporary, CleanupKind::File); err != 0) return err;
        int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            fd_ = fd;
            target_ = target;
            temporary_ = std::move(temporary);
            return 0;
        }
        int err = errno;
        cleanup_.release();
        if (err != EEXIST) return err;
    }
    return EEXIST;
}

int ReplacingFile::commit(bool* failed_at_rename) {
    if (failed_at_rename != nullptr) *failed_at_rename = false;
    if (fd_ < 0) return EBADF;
    int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) {
        int err = errno;
        discard();
        return err;
    }
    if (temporary_.empty()) return 0;  // written straight into a stream
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
        int err = errno;
        if (failed_at_rename != nullptr) *failed_at_rename = true;
        discard();
        return err;
    }
    temporary_.clear();
    cleanup_.release();
    return 0;
}

void ReplacingFile::discard() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
    cleanup_.release();
}

int write_file_replacing(const std::string& path, std::string_view bytes) {
    ReplacingFile file;
    if (int err = file.open(path); err != 0) return err;
    if (int err = file.write(bytes); err != 0) return err;
    return file.commit();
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
