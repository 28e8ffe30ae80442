/*
 * Writes sorted runs of encoded rows to files of a side folder and reads them back one row at a
 * time. RunWriter gathers rows in a 64 KiB buffer, and rows of a buffer or more go straight to the
 * file. RunReader refills a buffer of the same size. read_row first tries to take a whole row from
 * the buffer with one copy; otherwise it decodes the row cell by cell across refills. The order of
 * calls is create, write_row, finish for writing, and open, read_row until false, close for
 * reading.
 */
#include "engine/sortmerge/run_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "base/alloc.h"
#include "base/files.h"
#include "base/varint.h"

namespace quorvex {

namespace {

constexpr std::string_view kLabelRunBuffer = "a run file's buffer";
constexpr std::string_view kLabelSpilledRow = "a spilled row";

RunError ended_mid_row(const std::string& path) { return RunError("spilled run " + path + " ended mid-row"); }
RunError corrupt_length(const std::string& path) {
    return RunError("corrupt spilled run " + path + ": length is not a varint");
}

RunError run_file_error(std::string_view action, const std::string& path, int err) {
    return scratch_io_error(action, "the sort-merge engine's run file " + path, err);
}

Result<std::unique_ptr<char[]>> allocate_buffer() {
    // The nothrow new yields null instead of throwing, so the failure becomes the labelled error
    // carrying the buffer's size.
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kRunBufferBytes]);
    if (!buffer) return std::unexpected(make_out_of_memory_error(kLabelRunBuffer, kRunBufferBytes));
    return buffer;
}

}  // namespace

