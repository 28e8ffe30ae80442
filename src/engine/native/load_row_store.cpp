#include "engine/native/load_row_store.h"

#include <optional>

#include "base/alloc.h"
#include "engine/native/encoded_row.h"
#include "input/csv_record.h"

namespace quorvex {

namespace {

// Per wanted column (key names, then compared names): the position of the first
// header column with exactly that name, or none.
std::vector<std::optional<uint64_t>> build_column_map(const std::vector<std::string>& header,
                                                      const std::vector<std::string>& keys,
                                                      const std::vector<std::string>& compared) {
    std::vector<std::optional<uint64_t>> map;
    auto position = [&](const std::string& name) -> std::optional<uint64_t> {
        for (uint64_t i = 0; i < header.size(); ++i)
            if (header[i] == name) return i;
        return std::nullopt;
    };
    for (const auto& name : keys) map.push_back(position(name));
    for (const auto& name : compared) map.push_back(position(name));
    return map;
}

constexpr uint64_t kBatchRows = 16;

// A packed row waiting in the batch.
struct PendingRow {
    uint64_t offset = 0;
    uint64_t length = 0;
    uint64_t key_bytes = 0;
    uint64_t hash = 0;
};

}  // namespace

Result<RowStore> load_csv_into_row_store(const std::string& path, const std::vector<std::string>& header,
                                         const std::vector<std::string>& compared, const EngineSettings& settings) {
    RowStore store = new_row_store(settings, compared);
    const uint64_t k = settings.key.size();
    const ValueRules& rules = settings.rules;
    const bool normalises = rules.normalises();
    // Rows are packed a few at a time and their slots in the key table fetched
    // towards the cache before they are inserted, so that the table's cache
    // misses overlap.
    std::string batch;
    std::vector<PendingRow> pending;
    auto insert_pending = [&]() -> Status {
        for (const PendingRow& p : pending)
            TRY(insert_hashed_row(store, std::string_view(batch).substr(p.offset, p.length), p.key_bytes, p.hash));
        pending.clear();
        batch.clear();
        return {};
    };
    try {
        const auto map = build_column_map(header, settings.key, compared);
        pending.reserve(kBatchRows);
        auto reader = TRY(open_csv_reader(path, settings.delimiter));
        CsvRecord record;
        while (TRY(reader.next_record(record))) {
            const uint64_t start = batch.size();
            uint64_t key_bytes = 0;
            for (uint64_t j = 0; j < map.size(); ++j) {
                StoredCell field;
                if (map[j] && *map[j] < record.size()) {
                    std::string_view bytes = record.field(*map[j]);
                    if (!bytes.empty()) field = bytes;
                }
                if (field && normalises) {
                    std::optional<std::string> cell = normalize_cell_bytes(*field, rules);
                    append_encoded_cell(batch, cell ? StoredCell(*cell) : std::nullopt);
                } else {
                    append_encoded_cell(batch, field);
                }
                if (j + 1 == k) key_bytes = batch.size() - start;
            }
            const uint64_t hash = store.rows_by_key.hash(std::string_view(batch).substr(start, key_bytes));
            store.rows_by_key.prefetch(hash);
            pending.push_back(PendingRow{start, batch.size() - start, key_bytes, hash});
            if (pending.size() == kBatchRows) TRY(insert_pending());
        }
        TRY(insert_pending());
    } catch (const std::bad_alloc&) {
        return std::unexpected(make_out_of_memory_error(kLabelRowsPerKey, saturating_bytes(batch.size() + 1, 2)));
    }
    return store;
}

}  // namespace quorvex
