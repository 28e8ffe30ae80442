// Column layouts and row scanning of text inputs (CSV and newline-delimited JSON):
// the layout of a side, and the scan of one row by it.
//
// The engine never materialises a text row. It asks for a fixed list of wanted
// columns (key columns first, then compared ones): slot i of a row is wanted
// column i. For any offset where a row begins, parse_row_fields writes one
// FieldHandle per slot into the caller's row buffer and returns where the next
// row begins. A column layout, built once per side and then only read, makes
// that fast: a CsvColumnMap (header position -> slots) or a JsonKeyTable (key
// name -> slot). Layouts, texts and scanners are safe to share between threads;
// each thread owns its row buffer.
//
// Walking the rows of a side:
//
//     uint64_t p = side.data_offset;
//     for (;;) {
//         p = skip_blank_lines(mode, text, len, p, len);   // blank lines are no rows
//         if (p >= len) break;
//         uint64_t next = parse_row_fields(layout, text, len, p, len, row, n);
//         ... row p ...
//         p = next;
//     }
//
// parse_row_fields always makes progress (next > p) when p < limit.
//
// Row ends depend only on the text: the full and the key-only layout of a side,
// or any other choice of wanted columns, cut the text into the same rows.
//  - CSV: a row ends at its first LF outside a quoted field (see csv_field.h).
//  - NDJSON: a row is one JSON value. An object row ends after the first LF at or
//    after the point where its member list ends (its closing '}', or the first
//    byte that is not valid member syntax); every member is stepped over even
//    after all wanted keys are found (or the end of a flat row is read off its
//    bytes, json_row_end.h, with the same result). Any other line is one row of null cells
//    ending after its LF. A member's value is a string's content (flagged when it
//    holds a backslash), a nested array or object's JSON text as written (never
//    flagged), or a bare value's bytes; `null` is a null cell.
// Blank lines: in CSV an empty line (LF or CR LF); in NDJSON a line of only TAB,
// CR and space. skip_blank_lines steps over them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.h"
#include "input/column_limit.h"
#include "input/csv_row_scan.h"
#include "input/json_row_scan.h"
#include "input/open_input.h"
#include "input/slab.h"

namespace quorvex {

using ColumnLayout = std::variant<CsvColumnMap, JsonKeyTable>;

// The label of a layout's tables in an out-of-memory error.
inline constexpr std::string_view kLabelColumnLayout = "the column layout";

// The layout of a text side for the wanted names (each matched to the first
// header name with the same bytes) and key count k.
Result<ColumnLayout> build_text_column_layout(const TextInput& side, std::span<const std::string> wanted, uint64_t k);

// Scans the row that starts at `offset` into row[0..n) and returns the offset
// where the next row begins (min(text_length, limit) at the end). Reads only
// bytes below min(text_length, limit). Slots of wanted columns that the header
// lacks are left as they are (CSV) or set to null (NDJSON): callers fill the row
// with kNullHandle first. Never fails on any text.
uint64_t parse_row_fields(const ColumnLayout& layout, const char* text, uint64_t text_length, uint64_t offset,
                          uint64_t limit, FieldHandle* row, uint64_t n);

// parse_row_fields that also stores the row's field count in `fields`, counted
// on the same scan (CSV; 0 for NDJSON).
uint64_t parse_row_fields_counting(const ColumnLayout& layout, const char* text, uint64_t text_length, uint64_t offset,
                                   uint64_t limit, FieldHandle* row, uint64_t n, uint64_t& fields);

// The same cells as parse_row_fields, for a caller that does not need where the
// next row begins: the scan stops after the last wanted field (CSV) or once every
// wanted key has its value (an NDJSON table whose keys all keep their first value).
void parse_row_cells(const ColumnLayout& layout, const char* text, uint64_t text_length, uint64_t offset,
                     uint64_t limit, FieldHandle* row, uint64_t n);

// Where row `row` of a text ends, from the row starts its sweep found: the next
// row's first byte, or the end of the text. Reading a row back, the scan is
// bounded by it: bytes that are no longer the row's (zero pages where the file
// shrank) can then never stretch one row's scan over the rest of the text.
inline uint64_t text_row_end(std::span<const uint64_t> row_starts, uint64_t row, uint64_t text_length) {
    return row + 1 < row_starts.size() ? row_starts[static_cast<size_t>(row + 1)] : text_length;
}

// The first row start at or after `offset`, stepping over blank lines of the
// mode (CSV: LF and CR LF; Json: lines of TAB, CR and space); the limit when
// only blank lines remain.
uint64_t skip_blank_lines(EscapeMode mode, const char* text, uint64_t text_length, uint64_t offset, uint64_t limit);

}  // namespace quorvex
