// The bytes of a row store's rows: packed rows (encoded_row.h) laid end to end in
// blocks that never move, so a stored row keeps its address and growing the
// store never copies what it holds.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace quorvex {

// Names a stored row: its block in the high 32 bits, its offset in the low ones.
using RowRef = uint64_t;

struct StoredRow {
    std::string_view cells;  // every packed cell
    std::string_view key;    // the packed key cells: a prefix of `cells`
};

class RowArena {
public:
    // Stores packed cells whose first `key_bytes` bytes are the key cells. Fails
    // with the labelled out-of-memory error when no block can be had.
    Result<RowRef> store(std::string_view cells, uint64_t key_bytes);
    StoredRow row(RowRef ref) const;

private:
    struct Block {
        std::unique_ptr<char[]> bytes;
        uint64_t size = 0;
        uint64_t used = 0;
    };
    std::vector<Block> blocks_;
};

}  // namespace quorvex
