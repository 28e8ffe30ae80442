// One shard of a comparison: compare A B --key ... --shard I/N --partial PATH
// compares only the rows whose key falls in shard I of N (engine/partitioned/
// part_hash.h: shard_of_hash) and writes the partial file (diff/partial_file.h)
// that `quorvex merge` adds up with the other shards' files.
#pragma once

#include <optional>

#include "base/error.h"
#include "cli/compare_settings.h"
#include "cli/option_parser.h"

namespace quorvex {

// The largest shard count --shard takes.
inline constexpr uint64_t kMaxShards = 65536;

// --shard I/N and --partial, checked together and against the outputs a partial
// run does not write; none when neither is given.
Result<std::optional<KeyShard>> read_shard_options(const ParsedArgs& args);

// Runs the comparison of one shard (settings.shard set) and writes its partial
// file; prints the counts line of the shard. Returns the exit status.
Result<int> run_shard_compare(const ParsedArgs& args, CompareSettings& settings);

}  // namespace quorvex
