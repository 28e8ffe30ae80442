// Unsigned LEB128 varints: seven bits a byte, lowest first, the high bit set
// on every byte but the last. The Thrift compact protocol and the Parquet
// encodings write them, and so do the packed rows and the sort-merge engine's
// run files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quorvex {

inline constexpr unsigned kMaxVarintBytes = 10;  // ten bytes hold 64 bits

enum class VarintStatus { Ok, Truncated, TooLong };

// Builds a varint from its bytes one at a time, for bytes that may arrive in
// pieces. A tenth byte ends the number whatever it holds, and only its lowest
// bit (the 64th) counts; `fits_64_bits` tells whether it held more.
class VarintBuilder {
public:
    // Takes the next byte: Ok when it ends the number, Truncated while more
    // bytes are wanted, TooLong when a tenth byte says more follow.
    VarintStatus add(uint8_t b) {
        if (count_ == kMaxVarintBytes - 1) {
            if (b & 0x80) return VarintStatus::TooLong;
            value_ |= static_cast<uint64_t>(b & 1) << 63;
            wide_ = b > 1;
            last_ = b;
            ++count_;
            return VarintStatus::Ok;
        }
        value_ |= static_cast<uint64_t>(b & 0x7F) << (7 * count_);
        ++count_;
        last_ = b;
        return (b & 0x80) ? VarintStatus::Truncated : VarintStatus::Ok;
    }
    uint64_t value() const { return value_; }
    unsigned bytes() const { return count_; }
    bool fits_64_bits() const { return !wide_; }
    // Whether the number took no more bytes than it needs (no trailing zero byte).
    bool is_shortest() const { return count_ <= 1 || last_ != 0; }

private:
    uint64_t value_ = 0;
    unsigned count_ = 0;
    uint8_t last_ = 0;
    bool wide_ = false;
};

// Reads the varint at bytes[position] (advancing position), at most ten bytes;
// of a tenth byte only the 64th bit counts.
inline VarintStatus read_uleb128(const uint8_t* bytes, size_t length, size_t& position, uint64_t& value) {
    VarintBuilder number;
    for (;;) {
        if (position >= length) return VarintStatus::Truncated;
        const VarintStatus status = number.add(bytes[position++]);
        if (status == VarintStatus::Truncated) continue;
        value = number.value();
        return status;
    }
}

// Appends the shortest varint of value.
inline void append_varint(std::string& out, uint64_t value) {
    char bytes[kMaxVarintBytes];
    size_t n = 0;
    while (value >= 0x80) {
        bytes[n++] = static_cast<char>((value & 0x7F) | 0x80);
        value >>= 7;
    }
    bytes[n++] = static_cast<char>(value);
    out.append(bytes, n);
}

}  // namespace quorvex
