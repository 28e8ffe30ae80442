// One part file of a split input: created in its side's folder of the scratch
// folder (engine/sortmerge/scratch_folder.h) exclusively, never through a link,
// with mode 0600, named as the folder numbers its files; written by appending.
// A failed write names the file; a full disk also says how much room the split
// needs and where.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/owned_fd.h"
#include "engine/sortmerge/scratch_folder.h"

namespace quorvex {

// Bytes of a text that go to a part file as they are: `length` bytes from `offset`.
struct TextSpan {
    uint64_t offset = 0;
    uint64_t length = 0;
};

class PartFile {
public:
    // Creates the folder's next numbered file; `room_needed` (bytes) is what the
    // whole split writes, for the message of a full disk. With a `writeback_step`,
    // every step of bytes appended is sent to be written back at once, and the step
    // before it waited for: at most about two steps of the file are dirty or being
    // written back at a time, the rest of its page cache clean and reclaimable.
    static Result<PartFile> create(SideFolder& folder, uint64_t room_needed, uint64_t writeback_step = 0);
    Status append(std::string_view bytes);
    // Appends the spans of `text` in their order, many to each write (writev).
    Status append_spans(const char* text, std::span<const TextSpan> spans);
    // Closes the file (a failed close is a failed write).
    Status finish();
    const std::string& path() const { return path_; }
    uint64_t bytes() const { return bytes_; }

private:
    Status pace_writeback();

    std::string path_;
    std::string folder_;
    OwnedFd fd_;
    uint64_t bytes_ = 0;
    uint64_t room_needed_ = 0;
    uint64_t writeback_step_ = 0;
    uint64_t sent_ = 0;     // bytes sent to be written back
    uint64_t settled_ = 0;  // bytes written back
};

// The writeback step of each of `files` part files written at once within `budget`:
// an eighth of the budget between them, at least 64 KiB each.
uint64_t writeback_step_for(uint64_t budget, uint64_t files);

}  // namespace quorvex
