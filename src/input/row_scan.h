// Column layouts and row scanning of text inputs (CSV and newline-delimited JSON).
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
//  - CSV: a row ends at its first LF outside a quoted field (see field.h).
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
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/alloc.h"
#include "base/error.h"
#include "input/column_limit.h"
#include "input/laid_out_rows.h"
#include "input/open_input.h"
#include "input/slab.h"

namespace quorvex {

// The white space between JSON tokens: TAB, LF, CR and space.
inline constexpr bool is_json_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// CSV side: which slots each header position feeds.
struct CsvColumnMap {
    std::vector<std::vector<uint16_t>> slot_lists;  // per position 0..P-1, increasing slots
    std::vector<int32_t> summary;                   // per position: the slot, -1 none, -2 several
    uint64_t last_needed_position = 0;              // P - 1
    char delimiter = ',';
    uint64_t slot_count = 0;  // 1 + the highest slot written; row buffers must be at least this long
};

// NDJSON side: which slot each key name feeds.
struct JsonKeyTable {
    std::vector<std::optional<std::string>> names;  // per slot: its name when the header has it
    std::vector<int32_t> table;                     // open addressing: -1 empty, else a name index
    std::vector<int32_t> slot_per_name;             // first equal name's index, -1 for absent names
    uint64_t mask = 0;                              // table size - 1
    uint64_t first_occurrence_count = 0;            // w: slots below w keep the first value seen
    uint64_t max_name_length = 0;
};

using ColumnLayout = std::variant<CsvColumnMap, JsonKeyTable>;

// `positions[s]`: the header position of wanted slot s, or none when the header
// lacks it. Fails when there are more than kMaxWantedColumns slots.
Result<CsvColumnMap> build_csv_column_map(char delimiter, std::span<const std::optional<uint64_t>> positions);
// `names[s]`: the name of slot s when the header has it; k: the key count.
Result<JsonKeyTable> build_json_key_table(std::span<const std::optional<std::string>> names, uint64_t k);
// The name index of a key (its bytes as decoded), or none.
std::optional<uint32_t> lookup_json_key(const JsonKeyTable& table, std::string_view key);
uint64_t json_key_hash(std::string_view key);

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

// The offset after one JSON value at `offset` (the limit when cut off): a string
// to after its closing quote, an array or object to after its matching bracket,
// anything else to the first TAB, LF, CR, space, ',', ']' or '}'.
uint64_t skip_json_value(const char* text, uint64_t text_length, uint64_t offset, uint64_t limit);
// The offset after the array or object at `offset`: brackets are counted (not
// paired by kind) and strings stepped over; the limit when it does not close.
uint64_t find_json_container_end(const char* text, uint64_t text_length, uint64_t offset, uint64_t limit);

// ---------------------------------------------------------------------------
// A side laid out for a join.

// A text side: its mapped bytes and two layouts, full (all n wanted columns) and
// key-only (the first min(n, k)).
struct TextSide {
    ColumnLayout full;
    ColumnLayout key_only;
    uint64_t data_offset = 0;
    InputSlab slab;  // its mode says Csv or Json
    uint64_t width = 0;
    uint64_t key_width = 0;  // min(n, k)
};

// A decoded Parquet side: its rows encoded one after another in an owned slab
// (mode None), each row its `width` cells (input/laid_out_rows.h). A row is named
// by the offset of its first byte, like a text row; `checkpoints` find row r.
struct ColumnarSide {
    InputSlab slab;
    std::vector<RowCheckpoint> checkpoints;
    uint64_t width = 0;
    uint64_t rows = 0;
};

// The first `count` cells (at most `width`) of the laid-out row whose first byte
// is at `offset` into out[0..count); returns the offset after them.
inline uint64_t read_columnar_cells(const ColumnarSide& side, uint64_t offset, uint64_t count, FieldHandle* out) {
    check_invariant(count <= side.width, "more cells than a laid-out row holds");
    check_invariant(offset < side.slab.size() || count == 0, "a laid-out row outside its text");
    return read_laid_out_row(side.slab.data(), offset, count, out);
}

// All the cells of the laid-out row whose first byte is at `offset` into
// out[0..width); returns the offset after the row.
inline uint64_t read_columnar_row(const ColumnarSide& side, uint64_t offset, FieldHandle* out) {
    return read_columnar_cells(side, offset, side.width, out);
}

using LoadedSide = std::variant<TextSide, ColumnarSide>;

inline const InputSlab& side_slab(const LoadedSide& side) {
    return std::visit([](const auto& s) -> const InputSlab& { return s.slab; }, side);
}
inline uint64_t side_width(const LoadedSide& side) {
    return std::visit([](const auto& s) { return s.width; }, side);
}

// Lays an opened input out for the wanted names (n of them, the first k being the
// key). Fails for more than kMaxWantedColumns names, and with the Parquet
// decoder's error.
Result<LoadedSide> load_side_columns(OpenedInput input, std::span<const std::string> wanted, uint64_t k,
                                     uint64_t threads);

}  // namespace quorvex
