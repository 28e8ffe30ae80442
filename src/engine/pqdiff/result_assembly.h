// The Parquet column engine's last phase: the per-column results, the matched
// pairs and both key indexes become the engine's DiffRows and its two
// duplicate-key sections. Only the first max_rows + 1 changed pairs, unmatched
// keys and duplicated keys are turned into texts; the counts come from bit
// counts and totals.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "diff/engine_result.h"
#include "diff/engine_settings.h"
#include "engine/pqdiff/column_comparison.h"
#include "engine/pqdiff/match_sweep.h"
#include "engine/pqdiff/parquet_key_index.h"

namespace quorvex {

// The key cells of chosen rows (sorted, each once) of side A (false) or B (true),
// as key_bytes_of_row gives them.
using KeyCellsFetch = std::function<Result<std::vector<TextRow>>(bool side_b, const std::vector<uint32_t>& rows)>;

struct ParquetAssemblyInput {
    const EngineSettings* settings = nullptr;
    const std::vector<std::string>* compared = nullptr;
    const ParquetKeySide* side_a = nullptr;
    const ParquetKeySide* side_b = nullptr;
    const ParquetKeyIndex* index_a = nullptr;
    const ParquetKeyIndex* index_b = nullptr;
    const MatchedKeys* matched = nullptr;
    std::vector<ColumnCompareResult> columns;  // in compared order
    KeyCellsFetch key_cells;                   // none: from the key sides
    // The whole rows of chosen rows (sorted, each once) of a side: the key, the
    // compared and the side's not-compared cells, as stored (not yet repaired).
    // Required when rows are kept.
    KeyCellsFetch whole_rows;
    NotComparedList not_compared;
};

struct ParquetAssembly {
    DiffRows diff;
    RowTable dup_a;
    RowTable dup_b;
};

Result<ParquetAssembly> assemble_parquet_diff(ParquetAssemblyInput input);

// The whole rows of `rows` of side A (false) or B (true), as stored (not yet
// repaired); `rows` is made sorted and unique first, the rows in its order.
Result<std::vector<TextRow>> read_whole_rows(const ParquetAssemblyInput& in, bool side_b, std::vector<uint32_t>& rows);

// A report row of text cells, the texts moved in.
ReportRow text_cells(TextRow texts);

// The key cells of one row as the keys compare by them: each key column's value,
// normalised, bytes that are not UTF-8 kept (the report shows them repaired).
TextRow key_bytes_of_row(const ParquetKeySide& side, uint64_t row, const ValueRules& rules);

}  // namespace quorvex
