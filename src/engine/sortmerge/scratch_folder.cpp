/*
 * Makes a private scratch folder for spilled runs and side folders inside it, and removes them.
 * create_spill_dir_named registers the path for cleanup before it makes the folder, then opens it
 * privately. create_side records each side's name in the shared ScratchContents before it makes
 * the side folder. Each SideFolder publishes into those contents how many run numbers it has
 * handed out. remove_scratch_by_name uses these names and counts to unlink runs and remove the
 * folders by path, with the signal-safe path helpers.
 */
#include "engine/sortmerge/scratch_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace quorvex {

namespace {

// Names tried before giving up, each with a later time.
constexpr int kNameAttempts = 100;

// Opens a folder just made, without following a link, and makes sure it is ours
// and private (an odd umask may have taken the owner's bits). -1 with errno set.
int open_private_folder(int at, const char* name) {
    // O_NOFOLLOW refuses a link at the name, and O_DIRECTORY refuses anything that is not a
    // folder.
    OwnedFd fd(::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.is_open()) return -1;
    struct stat st {};
    int err = 0;
    if (::fstat(fd.get(), &st) != 0)
        err = errno;
    else if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        err = EPERM;
    else if (::fchmod(fd.get(), 0700) != 0)
        err = errno;
    // errno is set again after reset, because closing may change it.
    if (err != 0) {
        fd.reset();
        errno = err;
        return -1;
    }
    return fd.release();
}

constexpr std::string_view kScratchFolder = "the scratch folder ";

RunError scratch_error(std::string_view preposition, std::string_view where, int err) {
    return scratch_io_error("create", std::string(kScratchFolder) + std::string(preposition) + std::string(where), err);
}

}  // namespace

RunError scratch_io_error(std::string_view action, std::string_view object, int err) {
    std::string message = "cannot " + std::string(action) + " " + std::string(object) + ": " + describe_errno(err);
    // Adds a hint to the message for the errors a user can act on.
    if (err == EMFILE) message += "; raise the limit of open files (ulimit -n)";
    if (err == EACCES || err == EPERM || err == EROFS) message += "; set TMPDIR to a folder you can write to";
    return RunError(std::move(message));
}

int remove_scratch_by_name(const char* path, const void* contents) {
    const auto& known = *static_cast<const ScratchContents*>(contents);
    int first_error = 0;
    auto note = [&first_error](int result) {
        // ENOENT is ignored, since a file already gone counts as removed; only the first other
        // error is kept.
        if (result != 0 && errno != ENOENT && first_error == 0) first_error = errno;
    };
    char side[kMaxInterruptCleanupPath + 1];
    char file[kMaxInterruptCleanupPath + 1];
    char name[64];
    // The acquire load pairs with create_side's release store, so each counted side's name is
    // already written; the count is capped at kMaxSides.
    const size_t sides = std::min(known.side_count.load(std::memory_order_acquire), ScratchContents::kMaxSides);
    for (size_t i = 0; i < sides; ++i) {
        const ScratchContents::Side& entry = known.sides[i];
        if (!join_path_signal_safe(side, sizeof side, path, entry.name)) continue;
        const uint64_t runs = entry.runs.load(std::memory_order_acquire);
        // Numbers 0 to runs - 1 cover every run name handed out; names never created or already
        // removed give ENOENT.
        for (uint64_t number = 0; number < runs; ++number) {
            if (!numbered_name_signal_safe(name, sizeof name, SideFolder::kRunPrefix, number, SideFolder::kRunSuffix) ||
                !join_path_signal_safe(file, sizeof file, side, name))
                continue;
            note(::unlink(file));
        }
        note(::rmdir(side));
    }
    note(::rmdir(path));
    return first_error;
}

uint64_t wall_clock_nanoseconds() {
    timespec now{};
    // Returns 0 when the clock fails; create_spill_dir_named still keeps its names distinct by
    // counting up.
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0 || now.tv_sec < 0) return 0;
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

SideFolder& SideFolder::operator=(SideFolder&& other) noexcept {
    if (this != &other) {
        close();
        path_ = std::move(other.path_);
        fd_ = std::move(other.fd_);
        made_ = other.made_;
        published_ = std::move(other.published_);
    }
    return *this;
}

uint64_t SideFolder::next_run_number() {
    const uint64_t number = made_++;
    // Publishes the count, not the number, before the run file exists, so cleanup covers every run
    // that can have been created.
    if (published_) published_->store(made_, std::memory_order_release);
    return number;
}

void SideFolder::remove_run(uint64_t number) const {
    // The result of the unlink is ignored, and a closed folder removes nothing.
    if (fd_.is_open()) ::unlinkat(fd_.get(), run_name(number).c_str(), 0);
}

