/*
 * Tallies rows that break a text input's shape: CSV rows with fewer or more fields than the
 * header, JSON lines not starting with '{', and rows that are not valid UTF-8. Each tally keeps a
 * row count and a first position per kind. The note functions record a caller's `where` for each
 * breach. notes_at_lines reads those firsts as byte offsets and turns them into 1-based line
 * numbers. notes_at_lines_by_row reads them as row indexes and walks the rows from the data offset
 * to find their lines.
 */
#include "input/read_notes.h"

#include <algorithm>
#include <array>

#include "base/unicode.h"
#include "input/csv_field.h"
#include "input/row_scan.h"

namespace quorvex {

namespace {

// The four counts of a tally, to map their firsts alike.
std::array<NoteCount*, 4> counts_of(InputReadNotes& notes) {
    return {&notes.short_rows, &notes.long_rows, &notes.non_object_lines, &notes.invalid_utf8_rows};
}

}  // namespace

void InputReadNotes::add_later(const InputReadNotes& later) {
    // Each of the four counts merges with its own counterpart from the later tally.
    short_rows.add_later(later.short_rows);
    long_rows.add_later(later.long_rows);
    non_object_lines.add_later(later.non_object_lines);
    invalid_utf8_rows.add_later(later.invalid_utf8_rows);
}

void note_text_row(const RowFitRules& rules, const char* text, uint64_t p, uint64_t q, uint64_t fields, uint64_t where,
                   InputReadNotes& tally) {
    // Field counts are checked only for CSV with a known header width; an empty JSON line (p == q)
    // is not counted as a non-object.
    if (rules.mode == EscapeMode::Csv && rules.header_fields > 0) {
        if (fields < rules.header_fields) tally.short_rows.add(where);
        if (fields > rules.header_fields) tally.long_rows.add(where);
    } else if (rules.mode == EscapeMode::Json && p < q && text[p] != '{') {
        tally.non_object_lines.add(where);
    }
    if (!is_valid_utf8(std::string_view(text + p, static_cast<size_t>(q - p)))) tally.invalid_utf8_rows.add(where);
}

void note_csv_record(uint64_t fields, uint64_t header_fields, bool valid_utf8, uint64_t where, InputReadNotes& tally) {
    if (header_fields > 0 && fields < header_fields) tally.short_rows.add(where);
    if (header_fields > 0 && fields > header_fields) tally.long_rows.add(where);
    if (!valid_utf8) tally.invalid_utf8_rows.add(where);
}

uint64_t line_of_offset(const char* text, uint64_t offset) { return 1 + count_byte(text, 0, offset, '\n'); }

InputReadNotes notes_at_lines(const InputReadNotes& tally, const char* text) {
    InputReadNotes out = tally;
    for (NoteCount* c : counts_of(out))
        if (c->rows > 0) c->first = line_of_offset(text, c->first);
    return out;
}

InputReadNotes notes_at_lines_by_row(const InputReadNotes& tally, const TextInput& input) {
    InputReadNotes out = tally;
    const auto counts = counts_of(out);
    uint64_t last = 0;
    bool any = false;
    for (const NoteCount* c : counts)
        if (c->rows > 0) {
            last = std::max(last, c->first);
            any = true;
        }
    // Without any noted row there is nothing to place, so the row walk is skipped.
    if (!any) return out;
    const char* text = input.slab.data();
    const uint64_t length = input.slab.size();
    const EscapeMode mode = input.slab.mode();
    // Row r's first byte, for r = 0 .. last; the lines counted as the walk goes.
    std::array<uint64_t, 4> lines{};
    uint64_t p = std::min(input.data_offset, length);
    // counted_to marks how far newlines have been counted, so each stretch of text is counted once
    // as the walk advances.
    uint64_t line = line_of_offset(text, p), counted_to = p;
    for (uint64_t row = 0; row <= last; ++row) {
        p = skip_blank_lines(mode, text, length, p, length);
        if (p >= length) break;
        line += count_byte(text, counted_to, p, '\n');
        counted_to = p;
        for (size_t j = 0; j < counts.size(); ++j)
            if (counts[j]->rows > 0 && counts[j]->first == row) lines[j] = line;
        p = skip_csv_row_rest(text, p, length, input.delimiter);
    }
    for (size_t j = 0; j < counts.size(); ++j)
        if (counts[j]->rows > 0) counts[j]->first = lines[j];
    return out;
}

}  // namespace quorvex
