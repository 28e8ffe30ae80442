// The native engine's diff: two row stores walked against each other.
//
// A's distinct keys are walked in first-seen order and looked up in B: a key B
// lacks is removed, a key B holds is matched and its compared cells are compared
// under the value rules' equality (both null, equal as numbers under their column's rule,
// or equal bytes). Then B's keys that A lacks are added. The changed, added and
// removed rows come out sorted in the key order of their key texts (rows with
// equal keys keep their walk order). Without report rows (keep_rows false) only
// the counts and column statistics are made; otherwise every row when exporting,
// else the first max_rows + 1 of each section, which is all the sections show.
#pragma once

#include "base/error.h"
#include "diff/engine_result.h"
#include "diff/engine_settings.h"
#include "engine/native/row_store.h"

namespace quorvex {

// Marks B's matched keys in B's store.
Result<DiffRows> diff_row_stores(const RowStore& a, RowStore& b, const EngineSettings& settings);

}  // namespace quorvex
