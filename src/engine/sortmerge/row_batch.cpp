/*
 * Gathers encoded rows end to end in one string, with an entry per row holding its offset, length,
 * key byte count and key prefix. A caller appends a row's bytes to bytes() and then calls
 * push_row. sort reorders only the entries and leaves the bytes where they are.
 */
#include "engine/sortmerge/row_batch.h"

#include <algorithm>

#include "base/alloc.h"

namespace quorvex {

namespace {

constexpr std::string_view kLabelBatchRows = "the rows of a sort batch";

}  // namespace

Status RowBatch::push_row(uint64_t start, uint64_t key_count) {
    check_invariant(start <= bytes_.size(), "a batch row starting past the batch");
    // The row runs from `start` to the current end of the buffer, so each push must come right
    // after its row has been encoded.
    const std::string_view row = std::string_view(bytes_).substr(static_cast<size_t>(start));
    Entry entry;
    entry.prefix = key_sort_prefix(row, key_count);
    entry.offset = start;
    entry.length = row.size();
    entry.key_bytes = encoded_cells_length(row, key_count);
    return try_push(rows_, entry, kLabelBatchRows);
}

void RowBatch::sort(uint64_t key_count) {
    // The offset breaks ties: rows were pushed in offset order, so this is the
    // stable order without the stable sort's buffer.
    const std::string_view bytes(bytes_);
    std::sort(rows_.begin(), rows_.end(), [&](const Entry& a, const Entry& b) {
        // Prefixes settle most comparisons; only rows with equal prefixes need their key bytes
        // walked.
        if (a.prefix != b.prefix) return a.prefix < b.prefix;
        const std::string_view ka = bytes.substr(a.offset, a.key_bytes), kb = bytes.substr(b.offset, b.key_bytes);
        // Identical key bytes mean equal keys, so the full comparison is skipped and the offset
        // alone decides.
        if (ka != kb) {
            const int c =
                compare_encoded_keys(bytes.substr(a.offset, a.length), bytes.substr(b.offset, b.length), key_count);
            if (c != 0) return c < 0;
        }
        return a.offset < b.offset;
    });
}

void RowBatch::clear() {
    bytes_.clear();
    rows_.clear();
}

}  // namespace quorvex
