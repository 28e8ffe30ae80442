#include "engine/native/huge_page_buffer.h"

#include <sys/mman.h>

#include "base/alloc.h"

namespace quorvex {

namespace {

constexpr uint64_t kHugePage = 2u << 20;

}  // namespace

Result<HugePageBuffer> HugePageBuffer::allocate(uint64_t bytes, std::string_view label) {
    HugePageBuffer buffer;
    const bool huge = bytes >= kHugePage;
    const uint64_t size = huge ? (bytes + kHugePage - 1) / kHugePage * kHugePage : (bytes == 0 ? 1 : bytes);
    if (size < bytes || size > SIZE_MAX) return std::unexpected(make_out_of_memory_error(label, bytes));
    void* p = huge ? std::aligned_alloc(kHugePage, static_cast<size_t>(size)) : std::malloc(static_cast<size_t>(size));
    if (p == nullptr) return std::unexpected(make_out_of_memory_error(label, size));
    if (huge) (void)::madvise(p, static_cast<size_t>(size), MADV_HUGEPAGE);
    buffer.bytes_.reset(static_cast<char*>(p));
    buffer.size_ = size;
    return buffer;
}

}  // namespace quorvex
