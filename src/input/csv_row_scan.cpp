/*
 * Turns the wanted columns' header positions into a per-position table, then scans one CSV row
 * into a row of field handles through it. build_csv_column_map inverts slot→position into, for
 * each position, the slots it feeds, plus a one-number summary, so that store_csv_field usually
 * needs a single store. parse_csv_row walks the row's fields left to right. A field that begins
 * with a quote goes to scan_csv_field; any other field ends at the next delimiter or line feed
 * found by a TerminatorCursor. Each field's handle goes to the slots of its position, and the
 * template flag decides whether the scan stops after the last needed field or runs on to the row's
 * end.
 */
#include "input/csv_row_scan.h"

#include <algorithm>
#include <new>

#include "base/alloc.h"
#include "input/column_limit.h"
#include "input/csv_field.h"
#include "input/row_scan.h"

namespace quorvex {

namespace {

// The summary picks the store: a value of 0 or more is the one slot that wants this position, -2
// sends the handle to every slot in slot_lists, and -1 stores nothing.
inline void store_csv_field(const CsvColumnMap& m, uint64_t position, FieldHandle h, FieldHandle* row) {
    int32_t s = m.summary[position];
    if (s >= 0) {
        row[s] = h;
    } else if (s == -2) {
        for (uint16_t slot : m.slot_lists[position]) row[slot] = h;
    }
}

// Nulls every needed position after a short row's last field so that no slot keeps the previous
// row's handle. For example, row "a,b" with last_needed_position 3 nulls positions 2 and 3; when
// position is already past the last needed one, the loop stores nothing.
inline void null_positions_from(const CsvColumnMap& m, uint64_t position, FieldHandle* row) {
    for (uint64_t j = position; j <= m.last_needed_position; ++j) store_csv_field(m, j, kNullHandle, row);
}

}  // namespace

Result<CsvColumnMap> build_csv_column_map(char delimiter, std::span<const std::optional<uint64_t>> positions) {
    TRY(check_wanted_column_count(positions.size()));
    CsvColumnMap m;
    m.delimiter = delimiter;
    // p becomes one past the highest wanted position and is at least 1, so the tables are never
    // empty. For example, positions {4, none, 1} give p = 5 and last_needed_position 4.
    uint64_t p = 1;
    for (const auto& pos : positions)
        if (pos) p = std::max(p, *pos + 1);
    try {
        m.slot_lists.resize(static_cast<size_t>(p));
        m.summary.assign(static_cast<size_t>(p), -1);
        for (size_t s = 0; s < positions.size(); ++s) {
            if (!positions[s]) continue;
            m.slot_lists[static_cast<size_t>(*positions[s])].push_back(static_cast<uint16_t>(s));
            // Slots are visited in increasing order, so this leaves 1 + the highest slot that has
            // a position; for {4, none, 1} it is 3.
            m.slot_count = s + 1;
        }
    } catch (const std::bad_alloc&) {
        return std::unexpected(make_out_of_memory_error(kLabelColumnLayout, saturating_bytes(p, 32)));
    }
    for (size_t j = 0; j < m.slot_lists.size(); ++j) {
        const auto& list = m.slot_lists[j];
        // For example, slots 0 and 2 both wanting position 1 give summary[1] = -2, while a
        // position that no slot wants gives -1.
        m.summary[j] = list.empty() ? -1 : list.size() == 1 ? static_cast<int32_t>(list[0]) : -2;
    }
    m.last_needed_position = p - 1;
    return m;
}

template <bool NeedEnd>
uint64_t parse_csv_row(const CsvColumnMap& m, const char* text, uint64_t limit, uint64_t offset, FieldHandle* row,
                       uint64_t* fields) {
    const char delimiter = m.delimiter;
    const uint64_t last = m.last_needed_position;
    // Short unquoted fields that end in the same block cost no further scan.
    TerminatorCursor cursor(text, limit, delimiter, offset);
    uint64_t p = offset;
    for (uint64_t j = 0;; ++j) {
        uint64_t start, length, term;
        bool escaped = false;
        // Only a quote as the field's first byte makes it a quoted field; a quote met later is an
        // ordinary byte of an unquoted field.
        if (p < limit && text[p] == '"') {
            CsvField f = scan_csv_field(text, p, limit, delimiter);
            start = f.start;
            length = f.length;
            escaped = f.escaped;
            term = f.terminator;
        } else {
            start = p;
            term = cursor.next_at_or_after(p);
            length = term - start;
            // A single CR just before the terminator is dropped, so "x\r\n" yields "x", while
            // "x\r\r\n" keeps one CR.
            if (length > 0 && text[term - 1] == '\r') --length;
        }
        store_csv_field(m, j, pack_field_handle(start, length, escaped), row);
        // The text ended without a line feed, so the row ends at the limit and any needed
        // positions after this field are nulled.
        if (term >= limit) {
            null_positions_from(m, j + 1, row);
            if (fields) *fields = j + 1;
            return limit;
        }
        if (text[term] == '\n') {
            null_positions_from(m, j + 1, row);
            if (fields) *fields = j + 1;
            return term + 1;
        }
        // Every needed position has been stored. Without NeedEnd, the return value is the
        // terminator after this field, not the next row's start. With NeedEnd, the rest of the row
        // is skipped, and the counting variant adds the skipped fields to *fields.
        if (j >= last) {
            if (!NeedEnd) return term;
            if (!fields) return skip_csv_row_rest(text, term + 1, limit, delimiter);
            *fields = j + 1;
            return skip_csv_row_rest_counting(text, term + 1, limit, delimiter, *fields);
        }
        p = term + 1;
    }
}

template uint64_t parse_csv_row<true>(const CsvColumnMap&, const char*, uint64_t, uint64_t, FieldHandle*, uint64_t*);
template uint64_t parse_csv_row<false>(const CsvColumnMap&, const char*, uint64_t, uint64_t, FieldHandle*, uint64_t*);

}  // namespace quorvex
