// One side's duplicated keys, as the merge join meets them: every key group of
// two or more rows is counted, and the entries that the duplicate-key section
// can show are kept: the best max_rows + 1 by the section's order (more rows
// first, then the key order of the shown key texts, then the order met). The
// section built from them is the one that sorting every duplicated key would
// give (diff/duplicate_section.h), in memory that does not grow with the input.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "diff/report_rows.h"

namespace quorvex {

struct DuplicateEntry {
    TextRow key;  // the key cells as shown
    uint64_t count = 0;
    uint64_t arrival = 0;  // the order in which the collector met the key
};

struct DuplicateCollector {
    std::vector<std::string> key_names;
    std::vector<DuplicateEntry> entries;  // a heap: the entry that ranks last is first
    uint64_t key_width = 0;               // k
    uint64_t limit = 0;                   // max_rows
    uint64_t duplicated_keys = 0;         // key groups of two or more rows
    uint64_t duplicated_rows = 0;         // the rows of those groups, all of them
    bool keep_entries = true;             // false: counts only (no report rows are kept)
};

DuplicateCollector new_duplicate_collector(const std::vector<std::string>& key_names, uint64_t key_width,
                                           uint64_t max_rows, bool keep_entries);

// Counts a key group of `rows` rows (two or more) whose encoded key cells are
// `key`, and keeps it when it ranks among the best max_rows + 1.
Status add_duplicate_key(DuplicateCollector& collector, std::string_view key, uint64_t rows);

// The duplicate-key section: the key names and "count" as columns, the kept
// entries best first, cut to max_rows, truncated when more keys were duplicated.
Result<RowTable> build_sortmerge_duplicate_section(DuplicateCollector collector);

}  // namespace quorvex
