#include "engine/native/zeroed_pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include "base/alloc.h"

namespace quorvex {

Result<ZeroedPages> ZeroedPages::allocate(uint64_t bytes, std::string_view label) {
    const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    const uint64_t want = bytes == 0 ? 1 : bytes;
    const uint64_t size = want + (page - 1 - (want + page - 1) % page);
    if (size < want || size > SIZE_MAX) return std::unexpected(make_out_of_memory_error(label, bytes));
    // Populated at once: the table and the row blocks are written through, and
    // one call costs less than a page fault per page.
    void* p = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (p == MAP_FAILED) return std::unexpected(make_out_of_memory_error(label, size));
    ZeroedPages buffer;
    buffer.bytes_ = static_cast<char*>(p);
    buffer.size_ = size;
    return buffer;
}

void ZeroedPages::release() {
    if (bytes_ != nullptr) ::munmap(bytes_, static_cast<size_t>(size_));
    bytes_ = nullptr;
    size_ = 0;
}

}  // namespace quorvex
