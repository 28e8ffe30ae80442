/*
 * Builds an empty store from the settings and fills it one row at a time, keeping only the first
 * row of each key and counting the rest.
 */
#include "engine/native/row_store.h"

namespace quorvex {

RowStore new_row_store(const EngineSettings& settings, const std::vector<std::string>& compared) {
    RowStore store;
    store.key_names = settings.key;
    store.compared_names = compared;
    store.key_count = settings.key.size();
    store.max_rows = settings.max_rows;
    return store;
}

Status insert_hashed_row(RowStore& store, std::string_view cells, uint64_t key_bytes, uint64_t hash) {
    check_invariant(key_bytes <= cells.size(), "a key longer than its row");
    ++store.rows_read;
    const std::string_view key = cells.substr(0, static_cast<size_t>(key_bytes));
    if (auto found = store.rows_by_key.find(key, hash, store.rows)) {
        // A later row of a known key only counts; the first one is kept.
        store.rows.add_row(*found);
        return {};
    }
    // The table grows before the row is stored, so the insert that follows has room for the new
    // reference.
    TRY(store.rows_by_key.make_room(store.rows));
    const RowRef ref = TRY(store.rows.store(hash, cells, key_bytes));
    store.rows_by_key.insert(ref, hash);
    return {};
}

}  // namespace quorvex
