// What every engine hands in (DiffRows) and gets back (EngineResult): counts,
// column statistics, the five report sections, and the rows the export CSVs need.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "diff/column_plan.h"
#include "diff/engine_settings.h"
#include "diff/not_compared.h"
#include "diff/number_tally.h"
#include "diff/report_rows.h"
#include "input/read_notes.h"

namespace quorvex {

struct DiffCounts {
    uint64_t a_rows = 0;
    uint64_t b_rows = 0;
    uint64_t a_keys = 0;
    uint64_t b_keys = 0;
    uint64_t matched = 0;
    uint64_t unchanged = 0;
    uint64_t changed = 0;
    uint64_t added = 0;
    uint64_t removed = 0;
    uint64_t a_dup_keys = 0;
    uint64_t a_dup_rows = 0;
    uint64_t b_dup_keys = 0;
    uint64_t b_dup_rows = 0;
    bool operator==(const DiffCounts&) const = default;
};

struct ColumnStats {
    std::string name;
    uint64_t changed = 0;
    uint64_t blanked = 0;  // a value in A, null in B
    uint64_t filled = 0;   // null in A, a value in B
    NumberTally numbers;
    bool operator==(const ColumnStats&) const = default;
};

// An engine's raw diff. When exporting, every section holds all of its rows;
// otherwise at least max_rows + 1 rows of a section when more exist. changed_a /
// changed_b hold A's and B's row of the changed rows in the same order: of every
// one when exporting, else of at least the first max_rows. Added rows end with
// B's not-compared cells, removed rows and changed_a with A's, changed_b with
// B's (side_not_compared_names).
struct DiffRows {
    std::vector<ColumnStats> columns;
    std::vector<ReportRow> changed;
    std::vector<ReportRow> added;
    std::vector<ReportRow> removed;
    std::vector<TextRow> changed_a;
    std::vector<TextRow> changed_b;
    NotComparedList not_compared;
    DiffCounts counts;
    InputReadNotes notes_a;  // what reading each input met (empty for Parquet)
    InputReadNotes notes_b;
};

// The compared columns that changed in each changed row, as the engine found
// them: row r's are columns[starts[r]] up to columns[starts[r + 1]].
struct ChangedColumnLists {
    std::vector<uint64_t> starts{0};
    std::vector<uint32_t> columns;  // indexes in the compared-column list
    std::span<const uint32_t> of(size_t r) const {
        return std::span<const uint32_t>(columns).subspan(starts[r], starts[r + 1] - starts[r]);
    }
};

// What the export CSVs hold beyond the sections: the added and removed rows past
// the first max_rows (the sections keep those), and both rows of every changed key
// with the columns that changed in it.
struct ExportRows {
    std::vector<ReportRow> more_added;
    std::vector<ReportRow> more_removed;
    std::vector<TextRow> changed_a;
    std::vector<TextRow> changed_b;
    ChangedColumnLists changed_columns;
};

struct EngineResult {
    ContractBlock contract;
    std::vector<NotComparedColumn> not_compared;
    uint64_t not_compared_left_out = 0;  // not-compared columns rows leave out (NotComparedList::left_out)
    std::vector<ColumnStats> columns;
    RowTable changed;  // columns: the key names; extra: every not-compared name
    RowTable added;    // columns: the key names, then the compared names; extra: B's not-compared names
    RowTable removed;
    RowTable dup_a;
    RowTable dup_b;
    DiffCounts counts;
    InputReadNotes notes_a;
    InputReadNotes notes_b;
    std::optional<ExportRows> exports;  // present when the settings ask for the export
};

// Builds the sections from an engine's diff and cuts the changed, added and
// removed sections to max_rows rows; each kept changed row gains its whole-row
// cell; when exporting, the rows past the cut and the changed rows' texts move
// into `exports`.
Result<EngineResult> assemble_engine_result(ContractBlock contract, DiffRows diff, RowTable dup_a, RowTable dup_b,
                                            const EngineSettings& settings, const std::vector<std::string>& compared);

}  // namespace quorvex
