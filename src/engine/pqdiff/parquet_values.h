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

// A row's value in a column as read (or in one chunk of it), whose handles name
// bytes in its expanded bytes when there are any, else in `file`; none for null.
inline std::optional<std::string_view> value_in(const ParquetColumnValues& v, std::string_view file, uint64_t row) {
    ValueHandle h;
    if (v.dictionary_encoded) {
        const uint32_t index = v.indices[row];
        if (index == kNullDictionaryIndex) return std::nullopt;
        h = v.dictionary[index];
    } else {
        h = v.handles[row];
    }
    if (is_null_value(h)) return std::nullopt;
    const char* base = v.expanded.empty() ? file.data() : v.expanded.data();
    return std::string_view(base + value_offset(h), static_cast<size_t>(value_length(h)));
}

// One column as read, with the bytes of the mapped file it was read from.
struct MappedColumn {
    ParquetColumnValues values;
    std::string_view file;

    uint64_t rows() const { return values.rows(); }
    // The row's value handle (null for a null dictionary index).
    ValueHandle handle(uint64_t row) const {
        if (values.dictionary_encoded) {
            uint32_t index = values.indices[row];
            return index == kNullDictionaryIndex ? kNullValueHandle : values.dictionary[index];
        }
        return values.handles[row];
    }
    // The bytes a handle names: in the expanded bytes when there are any, else in
    // the file; none for null.
    std::optional<std::string_view> bytes_of(ValueHandle h) const {
        if (is_null_value(h)) return std::nullopt;
        const char* base = values.expanded.empty() ? file.data() : values.expanded.data();
        return std::string_view(base + value_offset(h), static_cast<size_t>(value_length(h)));
    }
    std::optional<std::string_view> value(uint64_t row) const { return bytes_of(handle(row)); }
};

// Once a Snappy column is expanded, the compressed pages of its chunks in the
// mapped file are no longer needed: hands them back to the page cache, so that a
// run does not keep both files resident. `file` must be a read-only file mapping.
void release_compressed_pages(std::string_view file, const ParquetFooter& footer, uint64_t column,
                              const MappedColumn& read);

// Cells are compared by their normalised texts: any of trim, ignore_case,
// empty_is_null, or a tolerance above 0.
inline bool normalising_mode(const ValueRules& rules) { return rules.normalises() || rules.tolerance > 0; }

// A null or empty value is null; otherwise its bytes under the value rules,
// invalid UTF-8 kept as it is, so that values compare by their bytes.
std::optional<std::string> normalize_parquet_value(std::optional<std::string_view> value, const ValueRules& rules);
// The same value as a report shows it: invalid UTF-8 replaced by U+FFFD, as every
// engine shows a cell.
std::optional<std::string> shown_parquet_value(std::optional<std::string_view> value, const ValueRules& rules);
bool is_null_after_normalizing(std::optional<std::string_view> value, const ValueRules& rules);
// Null, empty, or (in normalising mode) normalised to null.
bool is_null_like(std::optional<std::string_view> value, const ValueRules& rules);
// Both normalise to null, or both to the same text.
bool compare_normalized_values(std::optional<std::string_view> a, std::optional<std::string_view> b,
                               const ValueRules& rules);
// Whether two compared cells differ under the value rules, the tolerance included.
bool parquet_cells_differ(std::optional<std::string_view> a, std::optional<std::string_view> b,
                          const ValueRules& rules);

}  // namespace quorvex
