/*
 * Turns encoded cells into display text. A null stays an empty optional, invalid UTF-8 goes
 * through repair_utf8, and a failed allocation becomes an out-of-memory error carrying the
 * caller's label.
 */
#include "engine/sortmerge/row_texts.h"

#include <new>

#include "base/alloc.h"
#include "base/unicode.h"

namespace quorvex {

Result<std::optional<std::string>> shown_cell_text(RowCell cell, std::string_view label, bool& repaired) {
    if (!cell) return std::optional<std::string>();
    try {
        if (!is_valid_utf8(*cell)) {
            repaired = true;
            return std::optional<std::string>(repair_utf8(*cell));
        }
        return std::optional<std::string>(std::string(*cell));
    } catch (const std::bad_alloc&) {
        return std::unexpected(make_out_of_memory_error(label, saturating_bytes(cell->size(), 3)));
    }
}

Result<TextRow> shown_row_texts(std::string_view row, uint64_t count, std::string_view label, bool& repaired) {
    TextRow texts;
    TRY(try_reserve_more(texts, count, label));
    RunCellCursor cursor(row);
    // Stops early when the row holds fewer than `count` cells, so the result can have fewer texts
    // than asked for.
    for (uint64_t i = 0; i < count && !cursor.done(); ++i)
        texts.push_back(TRY(shown_cell_text(cursor.next(), label, repaired)));
    return texts;
}

}  // namespace quorvex
