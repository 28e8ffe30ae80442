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
#include <string_view>

#include "base/alloc.h"

namespace quorvex {

// Buffers below this size are left alone.
inline constexpr uint64_t kHugePageAdviceMinBytes = 8ull << 20;

void advise_huge_pages(const void* data, uint64_t bytes);

// try_reserve_more, asking for huge pages over the vector's whole room when it
// had to grow (its elements are then moved, not yet mapped, into fresh memory).
template <class Vec>
Status try_reserve_more_huge(Vec& v, uint64_t more, std::string_view label) {
    const auto* before = v.data();
    const uint64_t capacity = v.capacity();
    TRY(try_reserve_more(v, more, label));
    if (v.data() != before || v.capacity() != capacity) advise_huge_pages(v.data(), v.capacity() * sizeof(v[0]));
    return {};
}

// try_resize_unwritten with huge pages asked for first.
template <class Vec>
Status try_resize_unwritten_huge(Vec& v, uint64_t n, std::string_view label) {
    if (n > v.size()) TRY(try_reserve_more_huge(v, n - v.size(), label));
    v.resize(static_cast<size_t>(n));
    return {};
}

}  // namespace quorvex
