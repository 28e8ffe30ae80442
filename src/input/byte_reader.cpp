// Pulling bytes from an input one buffer at a time.
#include "input/byte_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "base/alloc.h"

namespace quorvex {

Result<uint64_t> FdByteReader::read(char* out, uint64_t n) {
    for (;;) {
        // Each call asks for at most 2^30 bytes; a larger n gets a short count, which callers such
        // as read_up_to loop over.
        ssize_t got = ::read(fd_, out, static_cast<size_t>(std::min<uint64_t>(n, 1u << 30)));
        if (got >= 0) return static_cast<uint64_t>(got);
        if (errno == EINTR) continue;
        return fail("cannot read " + path_ + ": " + describe_errno(errno));
    }
}

Result<uint64_t> MemoryByteReader::read(char* out, uint64_t n) {
    const uint64_t count = std::min<uint64_t>(n, bytes_.size());
    if (count > 0) std::memcpy(out, bytes_.data(), static_cast<size_t>(count));
    bytes_.remove_prefix(static_cast<size_t>(count));
    return count;
}

Result<std::string_view> PeekingByteReader::peek(uint64_t n) {
    // Once read() has handed out any peeked byte, growing head_ further would serve bytes out of
    // order, hence the check.
    check_invariant(head_read_ == 0, "a peek after a read");
    try {
        while (head_.size() < n) {
            const uint64_t had = head_.size();
            // The string is grown to n so the inner reader writes straight into it, then cut back
            // to what arrived; a 0 means the input ended short of n.
            head_.resize(static_cast<size_t>(n));
            const uint64_t got = TRY(inner_->read(head_.data() + had, n - had));
            head_.resize(static_cast<size_t>(had + got));
            if (got == 0) break;
        }
    } catch (const std::bad_alloc&) {
        return std::unexpected(make_out_of_memory_error("the first bytes of an input", n));
    }
    return std::string_view(head_).substr(0, static_cast<size_t>(std::min<uint64_t>(n, head_.size())));
}

Result<uint64_t> PeekingByteReader::read(char* out, uint64_t n) {
    // Peeked bytes are served first, in order; only once all are handed out does reading pass to
    // the inner reader.
    if (head_read_ < head_.size()) {
        const uint64_t count = std::min<uint64_t>(n, head_.size() - head_read_);
        std::memcpy(out, head_.data() + head_read_, static_cast<size_t>(count));
        head_read_ += count;
        return count;
    }
    return inner_->read(out, n);
}

Result<uint64_t> read_up_to(ByteReader& reader, char* out, uint64_t n) {
    uint64_t total = 0;
    while (total < n) {
        const uint64_t got = TRY(reader.read(out + total, n - total));
        // A 0 means the end, so total falls short of n only there.
        if (got == 0) break;
        total += got;
    }
    return total;
}

}  // namespace quorvex
