/*
 * Wraps the POSIX read, write and open calls with retries on EINTR, and builds the all-or-nothing
 * output machinery on top of them. ReplacingFile writes an output under a numbered temporary
 * beside its target and renames it over the target on commit; the temporary's InterruptCleanup
 * slot is registered before the file exists. A stream target is opened and written directly
 * instead. OutputSet gathers one run's outputs: each file is written and finished as it is added,
 * while streams wait. commit() writes the streams first and renames the files after them, and the
 * first failure rolls back every waiting temporary and every folder that make_folder made. The
 * check_ functions use stat and access to predict the errno a later write would hit, without
 * creating anything.
 */
#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>

namespace quorvex {

int open_read_only(const std::string& path) {
    int fd;
    // Only EINTR is retried; any other failure returns -1 with errno as open left it.
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int64_t read_fully(int fd, char* out, size_t n) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = ::read(fd, out + got, n - got);
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        // A zero read is end of file, so a file shorter than n gives a count below n rather than
        // an error.
        if (r == 0) break;
        got += static_cast<size_t>(r);
    }
    return static_cast<int64_t>(got);
}

int64_t read_fully_at(int fd, char* out, uint64_t n, uint64_t offset) {
    uint64_t got = 0;
    while (got < n) {
        // The position is passed on every call, offset + got after a short read, so the
        // descriptor's own file offset is never used or moved.
        ssize_t r = ::pread(fd, out + got, static_cast<size_t>(n - got), static_cast<off_t>(offset + got));
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (r == 0) break;
        got += static_cast<uint64_t>(r);
    }
    return static_cast<int64_t>(got);
}

int write_all_fd(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            // The errno itself is returned rather than -1, so 0 alone means every byte went out.
            return errno;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return 0;
}

namespace {

// A temporary file name stays within the 255 bytes a name may have.
constexpr size_t kMaxNamePart = 200;

// Atomic, so threads creating temporaries at the same time each draw a distinct n; the pid in the
// name separates processes.
std::atomic<uint64_t> g_temporary_count = 0;

// ".{name}.{pid}-{n}.tmp", the name cut to kMaxNamePart bytes.
std::string temporary_name(std::string_view name, uint64_t n) {
    // For "report.csv", pid 4242 and n 7 this gives ".report.csv.4242-7.tmp"; with the cut, the
    // name is at most 1+200+1+10+1+20+4 = 237 bytes.
    return "." + std::string(name.substr(0, std::min(name.size(), kMaxNamePart))) + "." + std::to_string(::getpid()) +
           "-" + std::to_string(n) + ".tmp";
}

// A path split after its last slash: the folder ("" or ending in '/') and the name.
std::pair<std::string, std::string> split_folder_name(const std::string& path) {
    // "a/b/c" gives {"a/b/", "c"}, "c" gives {"", "c"}, and "out/" gives {"out/", ""}, which
    // callers reject as a folder.
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {std::string(), path};
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

}  // namespace

bool is_stream_target(const std::string& path) {
    struct stat st;
    // lstat is used so that a link is seen as a link; a path that does not exist or is a regular
    // file is no stream, so a new output goes through a temporary.
    if (::lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return false;
    // A link counts as a stream only when its target exists and is not a regular file; a dangling
    // link, or one to a regular file, is replaced by the rename.
    if (S_ISLNK(st.st_mode)) return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
    return true;
}

int ReplacingFile::open(const std::string& target) {
    // Dropping any earlier temporary and its cleanup slot first lets one object be opened again.
    discard();
    if (is_stream_target(target)) {
        // Written straight into, as it always was; a folder then fails to open.
        int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) return errno;
        fd_.reset(fd);
        // temporary_ stays empty, which commit() reads as a target that needs no rename.
        target_ = target;
        return 0;
    }
    const auto [folder, name] = split_folder_name(target);
    // A path that names a folder ("out/") can only be a folder.
    if (name.empty() || name == "." || name == "..") return EISDIR;
    // Only EEXIST (the name is taken) moves on to the next counter value; any other errno ends the
    // open at once.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string temporary = folder + temporary_name(name, g_temporary_count.fetch_add(1));
        // Registered before it exists, so that no moment leaves it behind.
        if (int err = cleanup_.register_path(temporary, CleanupKind::File); err != 0) return err;
        // O_EXCL fails with EEXIST rather than open an existing file, so a file already under that
        // name is never truncated.
        int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            fd_.reset(fd);
            target_ = target;
            temporary_ = std::move(temporary);
            return 0;
        }
        int err = errno;
        // The failed name's slot is freed before the next name registers, so retries do not use up
        // slots.
        cleanup_.release();
        if (err != EEXIST) return err;
    }
    return EEXIST;
}

