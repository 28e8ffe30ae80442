/*
 * Rounds the range inward to whole pages and asks the kernel to drop them, ignoring its answer.
 */
#include "base/page_release.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace quorvex {

void release_mapped_pages(std::string_view mapped) {
    static const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    const uintptr_t start = reinterpret_cast<uintptr_t>(mapped.data());
    // Start rounds up and end rounds down: with 4096-byte pages, 9000 bytes at address 100 give
    // only 4096 to 8192.
    const uintptr_t from = (start + page - 1) / page * page;
    const uintptr_t to = (start + mapped.size()) / page * page;
    if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

}  // namespace quorvex
