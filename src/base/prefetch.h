// Asking for a cache line ahead of its use.
//
// GCC's dead-code elimination treats __builtin_prefetch as removable: a prefetch
// whose address is computed from loads behind branches (a hash-table probe, say)
// is dropped together with the branches when nothing else in them is needed. The
// empty volatile statement that takes the address keeps the prefetch, and the
// loads that lead to it, in place.
#pragma once

namespace quorvex {

inline void prefetch_for_read(const void* p) {
    __builtin_prefetch(p, 0, 3);
    asm volatile("" : : "r"(p));
}

inline void prefetch_for_write(const void* p) {
    __builtin_prefetch(p, 1, 3);
    asm volatile("" : : "r"(p));
}

}  // namespace quorvex
