#include "engine/pqdiff/parquet_values.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>

#include "base/unicode.h"

namespace quorvex {

void release_compressed_pages(std::string_view file, const ParquetFooter& footer, uint64_t column,
                              const MappedColumn& read) {
    if (read.values.expanded.empty()) return;
    const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    const uintptr_t base = reinterpret_cast<uintptr_t>(file.data());
    for (const auto& group : footer.row_groups) {
        if (column >= group.size()) continue;
        const FooterChunkMeta& chunk = group[column];
        const int64_t start = chunk.dictionary_page_offset > 0 ? chunk.dictionary_page_offset : chunk.data_page_offset;
        if (start < 0 || chunk.total_compressed_size <= 0 || static_cast<uint64_t>(start) >= file.size()) continue;
        const uint64_t end = std::min<uint64_t>(
            file.size(), static_cast<uint64_t>(start) + static_cast<uint64_t>(chunk.total_compressed_size));
        // Whole pages inside the chunk only.
        const uintptr_t from = (base + static_cast<uint64_t>(start) + page - 1) / page * page;
        const uintptr_t to = (base + end) / page * page;
        if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
    }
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
    return normalising_mode(rules) && is_null_after_normalizing(value, rules);
}

bool compare_normalized_values(std::optional<std::string_view> a, std::optional<std::string_view> b,
                               const ValueRules& rules) {
    return normalize_parquet_value(a, rules) == normalize_parquet_value(b, rules);
}

bool parquet_cells_differ(std::optional<std::string_view> a, std::optional<std::string_view> b, const ValueRules& rules,
                          const NumberRule& rule) {
    if (!normalising_mode(rules)) {
        const bool a_null = !a || a->empty(), b_null = !b || b->empty();
        if (a_null || b_null) return a_null != b_null;
        return *a != *b;
    }
    auto na = normalize_parquet_value(a, rules);
    auto nb = normalize_parquet_value(b, rules);
    if (!na || !nb) return na.has_value() != nb.has_value();
    if (*na == *nb) return false;
    // Numbers read from the values as stored, as the other engines read them from
    // their text; bytes that are not UTF-8 are never a number, and two such values
    // that differ stay different (repaired, they may read alike).
    return !rule.by_value || !compared_cells_equal(*a, *b, rule);
}

}  // namespace quorvex
