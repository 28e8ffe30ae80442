// The program's operator new and delete: the standard behaviour on malloc and
// free, with the size of a failed request noted for take_failed_allocation_bytes.
// Every form that the standard library and the sanitizers may pair with another
// is replaced, so that memory always returns through the family that gave it;
// the over-aligned forms are left to the library, which pairs them among
// themselves.
#include "base/failed_allocation.h"

#include <cstdlib>
#include <new>

namespace quorvex {

namespace {

thread_local uint64_t t_failed_bytes = 0;
thread_local bool t_failed = false;

void* allocate_or_throw(std::size_t size) {
    if (size == 0) size = 1;
    for (;;) {
        if (void* p = std::malloc(size)) return p;
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) {
            t_failed_bytes = size;
            t_failed = true;
            throw std::bad_alloc();
        }
        handler();
    }
}

void* allocate_or_null(std::size_t size) noexcept {
    try {
        return allocate_or_throw(size);
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

uint64_t take_failed_allocation_bytes() {
    uint64_t bytes = t_failed ? t_failed_bytes : UINT64_MAX;
    t_failed = false;
    return bytes;
}

}  // namespace quorvex

void* operator new(std::size_t size) { return quorvex::allocate_or_throw(size); }
void* operator new[](std::size_t size) { return quorvex::allocate_or_throw(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return quorvex::allocate_or_null(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return quorvex::allocate_or_null(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