int ReplacingFile::finish() {
    // A second finish() after a successful one returns 0; on a file never opened, or discarded, it
    // returns EBADF.
    if (!fd_.is_open()) return finished_ ? 0 : EBADF;
    // A failed close may mean the bytes never reached the file, so the temporary is removed rather
    // than left for commit().
    if (int err = fd_.close(); err != 0) {
        discard();
        return err;
    }
    finished_ = true;
    return 0;
}

int ReplacingFile::commit(bool* failed_at_rename) {
    if (failed_at_rename != nullptr) *failed_at_rename = false;
    if (int err = finish(); err != 0) return err;
    // Reset so that a repeated commit() finds no open file and returns EBADF instead of renaming
    // again.
    finished_ = false;
    if (temporary_.empty()) return 0;  // written straight into a stream
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
        int err = errno;
        if (failed_at_rename != nullptr) *failed_at_rename = true;
        discard();
        return err;
    }
    // Clearing temporary_ first keeps the destructor's discard() from unlinking a file that now
    // lives under the target's name.
    temporary_.clear();
    cleanup_.release();
    return 0;
}

void ReplacingFile::discard() {
    fd_.reset();
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
    finished_ = false;
    cleanup_.release();
}

int OutputSet::make_folder(const std::string& path) {
    // The folders this call makes, from the path up to its nearest existing ancestor.
    std::vector<std::string> missing;
    std::filesystem::path at(path);
    if (!at.has_filename()) at = at.parent_path();  // "out/" is "out"
    struct stat st;
    // Only ENOENT counts as missing. For "a/b/c" with only "a" present, missing becomes {"a/b/c",
    // "a/b"}.
    while (!at.empty() && ::lstat(at.c_str(), &st) != 0 && errno == ENOENT) {
        missing.push_back(at.string());
        at = at.parent_path();
    }
    // The topmost folder to make takes everything under it should an interrupt come.
    if (!missing.empty()) {
        InterruptCleanup cleanup;
        // One Folder slot on the topmost new folder lets the interrupt handler remove the whole
        // new tree.
        if (int err = cleanup.register_path(missing.back(), CleanupKind::Folder); err != 0) return err;
        folder_cleanups_.push_back(std::move(cleanup));
    }
    int err = make_directories(path);
    // Reversed, so made_folders_ lists parents before children and roll_back walks it children
    // first; folders are recorded even when make_directories fails part way, and rmdir passes over
    // any that do not exist.
    made_folders_.insert(made_folders_.end(), missing.rbegin(), missing.rend());
    return err;
}

Status OutputSet::add(const std::string& path, Writer writer, MakeError make_error) {
    if (is_stream_target(path)) {
        streams_.push_back(Stream{path, std::move(writer), make_error});
        return {};
    }
    auto file = std::make_unique<ReplacingFile>();
    int err = file->open(path);
    // A file's writer runs here, so its data must live only through this call.
    if (err == 0) err = writer([&](std::string_view bytes) { return file->write(bytes); });
    if (err == 0) err = file->finish();
    // A failure here undoes the whole set, including outputs added before this one.
    if (err != 0) {
        file.reset();
        roll_back();
        return std::unexpected(make_error(path, err));
    }
    files_.push_back(File{path, std::move(file), make_error});
    return {};
}

Status OutputSet::add(const std::string& path, std::string_view bytes, MakeError make_error) {
    // The lambda keeps only the view, so the bytes must outlive a stream's write in commit().
    return add(
        path, [bytes](const Write& write) { return write(bytes); }, make_error);
}

Status OutputSet::add_standard_output(std::string_view bytes, MakeError make_error) {
    streams_.push_back(
        Stream{"standard output", [bytes](const Write& write) { return write(bytes); }, make_error, true});
    return {};
}

