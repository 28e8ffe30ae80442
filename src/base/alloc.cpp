/*
 * Maps large blocks and builds the checked copy and the labelled buffer writer. A large block is
 * rounded up to whole 2 MiB pages, mapped with one spare huge page so that a 2 MiB-aligned start
 * can be cut out of it, and trimmed at both ends. Release recomputes that rounded size, so it must
 * get the same byte count that allocation got. The writer grows its target by at least doubling
 * and keeps a labelled out-of-memory error for its owner when growth fails.
 */
#include "base/alloc.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>

#include "base/unicode.h"

namespace quorvex {

uint64_t round_to_huge_pages(uint64_t bytes) {
    // Saturates rather than wrapping; otherwise 3 MiB becomes (3 + 2 − 1) / 2 × 2 = 4 MiB.
    return bytes > UINT64_MAX - kHugePageBytes ? UINT64_MAX
                                               : (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
}

char* map_on_huge_boundary(uint64_t bytes, bool no_reserve) {
    // Refuses sizes whose span below would overflow size_t.
    if (bytes == 0 || bytes > SIZE_MAX - kHugePageBytes) return nullptr;
    // One spare huge page guarantees that an aligned start with `bytes` after it lies inside the
    // mapping wherever mmap places it.
    const uint64_t span = bytes + kHugePageBytes;
    const int flags = MAP_PRIVATE | MAP_ANONYMOUS | (no_reserve ? MAP_NORESERVE : 0);
    void* mapped = ::mmap(nullptr, static_cast<size_t>(span), PROT_READ | PROT_WRITE, flags, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    // Keep the 2 MiB-aligned part and give the rest back.
    const uintptr_t start = reinterpret_cast<uintptr_t>(mapped);
    const uintptr_t aligned = (start + kHugePageBytes - 1) & ~uintptr_t{kHugePageBytes - 1};
    // A mapping that begins 1 MiB past a boundary loses 1 MiB here and the leftover 1 MiB of the
    // spare page at the tail.
    if (aligned > start) ::munmap(mapped, aligned - start);
    const uintptr_t end = start + span, used_end = aligned + bytes;
    if (end > used_end) ::munmap(reinterpret_cast<void*>(used_end), end - used_end);
#ifdef MADV_HUGEPAGE
    // Huge pages are only asked for when the block holds at least one.
    if (bytes >= kHugePageBytes)
        (void)::madvise(reinterpret_cast<void*>(aligned), static_cast<size_t>(bytes), MADV_HUGEPAGE);
#endif
    return reinterpret_cast<char*>(aligned);
}

void* allocate_large_block(uint64_t bytes) {
    return bytes == 0 ? nullptr : map_on_huge_boundary(round_to_huge_pages(bytes), false);
}

void release_large_block(void* block, uint64_t bytes) {
    // The same rounding as in allocation, so the whole mapping is unmapped.
    if (block != nullptr) ::munmap(block, static_cast<size_t>(round_to_huge_pages(bytes)));
}

Result<std::string> copy_bytes_to_string_checked(std::string_view bytes, std::string_view label) {
    std::string out;
    // Invalid UTF-8 succeeds with empty text, not an error.
    if (!is_valid_utf8(bytes)) return out;
    TRY(try_reserve_more(out, bytes.size(), label));
    out.assign(bytes);
    return out;
}

Result<std::optional<std::string>> copy_optional_bytes_to_string_checked(std::optional<std::string_view> bytes,
                                                                         std::string_view label) {
    if (!bytes) return std::optional<std::string>();
    auto text = TRY(copy_bytes_to_string_checked(*bytes, label));
    return std::optional<std::string>(std::move(text));
}

bool LabelledBufferWriter::write(std::string_view bytes) {
    size_t spare = target_.capacity() - target_.size();
    if (spare < bytes.size()) {
        uint64_t need;
        // An overflowing total saturates, so the size check below refuses it.
        if (__builtin_add_overflow(static_cast<uint64_t>(target_.size()), bytes.size(), &need)) need = UINT64_MAX;
        // At least doubles, and never reserves fewer than 8 bytes.
        uint64_t capacity = std::max<uint64_t>({static_cast<uint64_t>(target_.capacity()) * 2, need, 8});
        bool ok = need < target_.max_size();
        if (ok) {
            try {
                target_.reserve(static_cast<size_t>(std::min<uint64_t>(capacity, target_.max_size())));
            } catch (const std::exception&) {
                ok = false;
            }
        }
        if (!ok) {
            // The target is left as it was, so none of the bytes are appended.
            pending_ = make_out_of_memory_error(label_, need);
            return false;
        }
    }
    target_.append(bytes);
    return true;
}

RunError LabelledBufferWriter::take_error() {
    if (pending_) {
        RunError e = std::move(*pending_);
        pending_.reset();
        return e;
    }
    RunError error("out of memory");
    error.out_of_memory = true;
    return error;
}

}  // namespace quorvex
