/*
 * Gathers each key counted two or more times, in first-seen order, with its key texts and row
 * count. It adds the raw key bytes when the texts had to be repaired, then hands everything to the
 * shared duplicate-section builder.
 */
#include "engine/native/rowstore_duplicates.h"

#include "base/alloc.h"
#include "diff/duplicate_section.h"
#include "diff/encoded_row_text.h"
#include "diff/key_order.h"

namespace quorvex {

namespace {

constexpr std::string_view kLabelDuplicatedKey = "a duplicated key";

}  // namespace

Result<RowTable> build_rowstore_duplicate_section(const RowStore& store) {
    std::vector<DuplicateKey> keys;
    try {
        Status walked;
        store.rows.for_each([&](RowRef, const StoredRow& row) {
            // for_each cannot stop early, so after the first failure every later row is skipped.
            if (!walked || row.count < 2) return;
            bool repaired = false;
            auto texts = encoded_row_texts(row.key, store.key_count, kLabelDuplicatedKey, &repaired);
            if (!texts) {
                walked = std::unexpected(std::move(texts).error());
                return;
            }
            std::optional<TextRow> bytes;
            if (repaired) {
                auto read = encoded_key_bytes(row.key, store.key_count);
                if (!read) {
                    walked = std::unexpected(std::move(read).error());
                    return;
                }
                bytes = std::move(*read);
            }
            walked = try_push(keys, DuplicateKey{std::move(*texts), row.count, std::move(bytes)}, kLabelDuplicatedKey);
        });
        TRY(std::move(walked));
        return build_duplicate_section(std::move(keys), store.key_names, store.max_rows);
    } catch (const std::bad_alloc&) {
        // A thrown allocation failure becomes the labelled error, sized from the keys gathered so
        // far.
        return std::unexpected(make_out_of_memory_error(kLabelDuplicatedKey, saturating_bytes(keys.size() + 1, 64)));
    }
}

}  // namespace quorvex