void SideFolder::close() { fd_.reset(); }

Result<SideFolder> SpillDirGuard::create_side(std::string_view name) const {
    check_invariant(fd_.is_open() && contents_ != nullptr, "a side folder made outside a scratch folder");
    const std::string side(name);
    const std::string path = path_ + "/" + side;
    // Named in the contents before it is made, so that no moment leaves it behind.
    ScratchContents& contents = *contents_;
    const size_t index = contents.side_count.load(std::memory_order_relaxed);
    check_invariant(index < ScratchContents::kMaxSides && side.size() <= ScratchContents::kMaxSideName,
                    "more side folders, or a longer name, than a scratch folder's contents hold");
    // The name is copied with its terminator; its length was checked against kMaxSideName just
    // above.
    std::memcpy(contents.sides[index].name, side.c_str(), side.size() + 1);
    // The count is stored with release after the name is written, for the acquire load in
    // remove_scratch_by_name.
    contents.side_count.store(index + 1, std::memory_order_release);
    if (::mkdirat(fd_.get(), side.c_str(), 0700) != 0) return std::unexpected(scratch_error("", path, errno));
    SideFolder folder;
    folder.fd_.reset(open_private_folder(fd_.get(), side.c_str()));
    if (!folder.fd_.is_open()) return std::unexpected(scratch_error("", path, errno));
    folder.path_ = path;
    // This aliasing shared_ptr shares ownership of contents_ while pointing at the side's counter,
    // so the counter lives as long as any folder using it.
    folder.published_ = std::shared_ptr<std::atomic<uint64_t>>(contents_, &contents.sides[index].runs);
    return folder;
}

void SpillDirGuard::remove() {
    fd_.reset();
    if (!path_.empty()) {
        if (contents_)
            remove_tree_signal_safe(path_.c_str(), RemovalByName{remove_scratch_by_name, contents_.get()});
        else
            remove_tree_signal_safe(path_.c_str());
    }
    path_.clear();
    // The cleanup registration is dropped only after the tree has been removed.
    cleanup_.release();
    contents_.reset();
}

std::string spill_dir_name(uint64_t pid, uint64_t nanoseconds) {
    return "quorvex-sortmerge-" + std::to_string(pid) + "-" + std::to_string(nanoseconds);
}

Result<SpillDirGuard> create_spill_dir_named(const std::string& parent, std::string_view place, uint64_t (*clock)()) {
    const std::string stem = parent.ends_with('/') ? parent : parent + "/";
    const auto pid = static_cast<uint64_t>(::getpid());
    SpillDirGuard guard;
    guard.contents_ = std::make_shared<ScratchContents>();
    const RemovalByName by_name{remove_scratch_by_name, guard.contents_.get()};
    uint64_t last = 0;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        uint64_t nanoseconds = clock();
        // Forces strictly increasing names even when the clock repeats or goes back.
        if (attempt > 0 && nanoseconds <= last) nanoseconds = last + 1;
        last = nanoseconds;
        std::string path = stem + spill_dir_name(pid, nanoseconds);
        // Registered before it exists, so that no moment leaves it behind.
        if (int err = guard.cleanup_.register_path(path, CleanupKind::Folder, by_name); err != 0)
            return std::unexpected(scratch_error("in ", place, err));
        if (::mkdir(path.c_str(), 0700) != 0) {
            const int err = errno;
            // The registration is dropped before a retry or a failure, so it never names a folder
            // this attempt did not make.
            guard.cleanup_.release();
            if (err == EEXIST) continue;  // never someone else's folder or link: another name
            return std::unexpected(scratch_error("in ", place, err));
        }
        guard.path_ = std::move(path);
        guard.fd_.reset(open_private_folder(AT_FDCWD, guard.path_.c_str()));
        if (!guard.fd_.is_open()) {
            const int err = errno;
            RunError error = scratch_error("", guard.path_, err);
            // remove deletes the folder just made before the error is returned.
            guard.remove();
            return std::unexpected(std::move(error));
        }
        return guard;
    }
    // Every attempt hit an existing name, so the failure is reported as EEXIST.
    return std::unexpected(scratch_error("in ", place, EEXIST));
}

Result<SpillDirGuard> create_spill_dir_in(const std::string& parent, uint64_t (*clock)()) {
    return create_spill_dir_named(parent, parent, clock);
}

Result<SpillDirGuard> create_spill_dir(const std::optional<std::string>& tmpdir) {
    // Without TMPDIR the folder goes in /tmp; with it, messages name the place as TMPDIR=....
    if (!tmpdir) return create_spill_dir_in("/tmp");
    return create_spill_dir_named(*tmpdir, "TMPDIR=" + *tmpdir);
}

}  // namespace quorvex
