// The rows of a row store: one row per distinct key, laid end to end in blocks
// that never move, in the order the keys were first seen. Growing the store never
// copies what it holds, and walking the arena walks the keys in their order.
//
// A stored row: its key's hash (8 bytes), its number of rows with the top bit
// marking a key the diff matched (8 bytes), the varint lengths of its packed
// cells and of their key part, then the packed cells (encoded_row.h).
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/prefetch.h"
#include "engine/native/zeroed_pages.h"

namespace quorvex {

// Names a stored row: its block in bits 22 and up, its offset in the low 22.
using RowRef = uint64_t;
inline constexpr unsigned kRowOffsetBits = 22;
inline constexpr unsigned kRowRefBits = 42;

struct StoredRow {
    uint64_t hash = 0;
    uint64_t count = 0;      // rows with this key
    bool matched = false;    // set by mark_matched
    std::string_view cells;  // every packed cell
    std::string_view key;    // the packed key cells: a prefix of `cells`
};

class RowArena {
public:
    // Stores a new key's row with a count of 1; `cells` are the packed cells,
    // their first `key_bytes` bytes the key cells. Fails with the labelled
    // out-of-memory error when no block can be had.
    Result<RowRef> store(uint64_t hash, std::string_view cells, uint64_t key_bytes);

    StoredRow row(RowRef ref) const;
    std::string_view key(RowRef ref) const { return row(ref).key; }
    uint64_t hash(RowRef ref) const {
        uint64_t h;
        std::memcpy(&h, at(ref), 8);
        return h;
    }
    void add_row(RowRef ref) { update_count(ref, 1); }
    void mark_matched(RowRef ref) { update_count(ref, kMatchedBit); }
    void prefetch(RowRef ref) const { prefetch_for_read(at(ref)); }

    uint64_t size() const { return rows_; }

    // Calls f(ref, row) for every row in the order stored.
    template <class F>
    void for_each(F&& f) const {
        for (uint64_t b = 0; b < blocks_.size(); ++b) {
            for (uint64_t offset = 0; offset < blocks_[b].used;) {
                const RowRef ref = (b << kRowOffsetBits) | offset;
                const StoredRow r = row(ref);
                offset = static_cast<uint64_t>(r.cells.data() + r.cells.size() - blocks_[b].bytes.data());
                f(ref, r);
            }
        }
    }

private:
    static constexpr uint64_t kMatchedBit = 1ull << 63;

    struct Block {
        ZeroedPages bytes;
        uint64_t used = 0;
        uint64_t size() const { return bytes.size(); }
    };

    const char* at(RowRef ref) const {
        return blocks_[ref >> kRowOffsetBits].bytes.data() + (ref & ((1ull << kRowOffsetBits) - 1));
    }
    void update_count(RowRef ref, uint64_t add) {
        check_invariant((ref >> kRowOffsetBits) < blocks_.size(), "a row reference outside its store");
        char* p = blocks_[ref >> kRowOffsetBits].bytes.data() + (ref & ((1ull << kRowOffsetBits) - 1)) + 8;
        uint64_t count;
        std::memcpy(&count, p, 8);
        count = add == kMatchedBit ? count | kMatchedBit : count + add;
        std::memcpy(p, &count, 8);
    }

    std::vector<Block> blocks_;
    uint64_t rows_ = 0;
};

}  // namespace quorvex
