// Run files: one sorted run of rows in the row encoding of run_row.h, one row
// after another with no header, count or end marker (the end of the file ends
// the run). Both ways go through a 64 KiB buffer; every write, flush, close and
// read is checked, and a failure names the run file: "cannot write the sort-merge
// engine's run file {path}: {the system's text}" (create, open, read likewise).
//
// A run file is created in its side folder exclusively, never through a link,
// with mode 0600 (scratch_folder.h). Reading one back checks it: a length of more
// than ten bytes is "corrupt spilled run {path}: length is not a varint", and a
// file that ends inside a row is "spilled run {path} ended mid-row". Cells are
// bytes: no UTF-8 check is made.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/owned_fd.h"
#include "engine/sortmerge/run_row.h"
#include "engine/sortmerge/scratch_folder.h"

namespace quorvex {

inline constexpr size_t kRunBufferBytes = 64 * 1024;

class RunWriter {
public:
    RunWriter() = default;
    RunWriter(const RunWriter&) = delete;
    RunWriter& operator=(const RunWriter&) = delete;
    RunWriter(RunWriter&& other) noexcept = default;
    RunWriter& operator=(RunWriter&&) = delete;

    // Creates run file `number` of the folder.
    static Result<RunWriter> create(const SideFolder& folder, uint64_t number);
    // Appends one encoded row.
    Status write_row(std::string_view row);
    // Writes what the buffer holds and closes the file.
    Status finish();

private:
    Status flush();
    std::string path_;  // for messages
    OwnedFd fd_;
    std::unique_ptr<char[]> buffer_;
    size_t used_ = 0;
};

class RunReader {
public:
    RunReader() = default;
    RunReader(const RunReader&) = delete;
    RunReader& operator=(const RunReader&) = delete;
    RunReader(RunReader&& other) noexcept = default;
    RunReader& operator=(RunReader&& other) noexcept = default;

    // Opens run file `number` of the folder.
    static Result<RunReader> open(const SideFolder& folder, uint64_t number);
    // Reads the next row of `width` cells into `row` (its bytes replaced, in the
    // encoding of run_row.h); `key_bytes` is set to the length of its first
    // `key_count` cells. False when the run has ended before the row's first byte.
    Result<bool> read_row(std::string& row, uint64_t width, uint64_t key_count, uint64_t& key_bytes);
    // Closes the file and lets its buffer go.
    void close();

private:
    // Reads more of the file into the buffer (pos_ == end_ before); at the end of
    // the file pos_ stays equal to end_.
    Status refill();
    // Takes the next row when the buffer holds all of it with every length in its
    // shortest form; false (nothing taken) otherwise.
    bool take_buffered_row(std::string& row, uint64_t width, uint64_t key_count, uint64_t& key_bytes);
    std::string path_;  // for messages
    OwnedFd fd_;
    std::unique_ptr<char[]> buffer_;
    size_t pos_ = 0;
    size_t end_ = 0;
    uint64_t unread_ = 0;  // bytes of the file past the buffer, from its size at opening
};

}  // namespace quorvex
