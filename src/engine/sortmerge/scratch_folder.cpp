#include "engine/sortmerge/scratch_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "base/files.h"

namespace quorvex {

namespace {

// Names tried before giving up, each with a later time.
constexpr int kNameAttempts = 100;

// Opens a folder just made, without following a link, and makes sure it is ours
// and private (an odd umask may have taken the owner's bits). -1 with errno set.
int open_private_folder(int at, const char* name) {
    int fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    int err = 0;
    if (::fstat(fd, &st) != 0)
        err = errno;
    else if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        err = EPERM;
    else if (::fchmod(fd, 0700) != 0)
        err = errno;
    if (err != 0) {
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

}  // namespace

uint64_t wall_clock_nanoseconds() {
    timespec now{};
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0 || now.tv_sec < 0) return 0;
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

SideFolder& SideFolder::operator=(SideFolder&& other) noexcept {
    if (this != &other) {
        close();
        path_ = std::move(other.path_);
        fd_ = std::exchange(other.fd_, -1);
        made_ = other.made_;
    }
    return *this;
}

void SideFolder::remove_run(uint64_t number) const {
    if (fd_ >= 0) ::unlinkat(fd_, run_name(number).c_str(), 0);
}

void SideFolder::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

Result<SideFolder> SpillDirGuard::create_side(std::string_view name) const {
    check_invariant(fd_ >= 0, "a side folder made outside a scratch folder");
    const std::string side(name);
    if (::mkdirat(fd_, side.c_str(), 0700) != 0) return std::unexpected(format_io_error(errno));
    SideFolder folder;
    folder.fd_ = open_private_folder(fd_, side.c_str());
    if (folder.fd_ < 0) return std::unexpected(format_io_error(errno));
    folder.path_ = path_ + "/" + side;
    return folder;
}

void SpillDirGuard::remove() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!path_.empty()) remove_tree_signal_safe(path_.c_str());
    path_.clear();
    cleanup_.release();
}

std::string spill_dir_name(uint64_t pid, uint64_t nanoseconds) {
    return "quorvex-sortmerge-" + std::to_string(pid) + "-" + std::to_string(nanoseconds);
}

Result<SpillDirGuard> create_spill_dir_in(const std::string& parent, uint64_t (*clock)()) {
    if (int err = make_directories(parent); err != 0) return std::unexpected(format_io_error(err));
    const std::string stem = parent.ends_with('/') ? parent : parent + "/";
    const auto pid = static_cast<uint64_t>(::getpid());
    SpillDirGuard guard;
    uint64_t last = 0;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        uint64_t nanoseconds = clock();
        if (attempt > 0 && nanoseconds <= last) nanoseconds = last + 1;
        last = nanoseconds;
        std::string path = stem + spill_dir_name(pid, nanoseconds);
        // Registered before it exists, so that no moment leaves it behind.
        if (int err = guard.cleanup_.register_path(path, CleanupKind::Folder); err != 0)
            return std::unexpected(format_io_error(err));
        if (::mkdir(path.c_str(), 0700) != 0) {
            const int err = errno;
            guard.cleanup_.release();
            if (err == EEXIST) continue;  // never someone else's folder or link: another name
            return std::unexpected(format_io_error(err));
        }
        guard.path_ = std::move(path);
        guard.fd_ = open_private_folder(AT_FDCWD, guard.path_.c_str());
        if (guard.fd_ < 0) {
            const int err = errno;
            guard.remove();
            return std::unexpected(format_io_error(err));
        }
        return guard;
    }
    return std::unexpected(format_io_error(EEXIST));
}

Result<SpillDirGuard> create_spill_dir() {
    const char* tmpdir = std::getenv("TMPDIR");
    return create_spill_dir_in(tmpdir != nullptr && tmpdir[0] != '\0' ? std::string(tmpdir) : std::string("/tmp"));
}

}  // namespace quorvex
