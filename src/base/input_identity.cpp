/*
 * Keeps one process-wide, mutex-guarded list of watched paths, with one entry per path per
 * InputWatch, each tagged with its watch's id. note_input_opened stores the file's identity in
 * every matching entry at the first open, and flags an entry when a later open finds a different
 * identity. changed_input() reports a faulted mapping first. After that it reports any entry of
 * its watch that is flagged, or whose path now stats to an identity other than the first.
 */
#include "base/input_identity.h"

#include <sys/stat.h>

#include <list>
#include <mutex>

#include "base/mapping_faults.h"

namespace quorvex {

namespace {

struct WatchedPath {
    uint64_t watch = 0;
    std::string path;
    std::optional<FileIdentity> first;  // at the first open
    bool reopened_as_another = false;
};

std::mutex g_lock;
std::list<WatchedPath> g_watched;  // every live watch's paths
// Starts at 1 and only grows, so overlapping watches never share an id.
uint64_t g_next_watch = 1;

FileIdentity identity_of_stat(const struct stat& st) {
    FileIdentity id;
    id.device = static_cast<uint64_t>(st.st_dev);
    id.inode = static_cast<uint64_t>(st.st_ino);
    id.size = static_cast<int64_t>(st.st_size);
    id.modified_seconds = static_cast<int64_t>(st.st_mtim.tv_sec);
    id.modified_nanoseconds = static_cast<int64_t>(st.st_mtim.tv_nsec);
    return id;
}

}  // namespace

std::optional<FileIdentity> identity_of_open_file(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return identity_of_stat(st);
}

std::optional<FileIdentity> identity_of_file(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return identity_of_stat(st);
}

void note_input_opened(std::string_view path, int fd) {
    std::lock_guard guard(g_lock);
    // With no live watch, an open costs only the lock.
    if (g_watched.empty()) return;
    std::optional<FileIdentity> now;
    bool asked = false;
    for (WatchedPath& watched : g_watched) {
        if (watched.path != path) continue;
        // The fstat runs once per call, however many entries name the path.
        if (!asked) {
            now = identity_of_open_file(fd);
            asked = true;
        }
        // A failed fstat stores nothing, so the next open can still set first; after first is set,
        // a failed fstat differs from it and flags the entry.
        if (!watched.first)
            watched.first = now;
        else if (now != watched.first)
            watched.reopened_as_another = true;
    }
}

InputWatch::InputWatch(std::vector<std::string> paths) {
    std::lock_guard guard(g_lock);
    id_ = g_next_watch++;
    for (std::string& path : paths) g_watched.push_back(WatchedPath{id_, std::move(path), std::nullopt, false});
}

InputWatch::~InputWatch() {
    std::lock_guard guard(g_lock);
    g_watched.remove_if([this](const WatchedPath& watched) { return watched.watch == id_; });
}

std::optional<std::string> InputWatch::changed_input() const {
    if (auto faulted = changed_input_path()) return faulted;
    std::lock_guard guard(g_lock);
    for (const WatchedPath& watched : g_watched) {
        if (watched.watch != id_ || !watched.first) continue;
        // An entry never opened has no first and is skipped; a path that no longer stats counts as
        // changed, as nullopt differs from the stored identity.
        if (watched.reopened_as_another || identity_of_file(watched.path) != watched.first) return watched.path;
    }
    return std::nullopt;
}

}  // namespace quorvex
