// Parquet encodings: the RLE/bit-packed hybrid (levels, dictionary indices, RLE
// booleans), PLAIN values of every physical type, dictionaries, and the delta
// encodings. Values are rendered as they are decoded (value_text.h), so a decoded
// page is a list of field handles into its column's text.
//
// Every count in a page is untrusted: runs are held as (value, count) and read
// lazily, so a few bytes that declare 2^63 values never produce more values than
// the page asks for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "input/parquet/value_text.h"
#include "input/slab.h"

namespace quorvex {

// Parquet encoding codes.
inline constexpr int32_t kEncodingPlain = 0;
inline constexpr int32_t kEncodingPlainDictionary = 2;
inline constexpr int32_t kEncodingRle = 3;
inline constexpr int32_t kEncodingBitPacked = 4;
inline constexpr int32_t kEncodingDeltaBinaryPacked = 5;
inline constexpr int32_t kEncodingDeltaLengthByteArray = 6;
inline constexpr int32_t kEncodingDeltaByteArray = 7;
inline constexpr int32_t kEncodingRleDictionary = 8;

// The `i`-th fixed-width value of type T in a PLAIN page at `p`: stored
// little-endian, the byte order of every machine this program is built for.
template <class T>
inline T plain_value_at(const void* p, uint64_t i) {
    T v;
    std::memcpy(&v, static_cast<const char*>(p) + sizeof(T) * i, sizeof(T));
    return v;
}

// "a Parquet page ends in the middle of a value"
RunError make_page_mid_value_error();
// "a delta-byte-array Parquet page ends mid-value"
RunError make_delta_byte_array_truncated_error();

// Why a walk of PLAIN byte arrays ended before its count.
enum class PlainBytesEnd : uint8_t {
    Done,
    LengthPastPage,  // the bytes end inside a value's length
    ValuePastPage,   // a value's bytes run past the end
    Stopped,         // on_value returned false
};

// Calls on_value(offset, length) for each of the first `count` PLAIN BYTE_ARRAY
// values of `page` (a four-byte little-endian length, then that many bytes):
// the value's bytes are page[offset, offset + length).
template <class OnValue>
inline PlainBytesEnd walk_plain_byte_arrays(std::string_view page, uint64_t count, OnValue&& on_value) {
    const char* bytes = page.data();
    const uint64_t size = page.size();
    uint64_t position = 0;
    for (uint64_t i = 0; i < count; ++i) {
        if (size - position < 4) return PlainBytesEnd::LengthPastPage;
        uint32_t length;
        std::memcpy(&length, bytes + position, 4);
        position += 4;
        if (length > size - position) return PlainBytesEnd::ValuePastPage;
        if (!on_value(position, uint64_t{length})) return PlainBytesEnd::Stopped;
        position += length;
    }
    return PlainBytesEnd::Done;
}

// An unsigned LEB128 varint of at most ten bytes inside page bytes.
Result<uint64_t> read_page_varint(std::string_view bytes, size_t& position);

// Appends `count` values of `bit_width` bits (0 to 64), least significant bit
// first; fails with the mid-value error when the bytes are too few.
Status unpack_bit_packed(std::string_view bytes, unsigned bit_width, uint64_t count, std::vector<uint64_t>& out);

// The RLE/bit-packed hybrid stream of unsigned 32-bit values.
class RleHybridDecoder {
public:
    RleHybridDecoder(std::string_view bytes, unsigned bit_width) : bytes_(bytes), width_(bit_width) {}

    Result<uint32_t> next();
    // Fills out[0, n).
    Status next_batch(uint32_t* out, size_t n);

private:
    Status next_run();
    void unpack_group();

    std::string_view bytes_;
    size_t position_ = 0;
    unsigned width_;
    bool repeated_ = true;
    uint32_t value_ = 0;  // the repeated run's value
    uint64_t left_ = 0;   // values left in the current run
    size_t packed_ = 0;   // next group of the bit-packed run
    uint32_t group_[8] = {};
    unsigned group_next_ = 8;
};

// One column chunk's dictionary: handles of its rendered values.
struct ParquetDictionary {
    bool present = false;
    uint64_t size = 0;
    // One handle per entry, or a single one shared by every entry when the
    // values are zero bytes wide (a FIXED_LEN_BYTE_ARRAY of length 0).
    std::vector<FieldHandle> handles;

    FieldHandle at(uint64_t index) const { return handles.size() == size ? handles[index] : handles[0]; }
};

// The bytes of one PLAIN value of the column's fixed-width type; 0 for BOOLEAN
// (a bit each), BYTE_ARRAY (a length each) and a FIXED_LEN_BYTE_ARRAY of length 0.
uint64_t plain_value_width(const ParquetColumnInfo& column);
// Whether `size` bytes can hold `count` PLAIN values of the column (byte arrays:
// at least their lengths).
bool plain_page_holds(const ParquetColumnInfo& column, uint64_t size, uint64_t count);

// Decodes `count` PLAIN values of the renderer's column and appends their handles.
Status decode_plain_values(std::string_view bytes, uint64_t count, ValueRenderer& renderer,
                           std::vector<FieldHandle>& out);

// A dictionary page's values (always PLAIN), replacing `dict`.
Status load_dictionary(std::string_view bytes, uint64_t count, ValueRenderer& renderer, ParquetDictionary& dict);

struct DeltaValues {
    std::vector<int64_t> values;  // the first min(max(total, 1), wanted) values
    size_t consumed = 0;          // bytes up to the end of the last miniblock holding a value
};

// DELTA_BINARY_PACKED. Only the first `wanted` values are produced, but the
// blocks that hold the rest are still checked and passed over, so that `consumed`
// is where the next section begins. With wrap32 the arithmetic wraps to 32 bits
// (INT32 columns), as writers compute it.
Result<DeltaValues> decode_delta_binary_packed(std::string_view bytes, uint64_t wanted, bool wrap32 = false);

// Definition levels of a flat optional column (bit width 1): one flag per row,
// 1 where the row has a value. Returns the number of present rows.
Result<uint64_t> decode_definition_levels(std::string_view levels, uint64_t rows, std::vector<uint8_t>& flags);

// The values section of a data page: decodes up to `present` values in
// `encoding` and appends their handles (fewer when a delta page holds fewer).
Status decode_page_values(int32_t encoding, std::string_view section, uint64_t present, const ParquetDictionary& dict,
                          ValueRenderer& renderer, std::vector<FieldHandle>& out);

}  // namespace quorvex
