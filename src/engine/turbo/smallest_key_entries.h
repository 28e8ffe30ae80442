// The cut of a row list to the rows of its smallest keys: what a section cut to
// --max-rows keeps when the run must show the rows every other engine shows
// (EngineSettings::cut_keeps_smallest_keys), not the first rows the join met.
//
// The selection is bounded: the list is read in a few chunks, one worker each;
// a chunk holds the keys of at most twice the rows kept, and whenever it holds
// that many it keeps the smallest half (nth_element), so the work is linear in
// the list and the memory in the rows kept. The chunks' survivors are cut again
// together. Rows whose keys compare equal keep their list order, so the rows kept
// are exactly the first ones of the list sorted stably in the key order.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"
#include "diff/engine_settings.h"
#include "engine/turbo/row_join.h"
#include "input/loaded_side.h"

namespace quorvex {

// Whether the run's cut sections keep the smallest keys: asked for, with report
// rows kept and no export (an export keeps every row anyway).
inline bool cuts_by_key_order(const EngineSettings& settings) {
    return settings.cut_keeps_smallest_keys && settings.keep_rows && !settings.exporting;
}

// The entries of `entries` whose keys (the first k cells of row entry.a of
// `side`, its rows at `offsets`) are the `keep` smallest in the key order, in
// their list order; the list as it is when it holds no more than `keep`.
// Errors: an input that changed while it was read, the out-of-memory error
// (label "the smallest keys of a cut section").
Result<std::vector<RowPair>> keep_smallest_key_entries(std::vector<RowPair> entries, uint64_t keep,
                                                       const LoadedSide& side, std::span<const uint64_t> offsets,
                                                       const EngineSettings& settings);

}  // namespace quorvex
