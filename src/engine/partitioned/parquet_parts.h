// The split of one Parquet input into part files by the part hash of each row's
// key (part_hash.h), like a text input's split (partition_pass.h), its rows
// written as NDJSON so that the turbo engine reads each part as it would read
// the Parquet file's rows.
//
// The file is decoded a batch of whole row groups at a time (about
// `round_bytes` of rendered cells; one group at least), each batch by every
// worker (input/parquet/side_rows.h), so that the whole file's text is never held
// at once. Each row becomes one line: an object whose members are the written
// columns in their order, each cell its rendered text as a JSON string, a null
// cell `null`. A cell's identity is its rendered text, so the part reads back the
// very cells the in-memory run compares. The rows of a part stay in file order.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/error.h"
#include "engine/partitioned/partition_pass.h"
#include "input/open_input.h"

namespace quorvex {

// Splits the Parquet input into request.parts NDJSON files in `folder`, each row
// with the `columns` named (request.key among them; a name written once).
Result<SplitSide> split_parquet_side(const ParquetInput& input, std::span<const std::string> columns,
                                     const SplitRequest& request, SideFolder& folder);

}  // namespace quorvex
