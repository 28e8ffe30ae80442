// What an input file was when this run opened it, and whether it still is.
//
// A file that another process shortens or rewrites while this run reads it does
// not always fault (mapping_faults.h): bytes lost inside the last page of a
// mapping read as zeros, and a file read with read(2) just ends sooner. So
// whoever opens an input notes the file's identity through the descriptor it
// reads (device, inode, size and modification time to the nanosecond), and the
// phase that owns the inputs (the compare run, the head and columns commands)
// watches them: once it has read them, before it writes anything, it asks
// whether each is still the file it opened, and ends the run with "{} changed
// while it was being read" if not.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex {

struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t modified_seconds = 0;
    int64_t modified_nanoseconds = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The identity of an open file, or of the file at a path; none when it cannot be
// asked for.
std::optional<FileIdentity> identity_of_open_file(int fd);
std::optional<FileIdentity> identity_of_file(const std::string& path);

// Notes that the input `path` (as the user gave it) was opened as `fd`. Only a
// path that a live InputWatch watches is noted: the first open gives its
// identity, and a later open that finds another file marks it changed.
void note_input_opened(std::string_view path, int fd);

// The inputs of one run, watched from its start to its end. Watches may overlap
// (threads of a test); each sees the opens of its own paths.
class InputWatch {
public:
    explicit InputWatch(std::vector<std::string> paths);
    InputWatch(const InputWatch&) = delete;
    InputWatch& operator=(const InputWatch&) = delete;
    ~InputWatch();

    // The first input that changed while it was read: a guarded mapping that
    // faulted, else the first watched path that was opened and is no longer the
    // file it was at its first open.
    std::optional<std::string> changed_input() const;

private:
    uint64_t id_;
};

}  // namespace quorvex
