// The sections of a run that writes the export CSVs: every changed pair, every
// added and every removed key, in key order, each with its whole row (the key,
// the compared and the side's not-compared cells). The rows' cells are rendered
// once the pairs that changed are known, by a second read of each column of the
// rows exported (one column at a time, only the row groups that hold one of
// them), straight into the rows; the column comparison renders no text for them.
#pragma once

#include <cstdint>
#include <vector>

#include "base/error.h"
#include "diff/engine_result.h"
#include "engine/pqdiff/result_assembly.h"

namespace quorvex {

// Fills diff's changed, changed_a, changed_b, added and removed sections from
// `changed_pairs` (every pair that differs in some column, in pair order) and the
// matched keys' full lists of added and removed rows. A changed row's changes
// cell names every column that changed in it; its texts are given for the rows
// the report keeps (the first max_rows in key order), the export reading the
// rows' texts from changed_a and changed_b.
Status build_export_sections(const ParquetAssemblyInput& in, const std::vector<uint64_t>& changed_pairs,
                             DiffRows& diff);

}  // namespace quorvex
