// Turning one side into a stream of its rows in key order.
//
// The file is read once: a CSV side through the CSV record reader, an NDJSON side
// through its mapping (ndjson_row_encoder.h). Each record gives one row of k + n
// cells and the side's not-compared cells: for each key name, then each compared
// name, then each not-compared name, the field under the first header column of
// that name (CSV: a missing column, a field past the end of a short record and an
// empty field are null; NDJSON: the member of that name, as the turbo engine
// reads it), normalised by the value rules on its bytes as read. Rows gather in
// a batch until its estimated size reaches the batch limit (batch_limit.h); a
// full batch is sorted by key and written as the next run file of the side's
// folder. At the end the side is offered as one source: from memory when nothing
// was spilled, else through a merge of its runs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "diff/engine_settings.h"
#include "engine/sortmerge/row_batch.h"
#include "engine/sortmerge/run_source.h"
#include "engine/sortmerge/scratch_folder.h"
#include "engine/sortmerge/sortmerge_side.h"
#include "input/read_notes.h"

namespace quorvex {

// One side while it is being read.
struct SpillRunSet {
    SideFolder side_folder;
    std::vector<uint64_t> runs;  // run file numbers, in the order written
    RowBatch batch;              // rows not yet written
    uint64_t width = 0;          // k + n + the side's not-compared columns
    uint64_t key_count = 0;      // k
    uint64_t batch_limit = 0;
    uint64_t batch_bytes = 0;  // the batch's estimated size
    uint64_t rows_read = 0;    // every data record read
    InputReadNotes notes;      // what reading the file met (read_notes.h)
};

// Reads the whole side into runs in the side folder `side_name` of the scratch
// folder. `header` is the side's columns (sortmerge_side.h), `keys` and `compared`
// the plan's key and compared columns by this side's names, `not_compared` the
// side's columns the report shows after them.
// Errors: those of the CSV record reader, of the NDJSON row encoder and of the
// run files, returned unchanged.
Result<SpillRunSet> spill_side_to_runs(const SpillDirGuard& scratch, std::string_view side_name,
                                       const SortmergeSide& side, const std::vector<std::string>& header,
                                       const std::vector<std::string>& keys, const std::vector<std::string>& compared,
                                       const std::vector<std::string>& not_compared, const EngineSettings& settings);

// Sorts the batch and writes it as the next run (an empty batch writes nothing).
Status write_sorted_run(SpillRunSet& set);

// The side's rows in key order: its batch from memory when no run was written,
// else its runs (the last batch written as one more) merged, at most `fan_in`
// at a time.
Result<std::unique_ptr<RunSource>> open_run_source(SpillRunSet set, uint64_t fan_in);

}  // namespace quorvex
