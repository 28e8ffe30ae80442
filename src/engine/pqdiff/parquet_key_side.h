// One side's key columns in the Parquet column engine: each key column as read,
// the key ids of the columns interned on both sides, and the side's row count.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/pqdiff/parquet_values.h"

namespace quorvex {

struct ParquetKeySide {
    std::vector<MappedColumn> columns;           // key order
    std::vector<std::vector<uint32_t>> key_ids;  // per key column: one id per row, empty unless interned
    uint64_t rows = 0;                           // the first key column's row count
};

// Per key position: the column is interned on both sides and compares by key id.
using InternedKeys = std::vector<bool>;

// The id of a null-like value.
inline constexpr uint32_t kNullKeyId = 0xFFFFFFFFu;

}  // namespace quorvex
