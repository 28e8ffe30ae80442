/*
 * Loads one CSV side into a row store. Each record is encoded into a shared batch string, its key
 * is hashed, and its key-table slot is prefetched. Every 16 rows the batch is inserted into the
 * store and cleared. The reader's notes are taken only after the last record, and a std::bad_alloc
 * from encoding comes back as the out-of-memory error.
 */
#include "engine/native/load_row_store.h"

#include <optional>

#include "base/alloc.h"
#include "diff/record_encoder.h"
#include "input/csv_record.h"

namespace quorvex {

namespace {

constexpr uint64_t kBatchRows = 16;

// A packed row waiting in the batch.
struct PendingRow {
    // Where the row's bytes sit in the batch, how many of them form the key, and the key's hash.
    uint64_t offset = 0;
    uint64_t length = 0;
    uint64_t key_bytes = 0;
    uint64_t hash = 0;
};

}  // namespace

Result<RowStore> load_csv_into_row_store(const std::string& path, const std::vector<std::string>& header,
                                         InputReadNotes& notes, const ColumnPlan& plan, bool b_side,
                                         const std::vector<std::string>& not_compared, const EngineSettings& settings) {
    RowStore store = new_row_store(settings, plan.compared);
    // Rows are packed a few at a time and their slots in the key table fetched
    // towards the cache before they are inserted, so that the table's cache
    // misses overlap.
    std::string batch;
    std::vector<PendingRow> pending;
    // The batch is cleared only after all its rows are inserted, so every stored offset stays
    // valid until it is used.
    auto insert_pending = [&]() -> Status {
        for (const PendingRow& p : pending)
            TRY(insert_hashed_row(store, std::string_view(batch).substr(p.offset, p.length), p.key_bytes, p.hash));
        pending.clear();
        batch.clear();
        return {};
    };
    try {
        const RecordEncoder encoder(header, b_side ? plan.key_b : settings.key,
                                    b_side ? plan.compared_b : plan.compared, settings.rules, not_compared);
        pending.reserve(kBatchRows);
        auto reader = TRY(open_csv_reader(path, settings.delimiter));
        CsvRecord record;
        while (TRY(reader.next_record(record))) {
            const uint64_t start = batch.size();
            // Encoding appends to the batch, so the new row runs from start to the batch's new
            // end, and its key is its first key_bytes bytes.
            const uint64_t key_bytes = encoder.encode(record, batch).key_bytes;
            const uint64_t hash = store.rows_by_key.hash(std::string_view(batch).substr(start, key_bytes));
            store.rows_by_key.prefetch(hash);
            pending.push_back(PendingRow{start, batch.size() - start, key_bytes, hash});
            if (pending.size() == kBatchRows) TRY(insert_pending());
        }
        // Inserts the last, possibly empty, partial batch.
        TRY(insert_pending());
        notes = TRY(reader.notes_at_lines());
    } catch (const std::bad_alloc&) {
        // The size reported is twice the batch's length plus one, saturating on overflow.
        return std::unexpected(make_out_of_memory_error(kLabelRowsPerKey, saturating_bytes(batch.size() + 1, 2)));
    }
    return store;
}

}  // namespace quorvex
