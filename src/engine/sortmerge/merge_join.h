// The merge join of the sort-merge engine: both sides' rows in key order, walked
// against each other key group by key group.
//
// A key only in B is added, a key only in A removed, and a key in both is matched
// and its compared cells compared under the value rules' equality (both null,
// numerically within the tolerance, or equal bytes). A duplicated key takes part
// through its first row in file order; its other rows only count, in the side's
// duplicate collector. Every key group is met once, in key order.
//
// Each report section keeps the first max_rows + 1 rows met (all of them when
// exporting), so the join holds one current row per side and bounded lists;
// with the export the changed keys' full rows are kept too. Without report rows
// (keep_rows false) only the counts and column statistics are made. The kept
// rows are shown in the key order of their shown key texts, which is their order
// unless a key's bytes were not valid UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "diff/engine_result.h"
#include "diff/engine_settings.h"
#include "engine/sortmerge/duplicate_collector.h"
#include "engine/sortmerge/run_source.h"

namespace quorvex {

// One report section while the join runs.
struct BoundedRowList {
    std::vector<ReportRow> rows;
    uint64_t limit = 0;         // max_rows
    uint64_t total = 0;         // every row offered
    bool keep_all = false;      // exporting: every row is kept
    bool collect = true;        // false: rows are only counted
    bool key_repaired = false;  // a kept row's key cells were not valid UTF-8
};

// Counts one more row of the list; true when the list keeps it (the first
// limit + 1 rows, or every row when keep_all), which the caller then pushes.
inline bool offer_bounded_row(BoundedRowList& list) {
    ++list.total;
    return list.collect && (list.keep_all || list.rows.size() <= list.limit);
}

// The current row of one side: a copy of what its source last offered.
struct CurrentRow {
    std::string bytes;
    uint64_t key_bytes = 0;
    KeyPrefix prefix;
    bool present = false;

    RunRow view() const { return RunRow{bytes, key_bytes, prefix}; }
};

// Moves the source past the current row's key group (the current row is the
// source's current row): the group's other rows are counted, and a group of two
// or more rows goes to the collector. The current row becomes the first row of
// the next group, or absent at the end.
Status advance_past_key_group(RunSource& source, CurrentRow& current, DuplicateCollector& collector);

// Joins the two sides. `compared` are the compared column names (n of them),
// rows_a and rows_b the rows read from each file.
Result<DiffRows> merge_sorted_sides(RunSource& source_a, RunSource& source_b, const EngineSettings& settings,
                                    const std::vector<std::string>& compared, uint64_t rows_a, uint64_t rows_b,
                                    DuplicateCollector& collector_a, DuplicateCollector& collector_b);

}  // namespace quorvex
