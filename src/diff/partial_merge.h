// The merge of partial results: a comparison whose keys were split into parts
// (each key in exactly one part, each part compared on its own by any engine, in
// this process or another) becomes the one EngineResult a single run over all the
// rows gives.
//
// Each part's result must be built as a single run builds it (assemble_engine_result
// and build_duplicate_section): its sections in the key order (diff/key_order.h),
// the duplicate sections by count then key, each cut to max_rows, and, when
// exporting, the rows past the cut and both rows of every changed key in
// `exports`, all in key order. The merge then adds the counts and the column
// statistics, and merges every section and every export list in the key order:
// since a key lives in one part only, rows with the same key keep their part's
// order. The cut sections hold the first max_rows rows of the merge, truncated
// when any part was cut or more rows than max_rows were merged. The export lists
// hold every row, as a single run's export does.
//
// Two keys of different parts whose texts show alike only because their bytes
// were repaired (U+FFFD) are ordered by part, not by their bytes: the results do
// not carry the bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "base/error.h"
#include "diff/engine_result.h"

namespace quorvex {

// The key order of two report rows over their first k cells (text cells, else an
// internal failure): negative, zero or positive.
int compare_report_keys(const ReportRow& a, const ReportRow& b, uint64_t k);

// Merges the parts' results (at least one; their contract blocks and column names
// alike, and all or none of them with exports, else an internal failure); cuts
// the sections to max_rows. Read notes are added in part order (meaningful when
// the parts are consecutive pieces of the inputs; a caller that split the rows
// otherwise sets its own). Errors: the out-of-memory error.
Result<EngineResult> merge_partial_results(std::vector<EngineResult> parts, uint64_t max_rows);

}  // namespace quorvex
