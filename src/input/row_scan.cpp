// Column layouts of text sides and the row scan by layout.
#include "input/row_scan.h"

#include <algorithm>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/alloc.h"
#include "input/column_limit.h"

namespace quorvex {

// ---------------------------------------------------------------------------
// Layouts.

Result<ColumnLayout> build_text_column_layout(const TextInput& side, std::span<const std::string> wanted, uint64_t k) {
    // Refuses an over-long wanted list before any table is built, so the maps below are never
    // sized for it.
    TRY(check_wanted_column_count(wanted.size()));
    std::unordered_map<std::string_view, uint64_t> first_position;
    try {
        first_position.reserve(side.header.size());
        // try_emplace keeps the first index of a repeated header name: for a header "a,b,a", "a"
        // maps to 0, so a wanted "a" always reads the leftmost column.
        for (uint64_t i = 0; i < side.header.size(); ++i) first_position.try_emplace(side.header[i], i);
    } catch (const std::bad_alloc&) {
        // The size reported is an estimate of 32 bytes per header name, saturating rather than
        // overflowing on huge headers.
        return std::unexpected(make_out_of_memory_error(kLabelColumnLayout, saturating_bytes(side.header.size(), 32)));
    }
    // NDJSON layouts are keyed by name, not position: a wanted name the header lacks still takes
    // an empty entry, so entry i stays wanted column i and its slot reads null.
    if (side.slab.mode() == EscapeMode::Json) {
        std::vector<std::optional<std::string>> names;
        for (const auto& name : wanted) {
            if (first_position.contains(name))
                names.emplace_back(name);
            else
                names.emplace_back();
        }
        // TRY returns a table-building failure (such as out of memory) to the caller unchanged.
        auto table = TRY(build_json_key_table(names, k));
        return ColumnLayout(std::move(table));
    }
    std::vector<std::optional<uint64_t>> positions;
    for (const auto& name : wanted) {
        auto it = first_position.find(name);
        // A wanted name missing from the header gets no position; per the header contract its slot
        // is left as the caller filled it.
        positions.push_back(it == first_position.end() ? std::nullopt : std::optional<uint64_t>(it->second));
    }
    auto map = TRY(build_csv_column_map(side.delimiter, positions));
    return ColumnLayout(std::move(map));
}

// ---------------------------------------------------------------------------
// Scanning.

namespace {

template <bool NeedEnd>
uint64_t parse_row(const ColumnLayout& layout, const char* text, uint64_t text_length, uint64_t offset, uint64_t limit,
                   FieldHandle* row, uint64_t n, uint64_t* fields = nullptr) {
    check_invariant(text_length <= kMaxSlabBytes, "a text too large for field handles");
    // Clamping the limit to the text keeps every scan inside the text's bytes, whatever limit the
    // caller passes.
    if (limit > text_length) limit = text_length;
    // A row asked for at the limit reads as an empty last row.
    if (offset > limit) offset = limit;
    if (const auto* m = std::get_if<CsvColumnMap>(&layout)) {
        check_invariant(n >= m->slot_count, "a row buffer shorter than its layout");
        // Only the CSV scan counts fields; the pointer may be null when the caller does not want
        // the count.
        return parse_csv_row<NeedEnd>(*m, text, limit, offset, row, fields);
    }
    // NDJSON rows have no field count, so a counting caller always reads 0 here.
    if (fields) *fields = 0;
    const auto& t = std::get<JsonKeyTable>(layout);
    check_invariant(n >= t.names.size(), "a row buffer shorter than its layout");
    return parse_json_row<NeedEnd>(t, text, limit, offset, row, n);
}

}  // namespace

uint64_t parse_row_fields(const ColumnLayout& layout, const char* text, uint64_t text_length, uint64_t offset,
                          uint64_t limit, FieldHandle* row, uint64_t n) {
    // NeedEnd true: the scan runs to the row's end to return where the next row begins.
    return parse_row<true>(layout, text, text_length, offset, limit, row, n);
}

uint64_t parse_row_fields_counting(const ColumnLayout& layout, const char* text, uint64_t text_length, uint64_t offset,
                                   uint64_t limit, FieldHandle* row, uint64_t n, uint64_t& fields) {
    return parse_row<true>(layout, text, text_length, offset, limit, row, n, &fields);
}

void parse_row_cells(const ColumnLayout& layout, const char* text, uint64_t text_length, uint64_t offset,
                     uint64_t limit, FieldHandle* row, uint64_t n) {
    // NeedEnd false lets the scan stop once the wanted cells are filled; its returned offset is
    // discarded.
    parse_row<false>(layout, text, text_length, offset, limit, row, n);
}

uint64_t skip_blank_lines(EscapeMode mode, const char* text, uint64_t text_length, uint64_t offset, uint64_t limit) {
    if (limit > text_length) limit = text_length;
    uint64_t p = offset;
    // In CSV only a whole LF or CR LF line is blank: a lone CR or a space starts a row.
    if (mode == EscapeMode::Csv) {
        for (;;) {
            if (p < limit && text[p] == '\n') {
                ++p;
            } else if (p + 1 < limit && text[p] == '\r' && text[p + 1] == '\n') {
                p += 2;
            } else {
                // std::min covers an offset past the limit, which the loop never moves.
                return std::min(p, limit);
            }
        }
    }
    for (;;) {
        while (p < limit && (text[p] == ' ' || text[p] == '\t' || text[p] == '\r')) ++p;
        // Trailing spaces with no LF at the end of the text count as blank too.
        if (p >= limit) return limit;
        if (text[p] != '\n') return p;
        ++p;
    }
}

}  // namespace quorvex
