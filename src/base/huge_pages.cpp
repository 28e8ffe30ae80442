/*
 * Narrows a buffer inward to whole huge pages and advises madvise for just that span.
 */
#include "base/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace quorvex {

void advise_huge_pages(const void* data, uint64_t bytes) {
#ifdef MADV_HUGEPAGE
    if (data == nullptr || bytes < kHugePageAdviceMinBytes) return;
    constexpr uintptr_t kHuge = kHugePageBytes;
    const uintptr_t start = reinterpret_cast<uintptr_t>(data);
    // With 2 MiB pages, a 10 MiB buffer at 0x1000 covers only 8 MiB of whole pages: from 2 MiB to
    // 10 MiB.
    const uintptr_t from = (start + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t to = (start + bytes) & ~(kHuge - 1);
    if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

}  // namespace quorvex
