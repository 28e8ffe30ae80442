/*
 * Turns packed cells into report text. A null cell stays null and valid UTF-8 is copied as it is.
 * Any other cell is repaired and sets `*repaired`. encoded_row_texts walks a row with CellCursor
 * and collects its first count cells.
 */
#include "diff/encoded_row_text.h"

#include <new>

#include "base/alloc.h"
#include "base/unicode.h"

namespace quorvex {

Result<std::optional<std::string>> encoded_cell_text(StoredCell cell, std::string_view label, bool* repaired) {
    if (!cell) return std::optional<std::string>();
    try {
        if (!is_valid_utf8(*cell)) {
            if (repaired != nullptr) *repaired = true;
            return std::optional<std::string>(repair_utf8(*cell));
        }
        std::string text;
        TRY(try_reserve_more(text, cell->size(), label));
        text.assign(*cell);
        return std::optional<std::string>(std::move(text));
    } catch (const std::bad_alloc&) {
        // A bad_alloc from the copy or from repair_utf8 becomes an out-of-memory error labelled
        // with label.
        return std::unexpected(make_out_of_memory_error(label, saturating_bytes(cell->size(), 3)));
    }
}

Result<TextRow> encoded_row_texts(std::string_view cells, uint64_t count, std::string_view label, bool* repaired) {
    TextRow texts;
    CellCursor cursor(cells);
    // The loop stops at the row's end, so a row with fewer cells than count gives fewer texts.
    for (uint64_t i = 0; i < count && !cursor.done(); ++i) {
        auto text = TRY(encoded_cell_text(cursor.next(), label, repaired));
        TRY(try_push(texts, std::move(text), label));
    }
    return texts;
}

}  // namespace quorvex
