#include "engine/native/rowstore_duplicates.h"

#include "base/alloc.h"
#include "diff/duplicate_section.h"
#include "engine/native/cell_text.h"

namespace quorvex {

namespace {

constexpr std::string_view kLabelDuplicatedKey = "a duplicated key";

}  // namespace

Result<RowTable> build_rowstore_duplicate_section(const RowStore& store) {
    std::vector<DuplicateKey> keys;
    try {
        for (uint64_t i = 0; i < store.key_order.size(); ++i) {
            if (store.key_counts[i] < 2) continue;
            auto texts =
                TRY(stored_row_texts(store.rows.row(store.key_order[i]).key, store.key_count, kLabelDuplicatedKey));
            TRY(try_push(keys, DuplicateKey{std::move(texts), store.key_counts[i]}, kLabelDuplicatedKey));
        }
        return build_duplicate_section(std::move(keys), store.key_names, store.max_rows);
    } catch (const std::bad_alloc&) {
        return std::unexpected(make_out_of_memory_error(kLabelDuplicatedKey, saturating_bytes(keys.size() + 1, 64)));
    }
}

}  // namespace quorvex
