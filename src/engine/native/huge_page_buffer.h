// Memory for the row store's large arrays: the key table, read and written at
// random, and the row blocks, filled in order. Blocks of 2 MiB or more are
// aligned to 2 MiB and advised to use huge pages, so that a random access costs
// no page-table walk and filling costs fewer page faults. Left unwritten: a page
// costs memory only once written.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "base/error.h"

namespace quorvex {

class HugePageBuffer {
public:
    HugePageBuffer() = default;
    // The labelled out-of-memory error when the memory cannot be had.
    static Result<HugePageBuffer> allocate(uint64_t bytes, std::string_view label);

    char* data() const { return bytes_.get(); }
    uint64_t size() const { return size_; }

private:
    struct Free {
        void operator()(char* p) const { std::free(p); }
    };
    std::unique_ptr<char, Free> bytes_;
    uint64_t size_ = 0;
};

}  // namespace quorvex
