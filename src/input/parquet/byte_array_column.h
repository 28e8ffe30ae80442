// The narrow Parquet reader's columns: one whole flat BYTE_ARRAY column of text
// (uncompressed or Snappy, PLAIN or dictionary-encoded values in version-1 data
// pages) read into raw value handles, never rendered as text.
//
// A column that stays dictionary-encoded in every data page keeps its dictionary
// and one 32-bit index per row, so that the Parquet column engine can work on
// dictionary ids; otherwise every row gets a value handle. Handles point into the
// mapped file (uncompressed columns) or into the column's own buffer of expanded
// Snappy pages. Anything outside that subset that the full reader can read is
// refused with the fall-back flag set.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/alloc.h"
#include "base/error.h"

namespace quorvex {

// A value's bytes: bits 0-39 the offset of its first byte, bits 40-62 its length.
// Only bit 63 set means null.
using ValueHandle = uint64_t;
inline constexpr ValueHandle kNullValueHandle = 0x8000000000000000ull;
inline constexpr uint32_t kNullDictionaryIndex = 0xFFFFFFFFu;
inline constexpr uint64_t kMaxValueLength = 0x7FFFFF;          // 8,388,607 bytes
inline constexpr uint64_t kMaxValueOffset = (1ull << 40) - 1;  // what 40 bits can address

inline constexpr ValueHandle pack_value_handle(uint64_t offset, uint64_t length) { return offset | (length << 40); }
inline constexpr bool is_null_value(ValueHandle h) { return (h >> 63) != 0; }
inline constexpr uint64_t value_offset(ValueHandle h) { return h & kMaxValueOffset; }
inline constexpr uint64_t value_length(ValueHandle h) { return (h >> 40) & kMaxValueLength; }

struct ParquetColumnValues {
    std::vector<ValueHandle> dictionary;  // every dictionary page's values, row groups appended in file order
    std::vector<uint32_t> indices;        // per row while dictionary-encoded: an index into dictionary, or null
    std::vector<ValueHandle> handles;     // per row otherwise
    UninitializedVector<char> expanded;   // the decompressed Snappy pages, page after page
    bool dictionary_encoded = false;      // the rows are in indices

    uint64_t rows() const { return dictionary_encoded ? indices.size() : handles.size(); }
};

// Reads column `column` (a schema index of the footer) of the whole file.
Result<ParquetColumnValues> read_parquet_column_values(std::string_view file, uint64_t column, std::string_view path);

// Appends one handle per PLAIN BYTE_ARRAY value of `page`, whose first byte lies
// at `base` (in the file or in the expanded bytes).
Status decode_plain_byte_array_page(std::string_view page, uint64_t base, uint64_t count, std::vector<ValueHandle>& out,
                                    std::string_view path);

}  // namespace quorvex
