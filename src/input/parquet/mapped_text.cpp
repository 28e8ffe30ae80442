#include "input/parquet/mapped_text.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/alloc.h"

namespace quorvex {

namespace {

uint64_t page_bytes() {
    static const uint64_t size = [] {
        long s = ::sysconf(_SC_PAGESIZE);
        return s > 0 ? static_cast<uint64_t>(s) : uint64_t{4096};
    }();
    return size;
}

uint64_t round_to_pages(uint64_t bytes) {
    const uint64_t page = page_bytes();
    return bytes > UINT64_MAX - page ? UINT64_MAX : (bytes + page - 1) / page * page;
}

constexpr std::string_view kLabelDecodedText = "the decoded Parquet text";

}  // namespace

MappedText::MappedText(MappedText&& other) noexcept { *this = std::move(other); }

MappedText& MappedText::operator=(MappedText&& other) noexcept {
    if (this != &other) {
        release();
        base_ = std::exchange(other.base_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        initial_ = other.initial_;
    }
    return *this;
}

MappedText::~MappedText() { release(); }

void MappedText::release() {
    if (base_ != nullptr) ::munmap(base_, static_cast<size_t>(capacity_));
    base_ = nullptr;
    size_ = capacity_ = 0;
}

bool MappedText::grow(uint64_t needed) {
    // Whole huge pages from the first one on: the part of a huge page that a
    // mapping's end cuts off would be mapped 4 KiB at a time, a fault per page.
    uint64_t want = std::max({needed, saturating_bytes(capacity_, 2), initial_, uint64_t{65536}});
    want = want >= kHugePageBytes ? round_to_huge_pages(want) : round_to_pages(want);
    if (want > kMaxSlabBytes + page_bytes() || want > SIZE_MAX) {
        want = round_to_pages(needed);
        if (want > kMaxSlabBytes + page_bytes() || want > SIZE_MAX) return false;
    }
    char* fresh = map_on_huge_boundary(want, false);
    if (fresh == nullptr) return false;
    if (base_ != nullptr) {
        // The written pages move to the start of the new room, whole huge pages
        // as they are (both ends lie on a 2 MiB boundary).
        void* moved = ::mremap(base_, static_cast<size_t>(capacity_), static_cast<size_t>(capacity_),
                               MREMAP_MAYMOVE | MREMAP_FIXED, fresh);
        if (moved == MAP_FAILED) {
            ::munmap(fresh, static_cast<size_t>(want));
            return false;
        }
    }
    base_ = fresh;
    capacity_ = want;
    return true;
}

std::optional<uint64_t> MappedText::append(std::string_view bytes) {
    const uint64_t n = bytes.size();
    if (n > capacity_ - size_ && !grow(size_ + n)) return std::nullopt;
    const uint64_t at = size_;
    if (n > 0) std::memcpy(base_ + at, bytes.data(), static_cast<size_t>(n));
    size_ += n;
    return at;
}

Result<InputSlab> join_mapped_texts(std::vector<MappedText>& parts, std::vector<uint64_t>& bases) {
    bases.assign(parts.size(), 0);
    uint64_t total = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        // Each part starts on a 2 MiB boundary, so that its huge pages move whole;
        // the last part ends at its last page.
        bases[i] = total;
        const uint64_t used = round_to_pages(parts[i].size_);
        const uint64_t rounded = i + 1 < parts.size() ? round_to_huge_pages(used) : used;
        if (rounded > kMaxSlabBytes || total > kMaxSlabBytes - rounded)
            return fail("the Parquet columns render to more text than field handles can address");
        total += rounded;
    }
    if (total == 0) return InputSlab::from_buffer(std::string());
    char* target = map_on_huge_boundary(total, true);
    if (target == nullptr) return std::unexpected(make_out_of_memory_error(kLabelDecodedText, total));
    void* joined = target;
    for (size_t i = 0; i < parts.size(); ++i) {
        MappedText& part = parts[i];
        const uint64_t rounded = round_to_pages(part.size_);
        if (rounded == 0) {
            part.release();
            continue;
        }
        // The unused pages first, then the pages themselves into their place.
        if (part.capacity_ > rounded) {
            ::munmap(part.base_ + rounded, static_cast<size_t>(part.capacity_ - rounded));
            part.capacity_ = rounded;
        }
        void* moved = ::mremap(part.base_, static_cast<size_t>(rounded), static_cast<size_t>(rounded),
                               MREMAP_MAYMOVE | MREMAP_FIXED, target + bases[i]);
        if (moved == MAP_FAILED) {
            // Moving failed (a limit on mappings): copy instead.
            std::memcpy(target + bases[i], part.base_, static_cast<size_t>(part.size_));
            part.release();
            continue;
        }
        part.base_ = nullptr;
        part.size_ = part.capacity_ = 0;
    }
    return InputSlab::from_anonymous(joined, total, total);
}

}  // namespace quorvex
