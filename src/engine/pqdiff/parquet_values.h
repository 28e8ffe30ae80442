// How the Parquet column engine reads a cell: a column as the narrow reader
// returns it, beside the mapped file its handles may point into, and the value
// rules applied to raw Parquet bytes (normalisation, null-like values, equality).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/value_rules.h"
#include "input/parquet/byte_array_column.h"
#include "input/parquet/narrow_footer.h"

namespace quorvex {

// The bytes a handle of a column as read (or of one chunk of it) names: in its
// expanded bytes when there are any, else in `file`; none for null.
inline std::optional<std::string_view> bytes_of_handle(const ParquetColumnValues& v, std::string_view file,
                                                       ValueHandle h) {
    if (is_null_value(h)) return std::nullopt;
    const char* base = v.expanded.empty() ? file.data() : v.expanded.data();
    return std::string_view(base + value_offset(h), static_cast<size_t>(value_length(h)));
}

// A row's handle in a column as read (null for a null dictionary index).
inline ValueHandle handle_in(const ParquetColumnValues& v, uint64_t row) {
    if (!v.dictionary_encoded) return v.handles[row];
    const uint32_t index = v.indices[row];
    return index == kNullDictionaryIndex ? kNullValueHandle : v.dictionary[index];
}

// A row's value in a column as read; none for null.
inline std::optional<std::string_view> value_in(const ParquetColumnValues& v, std::string_view file, uint64_t row) {
    return bytes_of_handle(v, file, handle_in(v, row));
}

// A value's text: the value itself, or, when it is the value bytes of
// `value_bytes_of` (value_text.h), the text they stand for, kept in `storage`.
std::optional<std::string_view> text_of_value(std::optional<std::string_view> value,
                                              const ParquetColumnInfo* value_bytes_of, std::string& storage);

// Cells are compared by their normalised texts: any of trim, ignore_case,
// empty_is_null, or numbers compared by value.
inline bool normalising_mode(const ValueRules& rules) { return !rules.raw_bytes(); }

// Whether column `column_a` of A and `column_b` of B can be read as value bytes:
// both files give it one type that has them, rendered alike.
bool columns_share_value_bytes(const ParquetFooter& footer_a, uint64_t column_a, const ParquetFooter& footer_b,
                               uint64_t column_b);

// One column as read, with the bytes of the mapped file it was read from.
struct MappedColumn {
    ParquetColumnValues values;
    std::string_view file;
    // Set when the values are this column's value bytes (values.value_bytes): they
    // stand for their texts one to one under every value rule (such texts have no
    // blanks around them, are never empty and have their letters in one case), so
    // they are compared and hashed as they are, never normalised.
    const ParquetColumnInfo* value_bytes_of = nullptr;

    uint64_t rows() const { return values.rows(); }
    ValueHandle handle(uint64_t row) const { return handle_in(values, row); }
    std::optional<std::string_view> bytes_of(ValueHandle h) const { return bytes_of_handle(values, file, h); }
    std::optional<std::string_view> value(uint64_t row) const { return value_in(values, file, row); }
    // Whether its values are normalised under `rules` before they compare.
    bool normalises(const ValueRules& rules) const { return value_bytes_of == nullptr && normalising_mode(rules); }
    // A row's text under the value rules, as a report shows a key (none when null-like).
    std::optional<std::string> normalized_text(uint64_t row, const ValueRules& rules) const;
};

// Once a Snappy column is expanded, the compressed pages of its chunks in the
// mapped file are no longer needed: hands them back to the page cache, so that a
// run does not keep both files resident. `file` must be a read-only file mapping.
void release_compressed_pages(std::string_view file, const ParquetFooter& footer, uint64_t column,
                              const MappedColumn& read);

// A null or empty value is null; otherwise its bytes under the value rules,
// invalid UTF-8 kept as it is, so that values compare by their bytes.
std::optional<std::string> normalize_parquet_value(std::optional<std::string_view> value, const ValueRules& rules);
// The same value as a report shows it: invalid UTF-8 replaced by U+FFFD, as every
// engine shows a cell.
std::optional<std::string> shown_parquet_value(std::optional<std::string_view> value, const ValueRules& rules);
// A key cell as the key index and the interner take it: none for a null or empty
// value; else its bytes or, when `normalising`, its normalised text (none when
// that is null), kept in `storage`.
inline std::optional<std::string_view> key_cell_bytes(std::optional<std::string_view> value, const ValueRules& rules,
                                                      bool normalising, std::optional<std::string>& storage) {
    if (!value || value->empty()) return std::nullopt;
    if (!normalising) return value;
    storage = normalize_parquet_value(value, rules);
    if (!storage) return std::nullopt;
    return std::string_view(*storage);
}
bool is_null_after_normalizing(std::optional<std::string_view> value, const ValueRules& rules);
// Null, empty, or (in normalising mode) normalised to null.
bool is_null_like(std::optional<std::string_view> value, const ValueRules& rules);
// Both normalise to null, or both to the same text.
bool compare_normalized_values(std::optional<std::string_view> a, std::optional<std::string_view> b,
                               const ValueRules& rules);
// Whether two compared cells differ under the value rules and their column's number rule.
bool parquet_cells_differ(std::optional<std::string_view> a, std::optional<std::string_view> b, const ValueRules& rules,
                          const NumberRule& rule);

}  // namespace quorvex
