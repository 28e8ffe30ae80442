// Duplicate-key sections, text report rows and the key order.
#include "engine/turbo/duplicate_section.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "base/alloc.h"

namespace quorvex {

namespace {

constexpr std::string_view kLabelDuplicatedKey = "a duplicated key";
constexpr std::string_view kLabelSectionRow = "a duplicate-section row";
constexpr std::string_view kLabelReportRowCells = "a report row's cells";
constexpr std::string_view kLabelReportCell = "a report cell";

struct DuplicateEntry {
    TextRow key;
    uint64_t count = 0;
};

int compare_texts(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (!a || !b) return a ? -1 : b ? 1 : 0;
    size_t common = std::min(a->size(), b->size());
    if (common > 0) {
        int c = std::memcmp(a->data(), b->data(), common);  // memcmp compares unsigned bytes
        if (c != 0) return c < 0 ? -1 : 1;
    }
    if (a->size() == b->size()) return 0;
    return a->size() < b->size() ? -1 : 1;
}

std::vector<std::string> section_columns(const EngineSettings& settings) {
    std::vector<std::string> cols = settings.key;
    cols.emplace_back("count");
    return cols;
}

// The key texts of a duplicated key: recorded by the index, else read from its first row.
Result<TextRow> duplicated_key_texts(const LoadedSide& side, const KeyIndex& index, uint32_t id, uint64_t k,
                                     const EngineSettings& settings) {
    if (auto it = index.duplicate_key_texts.find(id); it != index.duplicate_key_texts.end()) {
        TextRow copy;
        TRY(try_reserve_more(copy, k, kLabelDuplicatedKey));
        try {
            copy = it->second;
        } catch (const std::bad_alloc&) {
            return std::unexpected(make_out_of_memory_error(kLabelDuplicatedKey, saturating_bytes(k, 32)));
        }
        return copy;
    }
    std::vector<FieldHandle> cells(std::max<uint64_t>(k, 1), kNullHandle);
    load_key_cells_a(side, index.offsets, index.first_rows[id], k, cells);
    return key_cells_report_texts(side_slab(side), std::span<const FieldHandle>(cells.data(), k), settings);
}

}  // namespace

int compare_key_texts(std::span<const std::optional<std::string>> a, std::span<const std::optional<std::string>> b,
                      uint64_t k) {
    check_invariant(a.size() >= k && b.size() >= k, "a row shorter than its key");
    for (uint64_t c = 0; c < k; ++c)
        if (int r = compare_texts(a[c], b[c]); r != 0) return r;
    return 0;
}

bool compare_row_indices_by_key(std::span<const TextRow> rows, uint64_t key_width, uint64_t i, uint64_t j) {
    check_invariant(i < rows.size() && j < rows.size(), "a row index outside its table");
    return compare_key_texts(rows[i], rows[j], key_width) < 0;
}

Result<ReportRow> build_text_report_row(std::span<const std::optional<std::string>> texts) {
    ReportRow row;
    TRY(try_reserve_more(row, texts.size(), kLabelReportRowCells));
    for (const auto& text : texts) {
        if (!text) {
            row.push_back(ReportCell::text(std::nullopt));
            continue;
        }
        std::string copy;
        TRY(try_reserve_more(copy, text->size(), kLabelReportCell));
        copy.assign(*text);
        row.push_back(ReportCell::text(std::move(copy)));
    }
    return row;
}

RowTable build_empty_duplicate_section(const EngineSettings& settings) {
    RowTable table;
    table.columns = section_columns(settings);
    return table;
}

Result<RowTable> build_duplicate_section(const LoadedSide& side, const KeyIndex& index,
                                         const EngineSettings& settings) {
    const uint64_t k = settings.key.size();
    check_invariant(index.counts.size() == index.first_rows.size(), "a key index without one count per key");

    std::vector<DuplicateEntry> entries;
    for (uint32_t id = 0; id < index.counts.size(); ++id) {
        if (index.counts[id] < 2) continue;
        auto texts = TRY(duplicated_key_texts(side, index, id, k, settings));
        TRY(try_push(entries, DuplicateEntry{std::move(texts), index.counts[id]}, kLabelDuplicatedKey));
    }

    std::stable_sort(entries.begin(), entries.end(), [k](const DuplicateEntry& a, const DuplicateEntry& b) {
        if (a.count != b.count) return a.count > b.count;
        return compare_key_texts(a.key, b.key, k) < 0;
    });

    const uint64_t total = entries.size();
    const uint64_t kept = std::min<uint64_t>(total, settings.max_rows);
    RowTable table;
    table.columns = section_columns(settings);
    table.truncated = total > settings.max_rows;
    TRY(try_reserve_more(table.rows, kept, kLabelSectionRow));
    for (uint64_t e = 0; e < kept; ++e) {
        ReportRow row;
        TRY(try_reserve_more(row, k + 1, kLabelSectionRow));
        for (auto& text : entries[e].key) row.push_back(ReportCell::text(std::move(text)));
        row.push_back(ReportCell::count(static_cast<int64_t>(entries[e].count)));
        table.rows.push_back(std::move(row));
    }
    return table;
}

}  // namespace quorvex
