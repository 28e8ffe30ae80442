/*
 * Writes one part file of a split. create opens a new numbered file in the side folder; append and
 * append_spans add bytes and count them in bytes_, and each ends in pace_writeback; finish closes
 * the descriptor. Appending after finish fails an invariant check. pace_writeback keeps two marks,
 * sent_ and settled_, so one stretch is being written back while the stretch before it is waited
 * for. Every failure goes through part_file_error, which adds room advice to out-of-space errors.
 */
#include "engine/partitioned/part_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/files.h"
#include "base/numbers.h"

namespace quorvex {

namespace {

RunError part_file_error(std::string_view action, const std::string& path, const std::string& folder, int err,
                         uint64_t room_needed) {
    RunError error = scratch_io_error(action, "the part file " + path, err);
    // Only a full disk, a full quota or a file grown too large gets the room hint; other errors
    // keep the plain message.
    if (err == ENOSPC || err == EDQUOT || err == EFBIG)
        error.message += "; splitting the inputs into parts needs about " + format_grouped_unsigned(room_needed) +
                         " bytes free in " + folder +
                         ": set TMPDIR to a folder with room, or give --memory more to need fewer parts";
    return error;
}

}  // namespace

uint64_t writeback_step_for(uint64_t budget, uint64_t files) {
    constexpr uint64_t kLeast = 64u << 10;
    // For example, a 64 MiB budget over 16 files gives 64 MiB / 8 / 16 = 512 KiB each, while 4 MiB
    // over 16 files gives 32 KiB and is raised to 64 KiB; zero files count as one.
    const uint64_t step = budget / 8 / std::max<uint64_t>(files, 1);
    return std::max(step, kLeast);
}

Result<PartFile> PartFile::create(SideFolder& folder, uint64_t room_needed, uint64_t writeback_step) {
    PartFile file;
    file.writeback_step_ = writeback_step;
    const uint64_t number = folder.next_run_number();
    file.path_ = folder.run_path(number);
    file.folder_ = folder.path();
    file.room_needed_ = room_needed;
    const std::string name = SideFolder::run_name(number);
    // O_EXCL fails if the name already exists, and O_NOFOLLOW refuses a symbolic link as the final
    // name.
    file.fd_.reset(::openat(folder.fd(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.fd_.is_open()) return std::unexpected(part_file_error("create", file.path_, file.folder_, errno, 0));
    // The open's mode is narrowed by the umask, so the mode is set again to make it exactly 0600.
    if (::fchmod(file.fd_.get(), 0600) != 0)
        return std::unexpected(part_file_error("create", file.path_, file.folder_, errno, 0));
    return file;
}

Status PartFile::append(std::string_view bytes) {
    check_invariant(fd_.is_open(), "a part file written after it was closed");
    if (bytes.empty()) return {};
    if (int err = write_all_fd(fd_.get(), bytes); err != 0)
        return std::unexpected(part_file_error("write", path_, folder_, err, room_needed_));
    bytes_ += bytes.size();
    return pace_writeback();
}

Status PartFile::append_spans(const char* text, std::span<const TextSpan> spans) {
    check_invariant(fd_.is_open(), "a part file written after it was closed");
    constexpr size_t kBatch = 1024;  // IOV_MAX on Linux
    iovec batch[kBatch];
    size_t next = 0;       // the first span not yet in a batch
    uint64_t skipped = 0;  // bytes of spans[next] written by an earlier, partial write
    while (next < spans.size()) {
        size_t count = 0;
        for (size_t i = next; i < spans.size() && count < kBatch; ++i) {
            // Only the first span of a batch can be partly written already.
            const uint64_t from = i == next ? skipped : 0;
            // Empty spans, or spans already written in full, are left out of the batch.
            if (spans[i].length == from) continue;
            batch[count++] =
                iovec{const_cast<char*>(text + spans[i].offset + from), static_cast<size_t>(spans[i].length - from)};
        }
        // No batch means every remaining span was empty.
        if (count == 0) break;
        const ssize_t n = ::writev(fd_.get(), batch, static_cast<int>(count));
        // An interrupted call rebuilds the same batch, because next and skipped have not moved.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)  // a write that took nothing of a file is a full one
            return std::unexpected(part_file_error("write", path_, folder_, n < 0 ? errno : ENOSPC, room_needed_));
        bytes_ += static_cast<uint64_t>(n);
        // Steps past what was written: whole spans, then part of one.
        uint64_t left = static_cast<uint64_t>(n);
        // For example, with spans of 10 and 20 bytes and 15 written, the first span is passed and
        // skipped becomes 5, so the next batch starts 5 bytes into the second span.
        while (next < spans.size()) {
            const uint64_t rest = spans[next].length - skipped;
            if (left < rest) {
                skipped += left;
                break;
            }
            left -= rest;
            skipped = 0;
            ++next;
        }
    }
    return pace_writeback();
}

Status PartFile::pace_writeback() {
    // Nothing is done until a whole step has been appended since the last send.
    if (writeback_step_ == 0 || bytes_ - sent_ < writeback_step_) return {};
    // A file system that cannot do this (EINVAL, ESPIPE) is left to write back as it does.
    auto sync_range = [this](uint64_t from, uint64_t to, unsigned flags) -> Status {
        if (::sync_file_range(fd_.get(), static_cast<off_t>(from), static_cast<off_t>(to - from), flags) != 0 &&
            errno != EINVAL && errno != ESPIPE)
            return std::unexpected(part_file_error("write", path_, folder_, errno, room_needed_));
        return {};
    };
    // The step sent before is waited for, then the bytes since are sent.
    if (sent_ > settled_) {
        TRY(sync_range(settled_, sent_,
                       SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER));
        settled_ = sent_;
    }
    TRY(sync_range(sent_, bytes_, SYNC_FILE_RANGE_WRITE));
    sent_ = bytes_;
    return {};
}

Status PartFile::finish() {
    check_invariant(fd_.is_open(), "a part file closed twice");
    const int closed = fd_.close();
    // An interrupted close is taken as closed, not as a failed write.
    if (closed != 0 && closed != EINTR)
        return std::unexpected(part_file_error("write", path_, folder_, closed, room_needed_));
    return {};
}

}  // namespace quorvex
