// A row store: one side of the native engine, every distinct key's first row
// kept in memory with the number of rows that carry the key.
//
// Each row holds k + n cells, already normalised: the k key cells in key-name
// order, then the n compared cells in compared-column order, packed as in
// encoded_row.h. A row's composite key is its packed key cells. The store keeps
// the distinct keys in the order in which they were first seen; every output
// order comes from that list or from sorting, never from the hash table.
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
    std::vector<RowRef> key_order;     // the first row of each distinct key, first seen first
    std::vector<uint64_t> key_counts;  // rows per distinct key, in the same order
    KeyTable rows_by_key;              // composite key -> its number in key_order
    RowArena rows;
    uint64_t key_count = 0;  // k
    uint64_t max_rows = 0;   // for the duplicate-key section
    uint64_t rows_read = 0;  // every data record read
};

RowStore new_row_store(const EngineSettings& settings, const std::vector<std::string>& compared);

// Counts a row and keeps it when its key is new; `cells` is the packed row, its
// first `key_bytes` bytes the packed key cells. Fails only for want of memory,
// or when a side holds more distinct keys than the table can number.
Status insert_rowstore_row(RowStore& store, std::string_view cells, uint64_t key_bytes);

// The number (in key_order) of the key with these packed key cells, or none.
std::optional<uint32_t> find_rowstore_key(const RowStore& store, std::string_view key);

}  // namespace quorvex
