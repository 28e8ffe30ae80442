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
    uint64_t want = round_to_pages(std::max({needed, saturating_bytes(capacity_, 2), initial_, uint64_t{65536}}));
    if (want > kMaxSlabBytes + page_bytes() || want > SIZE_MAX) {
        want = round_to_pages(needed);
        if (want > kMaxSlabBytes + page_bytes() || want > SIZE_MAX) return false;
    }
    void* moved;
    if (base_ == nullptr)
        moved = ::mmap(nullptr, static_cast<size_t>(want), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    else
        moved = ::mremap(base_, static_cast<size_t>(capacity_), static_cast<size_t>(want), MREMAP_MAYMOVE);
    if (moved == MAP_FAILED) return false;
    base_ = static_cast<char*>(moved);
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
        bases[i] = total;
        const uint64_t rounded = round_to_pages(parts[i].size_);
        if (rounded > kMaxSlabBytes || total > kMaxSlabBytes - rounded)
            return fail("the Parquet columns render to more text than field handles can address");
        total += rounded;
    }
    if (total == 0) return InputSlab::from_buffer(std::string());
    void* joined = ::mmap(nullptr, static_cast<size_t>(total), PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (joined == MAP_FAILED) return std::unexpected(make_out_of_memory_error(kLabelDecodedText, total));
    char* target = static_cast<char*>(joined);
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
