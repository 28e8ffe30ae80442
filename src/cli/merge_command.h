// The merge command: quorvex merge PARTIAL... adds up the partial files of the
// shards of one comparison (compare --shard I/N --partial) and writes what that
// comparison, run whole, writes: the report, the JSON summary, the export CSVs,
// the counts line and the exit status.
#pragma once

#include <span>
#include <string>

#include "base/error.h"

namespace quorvex {

Result<int> run_merge_command(std::span<const std::string> arguments);

}  // namespace quorvex
