/*
 * Walks encoded rows with CellCursor to measure key cells, to build a 16-byte sort prefix from the
 * first key cell, and to compare keys cell by cell.
 */
#include "engine/sortmerge/run_row.h"

#include <algorithm>

namespace quorvex {

uint64_t encoded_cells_length(std::string_view row, uint64_t count) {
    CellCursor cursor(row);
    for (uint64_t i = 0; i < count; ++i) cursor.next();
    // The cursor's position after `count` cells, less the row's start, is the length in bytes.
    return static_cast<uint64_t>(cursor.position() - row.data());
}

KeyPrefix key_sort_prefix(std::string_view row, uint64_t key_count) {
    if (key_count == 0) return {};
    CellCursor cursor(row);
    const StoredCell first = cursor.next();
    // A null gets all ones, so it sorts after every text.
    if (!first) return {UINT64_MAX, UINT64_MAX};
    unsigned char bytes[16] = {};
    const size_t n = std::min<size_t>(first->size(), 15);
    if (n > 0) std::memcpy(bytes, first->data(), n);
    // The last byte is the length, capped at 16. Example: "ab" gives 'a', 'b', twelve zeros, then
    // 2. A text of "ab" plus a zero byte ends with 3, so it sorts after "ab", shorter first.
    bytes[15] = static_cast<unsigned char>(std::min<size_t>(first->size(), 16));
    KeyPrefix prefix;
    // Packing big-endian makes comparing the number pair the same as comparing the 16 bytes as
    // unsigned bytes.
    for (int i = 0; i < 8; ++i) prefix.high = (prefix.high << 8) | bytes[i];
    for (int i = 8; i < 16; ++i) prefix.low = (prefix.low << 8) | bytes[i];
    return prefix;
}

int compare_encoded_keys(std::string_view a, std::string_view b, uint64_t key_count) {
    CellCursor x(a), y(b);
    for (uint64_t c = 0; c < key_count; ++c) {
        const StoredCell va = x.next(), vb = y.next();
        if (!va || !vb) {
            // Two nulls are equal, so the next cell decides.
            if (!va && !vb) continue;
            return va ? -1 : 1;  // a text before a null
        }
        const size_t common = std::min(va->size(), vb->size());
        if (common > 0) {
            const int r = std::memcmp(va->data(), vb->data(), common);  // unsigned bytes
            if (r != 0) return r < 0 ? -1 : 1;
        }
        // When the common part is equal, the shorter text comes first.
        if (va->size() != vb->size()) return va->size() < vb->size() ? -1 : 1;
    }
    return 0;
}

}  // namespace quorvex
