// The parallel key insert (being written).
#include "engine/parallel_insert.h"

namespace quorvex {

// Always one region, whatever the two counts.
uint64_t parallel_insert_region_count(uint64_t, uint64_t) { return 1; }
Result<ParallelInsertOutcome> insert_keys_parallel(KeyIndex&, const LoadedSide&, uint64_t, const CompareSettings&,
                                                   uint64_t, std::vector<uint32_t>&, std::vector<uint32_t>&) {
    // Leaves every argument untouched and declines, whatever the input.
    return ParallelInsertOutcome::Declined;
}

}  // namespace quorvex
