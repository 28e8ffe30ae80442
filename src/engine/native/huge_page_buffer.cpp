/*
 * Maps anonymous memory for HugePageBuffer. Requests of 2 MiB or more are rounded up to whole 2
 * MiB units and mapped with one spare unit. That mapping is then trimmed to a 2 MiB-aligned start
 * and advised to use huge pages. Smaller requests are rounded up to the system page size.
 */
#include "engine/native/huge_page_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include "base/alloc.h"

namespace quorvex {

namespace {

constexpr uint64_t kHugePage = 2u << 20;

// Rounds n up to a multiple of unit. For example, n 5 and unit 4 give 8, and n 8 stays 8.
uint64_t round_up(uint64_t n, uint64_t unit) { return n + (unit - 1 - (n + unit - 1) % unit); }

}  // namespace

Result<HugePageBuffer> HugePageBuffer::allocate(uint64_t bytes, std::string_view label) {
    const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    const bool huge = bytes >= kHugePage;
    // A request for zero bytes still maps one page.
    const uint64_t size = huge ? round_up(bytes, kHugePage) : round_up(bytes == 0 ? 1 : bytes, page);
    // Room to slide the start to a huge-page boundary.
    const uint64_t mapped = huge ? size + kHugePage : size;
    // These checks catch a size that wrapped around or one that does not fit in size_t.
    if (size < bytes || mapped < size || mapped > SIZE_MAX)
        return std::unexpected(make_out_of_memory_error(label, bytes));
    void* p = ::mmap(nullptr, static_cast<size_t>(mapped), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return std::unexpected(make_out_of_memory_error(label, size));
    char* start = static_cast<char*>(p);
    if (huge) {
        const uint64_t address = reinterpret_cast<uintptr_t>(start);
        // The bytes before the first boundary and the rest of the spare unit after the buffer are
        // unmapped, leaving exactly size bytes from an aligned start.
        const uint64_t skip = round_up(address, kHugePage) - address;
        if (skip > 0) ::munmap(start, static_cast<size_t>(skip));
        if (kHugePage - skip > 0) ::munmap(start + skip + size, static_cast<size_t>(kHugePage - skip));
        start += skip;
        (void)::madvise(start, static_cast<size_t>(size), MADV_HUGEPAGE);
    }
    HugePageBuffer buffer;
    buffer.bytes_ = start;
    buffer.size_ = size;
    return buffer;
}

void HugePageBuffer::release() {
    if (bytes_ != nullptr) ::munmap(bytes_, static_cast<size_t>(size_));
    bytes_ = nullptr;
    size_ = 0;
}

}  // namespace quorvex
