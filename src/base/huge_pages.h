// Transparent huge pages for large arrays that are read in random order.
//
// An array of tens of megabytes read at random addresses costs a page-table walk
// on most reads when it sits on 4 KiB pages; on 2 MiB pages its translations stay
// in the TLB. Where the system hands out transparent huge pages on request
// ("madvise" mode), this asks for them over the whole 2 MiB pages inside a buffer.
// Call it after the buffer is allocated and before it is first written: pages that
// are already mapped stay as they are. It only advises: nothing fails, and the
// buffer's contents and size are unchanged.
#pragma once

#include <cstdint>

namespace quorvex {

// Buffers below this size are left alone.
inline constexpr uint64_t kHugePageAdviceMinBytes = 8ull << 20;

void advise_huge_pages(const void* data, uint64_t bytes);

}  // namespace quorvex