Status OutputSet::commit() {
    for (const Stream& stream : streams_) {
        // For a stream target, open() writes straight into it and commit() finds no temporary to
        // rename.
        ReplacingFile file;
        int err = 0;
        if (stream.standard_output) {
            err = stream.writer([](std::string_view bytes) { return write_all_fd(STDOUT_FILENO, bytes); });
        } else {
            err = file.open(stream.path);
            if (err == 0) err = stream.writer([&](std::string_view bytes) { return file.write(bytes); });
            if (err == 0) err = file.commit();
        }
        if (err != 0) {
            // The error is built before roll_back because clearing streams_ destroys the stream
            // that `stream` refers to.
            RunError error = stream.make_error(stream.path, err);
            file.discard();
            roll_back();
            return std::unexpected(std::move(error));
        }
    }
    // Every stream is written before any rename. A file commit that fails later leaves earlier
    // files already renamed, because roll_back removes only the temporaries still waiting.
    streams_.clear();
    for (File& file : files_) {
        if (int err = file.file->commit(); err != 0) {
            RunError error = file.make_error(file.path, err);
            roll_back();
            return std::unexpected(std::move(error));
        }
    }
    files_.clear();
    // Cleared so that the destructor's roll_back finds nothing, keeping the committed outputs and
    // their folders.
    made_folders_.clear();
    folder_cleanups_.clear();
    return {};
}

void OutputSet::roll_back() {
    files_.clear();  // each removes its temporary file
    streams_.clear();
    // Only folders left empty go: what this run made holds nothing else.
    for (auto folder = made_folders_.rbegin(); folder != made_folders_.rend(); ++folder) ::rmdir(folder->c_str());
    made_folders_.clear();
    folder_cleanups_.clear();
}

int check_output_name(const std::string& path) {
    const auto [folder, name] = split_folder_name(path);
    if (name.empty() || name == "." || name == "..") return EISDIR;
    if (name.size() > NAME_MAX) return ENAMETOOLONG;
    // The temporary written beside the target is the longer path of the two.
    const size_t longest = folder.size() + temporary_name(name, UINT64_MAX).size();
    // >= because PATH_MAX counts the terminating null byte.
    if (std::max(path.size(), longest) >= PATH_MAX) return ENAMETOOLONG;
    return 0;
}

int check_output_path(const std::string& path) {
    if (is_directory(path)) return EISDIR;
    // A stream is written in place, so only its own write permission matters.
    if (is_stream_target(path)) return ::access(path.c_str(), W_OK) == 0 ? 0 : errno;
    if (int err = check_output_name(path); err != 0) return err;
    const std::string folder = split_folder_name(path).first;
    // A bare name is created in the current folder.
    const std::string at = folder.empty() ? "." : folder;
    struct stat st;
    if (::stat(at.c_str(), &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    // Creating the temporary and renaming it both need write and search permission on the folder.
    return ::access(at.c_str(), W_OK | X_OK) == 0 ? 0 : errno;
}

int check_folder_path(const std::string& path) {
    if (path.empty()) return ENOENT;
    if (path.size() >= PATH_MAX) return ENAMETOOLONG;
    std::filesystem::path at(path);
    if (!at.has_filename()) at = at.parent_path();
    struct stat st;
    if (::lstat(at.c_str(), &st) == 0) {
        // Something is there: it passes only if it is, or leads to, a folder.
        if (::stat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return EEXIST;
        return ::access(at.c_str(), W_OK | X_OK) == 0 ? 0 : errno;
    }
    // Missing: each folder to make must have a name that fits, under a writable folder.
    while (::lstat(at.c_str(), &st) != 0) {
        if (errno != ENOENT) return errno;
        // For "a/b/c" with only "a" present, the names "c" and "b" are checked, and then "a" is
        // the folder that must be writable.
        if (at.filename().string().size() > NAME_MAX) return ENAMETOOLONG;
        at = at.parent_path();
        // A relative path with no existing component ends at the current folder.
        if (at.empty()) at = ".";
    }
    if (::stat(at.c_str(), &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    return ::access(at.c_str(), W_OK | X_OK) == 0 ? 0 : errno;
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
    // bad() tells a read error apart from the normal end of file that stops the copy.
    if (in.bad()) return std::nullopt;
    return text;
}

int make_directories(const std::string& path) {
    if (path.empty()) return ENOENT;
    // mkdir is tried first, and only ENOENT (a missing parent) recurses, once per missing level.
    if (::mkdir(path.c_str(), 0777) == 0) return 0;
    int err = errno;
    if (err == ENOENT) {
        std::string parent = std::filesystem::path(path).parent_path().string();
        // parent != path stops at a root such as "/", whose parent is itself.
        if (!parent.empty() && parent != path) {
            if (int perr = make_directories(parent); perr != 0) return perr;
            if (::mkdir(path.c_str(), 0777) == 0) return 0;
            err = errno;
        }
    }
    // A folder already at the path counts as success whatever mkdir said, so EEXIST from a folder
    // is 0 and from a file is returned.
    return is_directory(path) ? 0 : err;
}

std::string_view last_path_component(std::string_view path) {
    // "out/./" becomes "out/." and then "out". "/" keeps its single slash, which yields an empty
    // name.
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
