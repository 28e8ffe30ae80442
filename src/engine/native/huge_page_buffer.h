// Memory for the row store's large arrays: the key table, read and written at
// random, and the row blocks, filled in order. Mapped straight from the system,
// so it starts out zero; blocks of 2 MiB or more are aligned to 2 MiB and advised
// to use huge pages, so that a random access costs no page-table walk and filling
// costs fewer page faults. A page costs memory only once written.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace quorvex {

class HugePageBuffer {
public:
    HugePageBuffer() = default;
    HugePageBuffer(const HugePageBuffer&) = delete;
    HugePageBuffer& operator=(const HugePageBuffer&) = delete;
    HugePageBuffer(HugePageBuffer&& other) noexcept
        : bytes_(std::exchange(other.bytes_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    HugePageBuffer& operator=(HugePageBuffer&& other) noexcept {
        if (this != &other) {
            release();
            bytes_ = std::exchange(other.bytes_, nullptr);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }
    ~HugePageBuffer() { release(); }

    // At least `bytes` zero bytes, or the labelled out-of-memory error.
    static Result<HugePageBuffer> allocate(uint64_t bytes, std::string_view label);

    char* data() const { return bytes_; }
    uint64_t size() const { return size_; }

private:
    void release();

    char* bytes_ = nullptr;
    uint64_t size_ = 0;
};

}  // namespace quorvex
