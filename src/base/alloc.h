// Fallible, labelled reservations of buffers whose size depends on the input.
// A failed request becomes "out of memory: {label} needs {size}" instead of an abort.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace quorvex {

// count × width, saturated at 2^64 − 1.
inline uint64_t saturating_bytes(uint64_t count, uint64_t width) {
    uint64_t out;
    if (__builtin_mul_overflow(count, width, &out)) return UINT64_MAX;
    return out;
}

// Makes room for `more` further elements (capacity exactly size + more when it
// has to grow). On failure the vector keeps its contents and capacity.
template <class Vec>
Status try_reserve_more(Vec& v, uint64_t more, std::string_view label) {
    using T = typename Vec::value_type;
    if (more == 0) return {};
    uint64_t want;
    if (__builtin_add_overflow(static_cast<uint64_t>(v.size()), more, &want) || want > v.max_size())
        return std::unexpected(make_out_of_memory_error(label, saturating_bytes(more, sizeof(T))));
    try {
        v.reserve(static_cast<size_t>(want));
    } catch (const std::bad_alloc&) {
        return std::unexpected(make_out_of_memory_error(label, saturating_bytes(more, sizeof(T))));
    } catch (const std::length_error&) {
        return std::unexpected(make_out_of_memory_error(label, saturating_bytes(more, sizeof(T))));
    }
    return {};
}

// Makes room for `more` further elements for a vector that is appended to again
// and again: when it has to grow it at least doubles, so that the appends take
// amortised constant time, and only where that much cannot be had does it take
// exactly what is needed.
template <class Vec>
Status try_reserve_growing(Vec& v, uint64_t more, std::string_view label) {
    if (v.capacity() - v.size() >= more) return {};
    if (try_reserve_more(v, std::max<uint64_t>(more, v.capacity()), label)) return {};
    return try_reserve_more(v, more, label);
}

// A vector of n copies of `value`, or the labelled out-of-memory error.
template <class T>
Result<std::vector<T>> try_alloc_filled(uint64_t n, const T& value, std::string_view label) {
    std::vector<T> v;
    TRY(try_reserve_more(v, n, label));
    v.assign(static_cast<size_t>(n), value);
    return v;
}

// An empty vector with capacity n, or the labelled out-of-memory error.
template <class T>
Result<std::vector<T>> try_alloc_empty(uint64_t n, std::string_view label) {
    std::vector<T> v;
    TRY(try_reserve_more(v, n, label));
    return v;
}

// Appends one element, growing to max(2 × size, 4) when full.
template <class T>
Status try_push(std::vector<T>& v, T value, std::string_view label) {
    if (v.size() == v.capacity()) {
        uint64_t grow = v.size() < 4 ? 4 : v.size() * 2;
        uint64_t more = grow - v.size();
        if (v.size() >= v.max_size() / 2 + 1)
            return std::unexpected(make_out_of_memory_error(label, saturating_bytes(v.size() + 1, sizeof(T))));
        try {
            v.reserve(static_cast<size_t>(v.size() + more));
        } catch (const std::exception&) {
            return std::unexpected(make_out_of_memory_error(label, saturating_bytes(v.size() + 1, sizeof(T))));
        }
    }
    v.push_back(std::move(value));
    return {};
}

// Large blocks: from kLargeBlockBytes up, a block is mapped afresh at a 2 MiB
// boundary and advised for huge pages, so that a table of many megabytes takes
// one page fault per 2 MiB instead of per 4 KiB and its random reads miss the TLB
// far less; such a block comes zero-filled. Smaller blocks come from the ordinary
// allocator (and may hold anything). Both return nullptr when the memory cannot
// be had.
inline constexpr uint64_t kLargeBlockBytes = 4u << 20;
inline constexpr uint64_t kHugePageBytes = 2u << 20;
void* allocate_large_block(uint64_t bytes);
void release_large_block(void* block, uint64_t bytes);
// `bytes` rounded up to whole 2 MiB pages (UINT64_MAX when that overflows).
uint64_t round_to_huge_pages(uint64_t bytes);
// A fresh, zero-filled anonymous mapping of `bytes` (a whole number of pages)
// that starts on a 2 MiB boundary, with huge pages asked for over it when it
// holds one; `no_reserve` reserves no swap for it. Null when it cannot be had;
// unmapped over the same bytes.
char* map_on_huge_boundary(uint64_t bytes, bool no_reserve);
// Whether a fresh block of this many bytes from the allocator below is all zeroes.
inline bool large_block_comes_zeroed(uint64_t bytes) { return bytes >= kLargeBlockBytes; }

