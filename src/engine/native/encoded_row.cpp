/*
 * Packs cells into a byte string. Each cell is a varint of its length plus one, then its bytes.
 * Null is a single zero byte, so null and an empty text stay distinct.
 */
#include "engine/native/encoded_row.h"

namespace quorvex {

// Seven bits per byte, low bits first, with the high bit set on all but the last byte. For
// example, 300 gives 0xAC 0x02.
void append_varint(std::string& out, uint64_t value) {
    char bytes[10];
    size_t n = 0;
    while (value >= 0x80) {
        bytes[n++] = static_cast<char>((value & 0x7F) | 0x80);
        value >>= 7;
    }
    bytes[n++] = static_cast<char>(value);
    out.append(bytes, n);
}

uint64_t read_varint(const char*& p, const char* end) {
    uint64_t value = 0;
    for (unsigned shift = 0;; shift += 7) {
        // A row that ends inside a varint, or a varint running past ten bytes, fails the
        // invariant.
        check_invariant(p < end && shift < 64, "a packed row cut inside a varint");
        const unsigned char b = static_cast<unsigned char>(*p++);
        value |= static_cast<uint64_t>(b & 0x7F) << shift;
        if (b < 0x80) return value;
    }
}

void append_encoded_cell(std::string& out, StoredCell cell) {
    if (!cell) {
        out.push_back('\0');
        return;
    }
    append_varint(out, static_cast<uint64_t>(cell->size()) + 1);
    out.append(*cell);
}

}  // namespace quorvex
