// Which compared cells of a changed pair differ, worked out again for its report
// row. The join keeps only the row numbers of a changed pair; these differs go
// back to the two rows and build the key cells and one ChangedCell per differing
// compared column, deciding "differs" exactly as the join did.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "diff/engine_settings.h"
#include "diff/report_rows.h"
#include "engine/turbo/row_join.h"
#include "input/loaded_side.h"

namespace quorvex {

// A changed pair before it becomes a report row: A's key texts and the differing cells.
struct ChangedRowParts {
    TextRow key;
    std::vector<ChangedCell> cells;  // in compared-column order
};

// Where a pair's rows are read from.
struct PairSource {
    const LoadedSide* side_a = nullptr;
    std::span<const uint64_t> offsets_a;
    const LoadedSide* side_b = nullptr;
    std::span<const uint64_t> offsets_b;
    uint64_t key_count = 0;
    uint64_t compared_count = 0;
    const EngineSettings* settings = nullptr;
    const CapturedRows* captured = nullptr;  // the one-pass join's copies, tried first
};

// From the two rows' field handles (the run without export).
Result<ChangedRowParts> diff_changed_row(const PairSource& source, RowPair pair);

// From the rows of texts that the export path built: the i-th rows of `a_rows`
// and `b_rows` belong to the same pair, `pairs[i]` (in the same order) names it.
// Texts that read alike can still hide a byte difference that the join saw (two
// different invalid UTF-8 sequences both show as U+FFFD); such a cell is settled
// from the rows themselves, so the row shows every cell the join counted.
struct TextPairRows {
    const std::vector<TextRow>* a_rows = nullptr;
    const std::vector<TextRow>* b_rows = nullptr;
    const std::vector<RowPair>* pairs = nullptr;
    PairSource source;
};
Result<ReportRow> diff_changed_text_row(const TextPairRows& rows, uint64_t i);

// The report row of a changed pair: its key texts as text cells, then one changes
// cell ("a changed row's key" for the cell list).
Result<ReportRow> build_changed_report_row(ChangedRowParts parts);

}  // namespace quorvex
