// What reading a text input met and read on past, so that the user can be told:
// CSV rows with fewer or more fields than the header (missing fields read as
// empty, extra ones dropped), NDJSON lines that are not objects (rows of null
// cells), and rows holding bytes that are not valid UTF-8 (shown with U+FFFD).
//
// Readers tally rows as they scan them; a tally names the first row of each kind
// by where the reader met it (a row's first byte, or its number among the data
// rows), and is turned into physical line numbers once the scan is over, only
// when there is something to tell.
#pragma once

#include <cstdint>
#include <string_view>

#include "input/open_input.h"
#include "input/slab.h"

namespace quorvex {

// How many rows of one kind, and where the first of them is.
struct NoteCount {
    uint64_t rows = 0;
    uint64_t first = 0;  // InputReadNotes: a physical line, 1-based; in a tally, where the reader met it

    void add(uint64_t where) {
        if (rows++ == 0) first = where;
    }
    // Counts of rows that come after these (a later chunk of the same text).
    void add_later(const NoteCount& later) {
        if (rows == 0) first = later.first;
        rows += later.rows;
    }
    bool operator==(const NoteCount&) const = default;
};

struct InputReadNotes {
    NoteCount short_rows;         // CSV rows with fewer fields than the header
    NoteCount long_rows;          // CSV rows with more fields than the header
    NoteCount non_object_lines;   // NDJSON lines that are not JSON objects
    NoteCount invalid_utf8_rows;  // rows holding bytes that are not valid UTF-8

    bool empty() const {
        return short_rows.rows == 0 && long_rows.rows == 0 && non_object_lines.rows == 0 && invalid_utf8_rows.rows == 0;
    }
    void add_later(const InputReadNotes& later);
    bool operator==(const InputReadNotes&) const = default;
};

// What a text row is checked against.
struct RowFitRules {
    EscapeMode mode = EscapeMode::Csv;
    char delimiter = ',';
    uint64_t header_fields = 0;  // CSV: the header's field count (0: no header, no field check)
};

inline RowFitRules row_fit_rules(const TextInput& input) {
    return RowFitRules{input.slab.mode(), input.delimiter, static_cast<uint64_t>(input.header.size())};
}

// Tallies the text row [p, q) (q: where the next row begins), met at `where`;
// `fields`: its field count, as the row scan counted it (CSV).
void note_text_row(const RowFitRules& rules, const char* text, uint64_t p, uint64_t q, uint64_t fields, uint64_t where,
                   InputReadNotes& tally);

// Tallies one CSV record read field by field: its field count and whether every
// field is valid UTF-8; met at `where`.
void note_csv_record(uint64_t fields, uint64_t header_fields, bool valid_utf8, uint64_t where, InputReadNotes& tally);

// The physical line (1-based) of the byte at `offset` of a text.
uint64_t line_of_offset(const char* text, uint64_t offset);

// A tally whose firsts are row starts (byte offsets into `text`), with lines instead.
InputReadNotes notes_at_lines(const InputReadNotes& tally, const char* text);

// A tally whose firsts are data-row numbers (0: the first row after the header),
// with lines instead: the rows of `input` are walked up to the last first named.
InputReadNotes notes_at_lines_by_row(const InputReadNotes& tally, const TextInput& input);

}  // namespace quorvex
