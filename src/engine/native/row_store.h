// A row store: one side of the native engine, every distinct key's first row
// kept in memory with the number of rows that carry the key.
//
// Each row holds k + n cells, already normalised: the k key cells in key-name
// order, then the n compared cells in compared-column order, packed as in
// encoded_row.h. A row's composite key is its packed key cells. The rows are kept
// in the order in which their keys were first seen (the key order); every output
// order comes from it or from sorting, never from the hash table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "diff/engine_settings.h"
#include "engine/native/key_table.h"
#include "engine/native/row_arena.h"

namespace quorvex {

struct RowStore {
    std::vector<std::string> key_names;
    std::vector<std::string> compared_names;
    RowArena rows;           // the first row of each distinct key, with its count, in key order
    KeyTable rows_by_key;    // composite key -> its row
    uint64_t key_count = 0;  // k
    uint64_t max_rows = 0;   // for the duplicate-key section
    uint64_t rows_read = 0;  // every data record read
};

RowStore new_row_store(const EngineSettings& settings, const std::vector<std::string>& compared);

// Counts a row and keeps it when its key is new; `cells` is the packed row, its
// first `key_bytes` bytes the packed key cells, `hash` their hash under the
// store's table. Fails only for want of memory.
Status insert_hashed_row(RowStore& store, std::string_view cells, uint64_t key_bytes, uint64_t hash);
inline Status insert_rowstore_row(RowStore& store, std::string_view cells, uint64_t key_bytes) {
    return insert_hashed_row(store, cells, key_bytes, store.rows_by_key.hash(cells.substr(0, key_bytes)));
}

// The row of the key with these packed key cells, or none.
inline std::optional<RowRef> find_rowstore_key(const RowStore& store, std::string_view key) {
    return store.rows_by_key.find(key, store.rows_by_key.hash(key), store.rows);
}

}  // namespace quorvex
