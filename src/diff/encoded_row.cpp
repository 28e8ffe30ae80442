#include "diff/encoded_row.h"

namespace quorvex {

uint64_t read_varint(const char*& p, const char* end) {
    uint64_t value = 0;
    for (unsigned shift = 0;; shift += 7) {
        check_invariant(p < end && shift < 64, "a packed row cut inside a varint");
        const unsigned char b = static_cast<unsigned char>(*p++);
        value |= static_cast<uint64_t>(b & 0x7F) << shift;
        if (b < 0x80) return value;
    }
}

}  // namespace quorvex
