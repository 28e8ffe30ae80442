// Memory for the row store's large arrays (the key table and the row blocks),
// mapped straight from the system: it starts out zero, so a fresh table needs no
// clearing.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace quorvex {

class ZeroedPages {
public:
    ZeroedPages() = default;
    ZeroedPages(const ZeroedPages&) = delete;
    ZeroedPages& operator=(const ZeroedPages&) = delete;
    ZeroedPages(ZeroedPages&& other) noexcept
        : bytes_(std::exchange(other.bytes_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    ZeroedPages& operator=(ZeroedPages&& other) noexcept {
        if (this != &other) {
            release();
            bytes_ = std::exchange(other.bytes_, nullptr);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }
    ~ZeroedPages() { release(); }

    // At least `bytes` zero bytes (whole pages), or the labelled out-of-memory error.
    static Result<ZeroedPages> allocate(uint64_t bytes, std::string_view label);

    char* data() const { return bytes_; }
    uint64_t size() const { return size_; }

private:
    void release();

    char* bytes_ = nullptr;
    uint64_t size_ = 0;
};

}  // namespace quorvex
