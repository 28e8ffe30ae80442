/*
 * Applies the Parquet column engine's value rules to raw cell bytes: turning value bytes back into
 * text, normalising, deciding what is null-like and whether two compared cells differ, and handing
 * back compressed file pages once a column has been expanded.
 */
#include "engine/pqdiff/parquet_values.h"

#include <cmath>
#include <cstdint>

#include "base/unicode.h"
#include "engine/pqdiff/column_chunks.h"
#include "input/parquet/value_text.h"

namespace quorvex {

void release_compressed_pages(std::string_view file, const ParquetFooter& footer, uint64_t column,
                              const MappedColumn& read) {
    // With no expanded bytes the handles point into the mapped file, so its pages are still
    // needed.
    if (read.values.expanded.empty()) return;
    // Row groups without this column are skipped.
    for (const auto& group : footer.row_groups)
        if (column < group.size()) release_chunk_pages(file, group[column]);
}

std::optional<std::string_view> text_of_value(std::optional<std::string_view> value,
                                              const ParquetColumnInfo* value_bytes_of, std::string& storage) {
    // Null values and columns not read as value bytes pass through untouched, with storage left
    // alone.
    if (!value || value_bytes_of == nullptr) return value;
    storage.clear();
    // Value bytes the renderer wrote always turn back into text.
    check_invariant(append_text_of_value_bytes(storage, *value, *value_bytes_of).has_value(),
                    "a Parquet value's bytes that do not turn back into its text");
    return std::string_view(storage);
}

bool columns_share_value_bytes(const ParquetFooter& footer_a, uint64_t column_a, const ParquetFooter& footer_b,
                               uint64_t column_b) {
    const auto& type_a = footer_a.columns[column_a];
    const auto& type_b = footer_b.columns[column_b];
    // A type missing from either footer rules value bytes out.
    return type_a && type_b && has_value_bytes(*type_a) && type_a->physical_type == type_b->physical_type &&
           type_a->rendering == type_b->rendering;
}

std::optional<std::string> MappedColumn::normalized_text(uint64_t row, const ValueRules& rules) const {
    std::string storage;
    // Value bytes are turned back into their text first, so the rules apply to the text rather
    // than to the encoded bytes.
    return normalize_parquet_value(text_of_value(value(row), value_bytes_of, storage), rules);
}

std::optional<std::string> normalize_parquet_value(std::optional<std::string_view> value, const ValueRules& rules) {
    if (!value || value->empty()) return std::nullopt;
    return normalize_cell_bytes(*value, rules);
}

std::optional<std::string> shown_parquet_value(std::optional<std::string_view> value, const ValueRules& rules) {
    auto text = normalize_parquet_value(value, rules);
    if (text) repair_utf8_in_place(*text);
    return text;
}

bool is_null_after_normalizing(std::optional<std::string_view> value, const ValueRules& rules) {
    return !normalize_parquet_value(value, rules).has_value();
}

bool is_null_like(std::optional<std::string_view> value, const ValueRules& rules) {
    if (!value || value->empty()) return true;
    // In raw mode only absent and empty values are null-like; in normalising mode a value that
    // normalises to null is too.
    return normalising_mode(rules) && is_null_after_normalizing(value, rules);
}

bool compare_normalized_values(std::optional<std::string_view> a, std::optional<std::string_view> b,
                               const ValueRules& rules) {
    return normalize_parquet_value(a, rules) == normalize_parquet_value(b, rules);
}

bool parquet_cells_differ(std::optional<std::string_view> a, std::optional<std::string_view> b, const ValueRules& rules,
                          const NumberRule& rule) {
    // Raw mode: null and empty count as one value, anything else compares byte for byte.
    if (!normalising_mode(rules)) {
        const bool a_null = !a || a->empty(), b_null = !b || b->empty();
        if (a_null || b_null) return a_null != b_null;
        return *a != *b;
    }
    auto na = normalize_parquet_value(a, rules);
    auto nb = normalize_parquet_value(b, rules);
    // One side null-like and the other not always differ; both null-like never do.
    if (!na || !nb) return na.has_value() != nb.has_value();
    if (*na == *nb) return false;
    // Numbers read from the values as stored, as the other engines read them from
    // their text; bytes that are not UTF-8 are never a number, and two such values
    // that differ stay different (repaired, they may read alike).
    return !rule.by_value || !compared_cells_equal(*a, *b, rule);
}

}  // namespace quorvex
