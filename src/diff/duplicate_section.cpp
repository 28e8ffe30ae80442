/*
 * Turns the duplicated keys one side collected into a report section, each row being the key texts
 * then a count cell. A stable sort puts the largest count first, with the key order as tie-break,
 * and the result is cut to max_rows rows. The empty variant carries only the section's columns.
 */
#include "diff/duplicate_section.h"

#include <algorithm>

#include "base/alloc.h"
#include "diff/key_order.h"

namespace quorvex {

namespace {

constexpr std::string_view kLabelSectionRow = "a duplicate-section row";

std::vector<std::string> section_columns(const std::vector<std::string>& key_names) {
    std::vector<std::string> cols = key_names;
    cols.emplace_back("count");
    return cols;
}

}  // namespace

Result<RowTable> build_duplicate_section(std::vector<DuplicateKey> keys, const std::vector<std::string>& key_names,
                                         uint64_t max_rows) {
    const uint64_t k = key_names.size();
    // Ties on count fall to compare_shown_keys over the k key cells, which is given the raw bytes
    // when the texts were repaired. Keys equal under both tests keep their incoming order.
    std::stable_sort(keys.begin(), keys.end(), [k](const DuplicateKey& a, const DuplicateKey& b) {
        if (a.count != b.count) return a.count > b.count;
        return compare_shown_keys(ShownKey{a.key, a.bytes ? &*a.bytes : nullptr},
                                  ShownKey{b.key, b.bytes ? &*b.bytes : nullptr}, k) < 0;
    });

    const uint64_t total = keys.size();
    const uint64_t kept = std::min<uint64_t>(total, max_rows);
    RowTable table;
    table.columns = section_columns(key_names);
    table.truncated = total > max_rows;
    // Rows and each row's cells are reserved through try_reserve_more, so an allocation failure
    // comes back through TRY as an error labelled kLabelSectionRow.
    TRY(try_reserve_more(table.rows, kept, kLabelSectionRow));
    for (uint64_t e = 0; e < kept; ++e) {
        ReportRow row;
        TRY(try_reserve_more(row, k + 1, kLabelSectionRow));
        // The key texts can be moved out because keys is taken by value.
        for (auto& text : keys[e].key) row.push_back(ReportCell::text(std::move(text)));
        row.push_back(ReportCell::count(static_cast<int64_t>(keys[e].count)));
        table.rows.push_back(std::move(row));
    }
    return table;
}

RowTable build_empty_duplicate_section(const std::vector<std::string>& key_names) {
    RowTable table;
    table.columns = section_columns(key_names);
    return table;
}

}  // namespace quorvex
