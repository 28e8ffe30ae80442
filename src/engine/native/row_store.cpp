#include "engine/native/row_store.h"

#include "base/alloc.h"

namespace quorvex {

namespace {

// The bytes of the key numbered `number`.
struct StoredKeys {
    const RowStore* store;
    std::string_view operator()(uint32_t number) const {
        check_invariant(number < store->key_order.size(), "a key number outside its store");
        return store->rows.row(store->key_order[number]).key;
    }
};

}  // namespace

RowStore new_row_store(const EngineSettings& settings, const std::vector<std::string>& compared) {
    RowStore store;
    store.key_names = settings.key;
    store.compared_names = compared;
    store.key_count = settings.key.size();
    store.max_rows = settings.max_rows;
    return store;
}

Status insert_rowstore_row(RowStore& store, std::string_view cells, uint64_t key_bytes) {
    check_invariant(key_bytes <= cells.size(), "a key longer than its row");
    ++store.rows_read;
    const std::string_view key = cells.substr(0, static_cast<size_t>(key_bytes));
    const uint64_t hash = store.rows_by_key.hash(key);
    if (auto found = store.rows_by_key.find(key, hash, StoredKeys{&store})) {
        // A later row of a known key only counts; the first one is kept.
        ++store.key_counts[*found];
        return {};
    }
    const uint64_t number = store.key_order.size();
    if (number >= KeyTable::kMaxKeys)
        return fail("a file holds more than " + std::to_string(KeyTable::kMaxKeys) +
                    " distinct keys, more than the native engine can hold; use --engine turbo");
    const RowRef ref = TRY(store.rows.store(cells, key_bytes));
    TRY(try_push(store.key_order, ref, kLabelRowsPerKey));
    TRY(try_push(store.key_counts, uint64_t{1}, kLabelCountsPerKey));
    TRY(store.rows_by_key.insert(static_cast<uint32_t>(number), hash));
    return {};
}

std::optional<uint32_t> find_rowstore_key(const RowStore& store, std::string_view key) {
    return store.rows_by_key.find(key, store.rows_by_key.hash(key), StoredKeys{&store});
}

}  // namespace quorvex
