// Unsigned LEB128 varints, as the Thrift compact protocol and the Parquet
// encodings write them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvex {

enum class VarintStatus { Ok, Truncated, TooLong };

// Reads the varint at bytes[position] (advancing position), at most 10 bytes;
// a tenth byte may carry only the 64th bit.
inline VarintStatus read_uleb128(const uint8_t* bytes, size_t length, size_t& position, uint64_t& value) {
    value = 0;
    for (int i = 0; i < 10; ++i) {
        if (position >= length) return VarintStatus::Truncated;
        uint8_t b = bytes[position++];
        if (i == 9) {
            if (b & 0x80) return VarintStatus::TooLong;
            value |= static_cast<uint64_t>(b & 1) << 63;
            return VarintStatus::Ok;
        }
        value |= static_cast<uint64_t>(b & 0x7F) << (7 * i);
        if ((b & 0x80) == 0) return VarintStatus::Ok;
    }
    return VarintStatus::Ok;  // not reached
}

}  // namespace quorvex
