// The parallel insert of a key index: the slot table is cut into R regions by the
// high bits of each key's home slot, and each region is filled by one task that
// owns it alone. During the pass two rows share a key when their 64-bit hashes are
// equal; every such pair is checked on its key cells afterwards. The result is the
// index the serial insert builds (same ids, first rows, counts, duplicate counters,
// repeated rows and key texts); only slot positions differ, and probe_mask is the
// region mask so that lookups wrap inside regions. When that cannot be guaranteed
// (a region over 90% full, two different keys with one hash, fewer than two
// regions) it declines, leaving the slot table zeroed for the serial insert.
#pragma once

#include <cstdint>
#include <vector>

#include "base/error.h"
#include "diff/engine_settings.h"
#include "engine/turbo/key_index.h"
#include "input/loaded_side.h"

namespace quorvex {

enum class ParallelInsertOutcome { Done, Declined };

// R: the largest power of two <= threads leaving at least 64 slots a region (1: decline).
uint64_t parallel_insert_region_count(uint64_t slots, uint64_t threads);

// `index` as prepare_key_index left it (no rows inserted, table zeroed);
// `first_rows` holds n entries (any values) and `counts` n zeroes. On Done they are moved into the
// index; on Declined the table is zeroed again and the lists are left to the caller.
Result<ParallelInsertOutcome> insert_keys_parallel(KeyIndex& index, const LoadedSide& side, uint64_t k,
                                                   const EngineSettings& settings, uint64_t threads,
                                                   KeyIdList& first_rows, KeyIdList& counts);

}  // namespace quorvex