// An allocator for large arrays of plain numbers: resize() leaves new elements
// unwritten. Callers write every element before reading it, often from several
// threads, which also spreads the first touch of fresh pages over those threads
// (a first write maps a page once; a first read would map the shared zero page and
// the write after it would fault again and flush every thread's TLB). Arrays of
// kLargeBlockBytes and more are large blocks (above).
template <class T>
struct UninitializedAllocator : std::allocator<T> {
    using value_type = T;
    template <class U>
    struct rebind {
        using other = UninitializedAllocator<U>;
    };
    UninitializedAllocator() noexcept = default;
    template <class U>
    UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    T* allocate(size_t n) {
        if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
        const uint64_t bytes = static_cast<uint64_t>(n) * sizeof(T);
        if (bytes < kLargeBlockBytes) return std::allocator<T>::allocate(n);
        void* block = allocate_large_block(bytes);
        if (block == nullptr) throw std::bad_alloc();
        return static_cast<T*>(block);
    }
    void deallocate(T* p, size_t n) {
        const uint64_t bytes = static_cast<uint64_t>(n) * sizeof(T);
        if (bytes < kLargeBlockBytes)
            std::allocator<T>::deallocate(p, n);
        else
            release_large_block(p, bytes);
    }
    template <class U>
    bool operator==(const UninitializedAllocator<U>&) const noexcept {
        return true;
    }
};

template <class T>
using UninitializedVector = std::vector<T, UninitializedAllocator<T>>;

// Resizes to n elements (new ones left unwritten in an UninitializedVector), or
// gives the labelled out-of-memory error and leaves the vector as it was.
template <class Vec>
Status try_resize_unwritten(Vec& v, uint64_t n, std::string_view label) {
    if (n > v.size()) {
        TRY(try_reserve_more(v, n - v.size(), label));
    }
    v.resize(static_cast<size_t>(n));
    return {};
}

// The shared labels.
inline constexpr std::string_view kLabelRowHandles = "one handle per row";
inline constexpr std::string_view kLabelChangedCell = "a changed cell";
inline constexpr std::string_view kLabelChangedRowIndex = "the changed-row index";
inline constexpr std::string_view kLabelRowsPerKey = "one row per distinct key";
inline constexpr std::string_view kLabelCountsPerKey = "one count per distinct key";

// A copy of the bytes as text; bytes that are not valid UTF-8 give the empty text.
Result<std::string> copy_bytes_to_string_checked(std::string_view bytes, std::string_view label);
Result<std::optional<std::string>> copy_optional_bytes_to_string_checked(std::optional<std::string_view> bytes,
                                                                         std::string_view label);

// A byte sink over a growable buffer. When the buffer cannot grow, the write fails
// and `pending` holds the labelled out-of-memory error; the owner reports that
// error rather than a bare "out of memory".
class LabelledBufferWriter {
public:
    LabelledBufferWriter(std::string& target, std::string label) : target_(target), label_(std::move(label)) {}

    // Appends all of the bytes, or none and returns false.
    bool write(std::string_view bytes);
    bool put(char c) { return write(std::string_view(&c, 1)); }

    std::optional<RunError>& pending() { return pending_; }
    std::string& buffer() { return target_; }
    const std::string& label() const { return label_; }
    // The error to report after a failed write: pending, else plain "out of memory".
    RunError take_error();

private:
    std::optional<RunError> pending_;
    std::string& target_;
    std::string label_;
};

}  // namespace quorvex
