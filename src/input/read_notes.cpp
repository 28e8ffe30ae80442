#include "input/read_notes.h"

#include <algorithm>
#include <array>
#include <bit>

#include "base/unicode.h"
#include "input/csv_field.h"
#include "input/row_scan.h"

namespace quorvex {

namespace {

// The fields of the CSV row [p, q) walked one by one (for a row with quotes,
// whose delimiters may lie inside quoted fields).
uint64_t count_csv_fields(const char* text, uint64_t p, uint64_t q, char delimiter) {
    uint64_t fields = 0;
    for (uint64_t x = p;;) {
        const CsvField f = scan_csv_field(text, x, q, delimiter);
        ++fields;
        if (f.terminator >= q || text[f.terminator] == '\n') return fields;
        x = f.terminator + 1;
    }
}

// The four counts of a tally, to map their firsts alike.
std::array<NoteCount*, 4> counts_of(InputReadNotes& notes) {
    return {&notes.short_rows, &notes.long_rows, &notes.non_object_lines, &notes.invalid_utf8_rows};
}

}  // namespace

void InputReadNotes::add_later(const InputReadNotes& later) {
    short_rows.add_later(later.short_rows);
    long_rows.add_later(later.long_rows);
    non_object_lines.add_later(later.non_object_lines);
    invalid_utf8_rows.add_later(later.invalid_utf8_rows);
}

void note_text_row(const RowFitRules& rules, const char* text, uint64_t p, uint64_t q, uint64_t where,
                   InputReadNotes& tally) {
    // One pass over the row's words: its quotes, its delimiters and its non-ASCII bytes.
    const bool csv = rules.mode == EscapeMode::Csv;
    const uint64_t quote = broadcast_byte('"');
    const uint64_t delimiter = broadcast_byte(static_cast<unsigned char>(rules.delimiter));
    uint64_t quotes = 0, high = 0, delimiters = 0;
    uint64_t i = p;
    for (; i + 8 <= q; i += 8) {
        const uint64_t w = load_word(text + i);
        high |= w;
        quotes |= byte_match_mask(w, quote);
        delimiters += static_cast<uint64_t>(std::popcount(byte_match_mask(w, delimiter)));
    }
    if (i < q) {
        const uint64_t n = q - i;
        const uint64_t w = load_partial_word(text + i, n);
        const uint64_t in = first_bytes_mask(n);
        high |= w;
        quotes |= byte_match_mask(w, quote) & in;
        delimiters += static_cast<uint64_t>(std::popcount(byte_match_mask(w, delimiter) & in));
    }
    if (csv && rules.header_fields > 0) {
        const uint64_t fields = quotes ? count_csv_fields(text, p, q, rules.delimiter) : delimiters + 1;
        if (fields < rules.header_fields) tally.short_rows.add(where);
        if (fields > rules.header_fields) tally.long_rows.add(where);
    } else if (rules.mode == EscapeMode::Json && p < q && text[p] != '{') {
        tally.non_object_lines.add(where);
    }
    if ((high & kHighBits) != 0 && !is_valid_utf8(std::string_view(text + p, static_cast<size_t>(q - p))))
        tally.invalid_utf8_rows.add(where);
}

void note_csv_record(uint64_t fields, uint64_t header_fields, bool valid_utf8, uint64_t where, InputReadNotes& tally) {
    if (header_fields > 0 && fields < header_fields) tally.short_rows.add(where);
    if (header_fields > 0 && fields > header_fields) tally.long_rows.add(where);
    if (!valid_utf8) tally.invalid_utf8_rows.add(where);
}

bool is_valid_utf8_text(std::string_view bytes) {
    const char* text = bytes.data();
    const uint64_t n = bytes.size();
    uint64_t i = 0;
    while (i + 8 <= n && (load_word(text + i) & kHighBits) == 0) i += 8;
    while (i < n && static_cast<unsigned char>(text[i]) < 0x80) ++i;
    return i == n || is_valid_utf8(bytes.substr(static_cast<size_t>(i)));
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
    if (!any) return out;
    const char* text = input.slab.data();
    const uint64_t length = input.slab.size();
    const EscapeMode mode = input.slab.mode();
    // Row r's first byte, for r = 0 .. last; the lines counted as the walk goes.
    std::array<uint64_t, 4> lines{};
    uint64_t p = std::min(input.data_offset, length);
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
