// Writing whole files and buffers to file descriptors.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/interrupt_cleanup.h"
#include "base/owned_fd.h"

namespace quorvex {

// Opens `path` read-only (close-on-exec), retrying an interrupted open: the
// descriptor, or -1 (errno says why). O_NONBLOCK keeps the open of a FIFO that
// has no writer from waiting for one (regular files ignore the flag); a caller
// that wants blocking reads clears it after the open.
int open_read_only(const std::string& path);
// Reads n bytes (fewer only at the end of the file), retrying short and
// interrupted reads: the count read, or -1 on a read error (errno says which).
int64_t read_fully(int fd, char* out, size_t n);
// The same at `offset`, without moving the file offset.
int64_t read_fully_at(int fd, char* out, uint64_t n, uint64_t offset);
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
    int fd() const { return fd_.get(); }
    // All of the bytes; 0 or the errno.
    int write(std::string_view bytes) { return write_all_fd(fd_.get(), bytes); }
    // Closes the file, which then waits under its temporary name for commit(); 0
    // or the errno of the close (the temporary file is then removed).
    int finish();
    // Finishes the file if need be and renames it over the target; 0 or the errno
    // of the close or of the rename (`failed_at_rename` tells which). On failure
    // the temporary file is removed and the target left as it was.
    int commit(bool* failed_at_rename = nullptr);
    // Closes and removes the temporary file, if any.
    void discard();

private:
    OwnedFd fd_;
    bool finished_ = false;
    std::string target_;
    std::string temporary_;
    InterruptCleanup cleanup_;
};

// True when ReplacingFile writes `path` straight into it: a device, a FIFO, a
// socket or a folder, or a link to one of these.
bool is_stream_target(const std::string& path);

// The outputs of one run, which appear together or not at all. A file is written
// to its temporary (ReplacingFile) when it is added and waits there; a stream
// target is written only by commit(), after every file is complete, so that a
// stream that fails to take its bytes fails before anything is renamed into
// place; commit() then renames every file over its target. A failure anywhere,
// or a set destroyed before it is committed, removes every temporary file and
// every folder that make_folder made.
class OutputSet {
public:
    // Writes one output's bytes through `write` (0 or the errno of the failed
    // write); returns 0 or the errno that stopped it.
    using Write = std::function<int(std::string_view bytes)>;
    using Writer = std::function<int(const Write& write)>;
    // The error of an output that could not be written: its path and the errno.
    using MakeError = RunError (*)(std::string_view path, int err);

    OutputSet() = default;
    OutputSet(const OutputSet&) = delete;
    OutputSet& operator=(const OutputSet&) = delete;
    ~OutputSet() { roll_back(); }

    // Makes a folder with its parents (make_directories) for outputs inside it: 0
    // or the errno. What it makes stays only if the set is committed.
    int make_folder(const std::string& path);
    // Writes a file output now, or keeps a stream target's writer for commit():
    // whatever the writer reads must live until then.
    Status add(const std::string& path, Writer writer, MakeError make_error);
    // The bytes of an output (they must live until commit()).
    Status add(const std::string& path, std::string_view bytes, MakeError make_error);
    // The bytes of an output on standard output, written by commit() with the
    // stream targets (they must live until then); a failed write is told as
    // `make_error("standard output", errno)`.
    Status add_standard_output(std::string_view bytes, MakeError make_error);
    // True when a writer waits for commit(), which will still read its data.
    bool has_waiting_writers() const { return !streams_.empty(); }
    // Writes the stream targets, then renames every file into place.
    Status commit();

private:
    struct Stream {
        std::string path;
        Writer writer;
        MakeError make_error;
        bool standard_output = false;
    };
    struct File {
        std::string path;
        std::unique_ptr<ReplacingFile> file;
        MakeError make_error;
    };
    void roll_back();

    std::vector<File> files_;
    std::vector<Stream> streams_;
    std::vector<std::string> made_folders_;  // in the order they were made
    std::vector<InterruptCleanup> folder_cleanups_;
};

// Checks made before any work, without creating anything; each gives 0 or the
// errno that writing would fail with later.
// The length of an output's path, of its name and of its temporary's
// (ENAMETOOLONG: NAME_MAX, PATH_MAX), and that it names a file (EISDIR).
int check_output_name(const std::string& path);
// check_output_name, then that a ReplacingFile could write the path now: its
// folder exists and is writable, the path is no folder, a stream is writable.
int check_output_path(const std::string& path);
// That make_directories could make the folder: it is a writable folder, or its
// nearest existing ancestor is (ENOENT for the empty path, EEXIST when the path
// is something other than a folder, ENOTDIR when the ancestor is).
int check_folder_path(const std::string& path);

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