Result<RunWriter> RunWriter::create(const SideFolder& folder, uint64_t number) {
    RunWriter writer;
    writer.buffer_ = TRY(allocate_buffer());
    writer.path_ = folder.run_path(number);
    const std::string name = SideFolder::run_name(number);
    // O_EXCL fails when the name already exists, and O_NOFOLLOW refuses a symbolic link at the
    // name.
    writer.fd_.reset(::openat(folder.fd(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!writer.fd_.is_open()) return std::unexpected(run_file_error("create", writer.path_, errno));
    // An odd umask must not leave the file unreadable to the merge, nor open to others.
    if (::fchmod(writer.fd_.get(), 0600) != 0) return std::unexpected(run_file_error("create", writer.path_, errno));
    return writer;
}

Status RunWriter::flush() {
    if (used_ == 0) return {};
    const int err = write_all_fd(fd_.get(), std::string_view(buffer_.get(), used_));
    // used_ is reset even when the write failed, so the buffered bytes are dropped and not written
    // again later.
    used_ = 0;
    if (err != 0) return std::unexpected(run_file_error("write", path_, err));
    return {};
}

Status RunWriter::write_row(std::string_view row) {
    check_invariant(fd_.is_open(), "a row written to a closed run file");
    // Example: with 60 KiB used, a 10 KiB row does not fit. The buffer is flushed, and since 10
    // KiB is under 64 KiB the row is then copied into the emptied buffer.
    if (row.size() > kRunBufferBytes - used_) {
        TRY(flush());
        // A row of the buffer's size or more goes straight to the file after the flush, so it
        // still follows the rows buffered before it.
        if (row.size() >= kRunBufferBytes) {
            if (int err = write_all_fd(fd_.get(), row); err != 0)
                return std::unexpected(run_file_error("write", path_, err));
            return {};
        }
    }
    std::memcpy(buffer_.get() + used_, row.data(), row.size());
    used_ += row.size();
    return {};
}

Status RunWriter::finish() {
    check_invariant(fd_.is_open(), "a run file finished twice");
    // The file is closed even when the flush failed; a flush error is reported ahead of a close
    // error.
    Status flushed = flush();
    const int closed = fd_.close();
    TRY(std::move(flushed));
    // EINTR from close is not counted as a failure.
    if (closed != 0 && closed != EINTR) return std::unexpected(run_file_error("write", path_, closed));
    return {};
}

void RunReader::close() {
    fd_.reset();
    buffer_.reset();
    pos_ = end_ = 0;
}

Result<RunReader> RunReader::open(const SideFolder& folder, uint64_t number) {
    RunReader reader;
    reader.buffer_ = TRY(allocate_buffer());
    reader.path_ = folder.run_path(number);
    const std::string name = SideFolder::run_name(number);
    reader.fd_.reset(::openat(folder.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!reader.fd_.is_open()) return std::unexpected(run_file_error("open", reader.path_, errno));
    struct stat st {};
    if (::fstat(reader.fd_.get(), &st) != 0) return std::unexpected(run_file_error("read", reader.path_, errno));
    // A negative size from fstat counts as zero.
    reader.unread_ = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    ::posix_fadvise(reader.fd_.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    return reader;
}

Status RunReader::refill() {
    // Any bytes still in the buffer are discarded, so refill is only called once the buffer has
    // been used up.
    pos_ = end_ = 0;
    for (;;) {
        const ssize_t n = ::read(fd_.get(), buffer_.get(), kRunBufferBytes);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(run_file_error("read", path_, errno));
        }
        end_ = static_cast<size_t>(n);
        // unread_ drops by the bytes read but never below zero, even when a read yields more than
        // the size taken at opening.
        unread_ -= std::min<uint64_t>(unread_, end_);
        return {};
    }
}

// Works on a local position and commits pos_, row and key_bytes only on success, so a false return
// leaves the reader where it was for read_row's careful path.
bool RunReader::take_buffered_row(std::string& row, uint64_t width, uint64_t key_count, uint64_t& key_bytes) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(buffer_.get());
    size_t at = pos_;
    uint64_t key_end = 0;
    for (uint64_t c = 0; c < width; ++c) {
        VarintBuilder number;
        VarintStatus status;
        do {
            // A row cut off by the buffer's end is left to read_row, which refills.
            if (at == end_) return false;
            status = number.add(bytes[at++]);
        } while (status == VarintStatus::Truncated);
        // A length that is not the shortest form (a last byte of 0 after
        // others) or not a length at all is left to the careful path, which
        // writes it anew or refuses it.
        if (status != VarintStatus::Ok || !number.fits_64_bits() || !number.is_shortest()) return false;
        const uint64_t value = number.value();
        if (value > 0) {
            // value - 1 is the text's length, and those bytes must all lie in the buffer; for
            // example, a length number of 4 needs 3 more buffered bytes.
            if (value - 1 > end_ - at) return false;
            at += value - 1;
        }
        // key_end counts bytes from the row's start through cell `key_count`; with a key_count of
        // 0 it stays 0.
        if (c + 1 == key_count) key_end = at - pos_;
    }
    row.assign(buffer_.get() + pos_, at - pos_);
    key_bytes = key_end;
    pos_ = at;
    return true;
}

Result<bool> RunReader::read_row(std::string& row, uint64_t width, uint64_t key_count, uint64_t& key_bytes) {
    check_invariant(fd_.is_open(), "a row read from a closed run file");
    try {
        // Most rows lie whole in the buffer, in the shortest form: one copy.
        if (take_buffered_row(row, width, key_count, key_bytes)) return true;
    } catch (const std::bad_alloc&) {
        return std::unexpected(make_out_of_memory_error(kLabelSpilledRow, saturating_bytes(row.size() + 1, 2)));
    }
    // The careful path rebuilds the row from nothing; take_buffered_row leaves `row` untouched
    // when it returns false.
    row.clear();
    key_bytes = 0;
    try {
        for (uint64_t c = 0; c < width; ++c) {
            // The cell's length number, byte by byte.
            VarintBuilder number;
            VarintStatus status;
            do {
                if (pos_ == end_) {
                    TRY(refill());
                    if (pos_ == end_) {
                        // No byte of this row had been read, so this is a clean end of the run; an
                        // end anywhere else is mid-row.
                        if (c == 0 && number.bytes() == 0) return false;  // the run ends between rows
                        return std::unexpected(ended_mid_row(path_));
                    }
                }
                status = number.add(static_cast<uint8_t>(buffer_[pos_++]));
            } while (status == VarintStatus::Truncated);
            // Unlike the fast path, a length that is not in its shortest form is accepted here and
            // written anew by append_varint.
            if (status != VarintStatus::Ok || !number.fits_64_bits()) return std::unexpected(corrupt_length(path_));
            const uint64_t value = number.value();
            if (value == 0) {
                row.push_back('\0');
            } else {
                // The text's bytes, which the file must still hold.
                uint64_t length = value - 1;
                // The length is checked against the buffer plus the file's unread bytes, so a
                // corrupt huge length fails before the row grows toward it.
                if (length > (end_ - pos_) + unread_) return std::unexpected(ended_mid_row(path_));
                append_varint(row, value);
                while (length > 0) {
                    if (pos_ == end_) {
                        TRY(refill());
                        if (pos_ == end_) return std::unexpected(ended_mid_row(path_));
                    }
                    const size_t take = static_cast<size_t>(std::min<uint64_t>(length, end_ - pos_));
                    row.append(buffer_.get() + pos_, take);
                    pos_ += take;
                    length -= take;
                }
            }
            // key_bytes measures the rebuilt row, whose lengths may be shorter than those in the
            // file.
            if (c + 1 == key_count) key_bytes = row.size();
        }
    } catch (const std::bad_alloc&) {
        return std::unexpected(make_out_of_memory_error(kLabelSpilledRow, saturating_bytes(row.size() + 1, 2)));
    }
    return true;
}

}  // namespace quorvex
