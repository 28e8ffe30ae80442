// Memory for the row store's large arrays (the key table and the row blocks),
// mapped straight from the system: it starts out zero, so a fresh table needs no
// clearing, and a page costs memory only once written.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace quorvex {

class PageBuffer {
public:
    PageBuffer() = default;
    PageBuffer(const PageBuffer&) = delete;
    PageBuffer& operator=(const PageBuffer&) = delete;
    PageBuffer(PageBuffer&& other) noexcept
        : bytes_(std::exchange(other.bytes_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    PageBuffer& operator=(PageBuffer&& other) noexcept {
        if (this != &other) {
            release();
            bytes_ = std::exchange(other.bytes_, nullptr);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }
    ~PageBuffer() { release(); }

    // At least `bytes` zero bytes (whole pages), or the labelled out-of-memory error.
    static Result<PageBuffer> allocate(uint64_t bytes, std::string_view label);

    char* data() const { return bytes_; }
    uint64_t size() const { return size_; }

private:
    void release();

    char* bytes_ = nullptr;
    uint64_t size_ = 0;
};

}  // namespace quorvex
