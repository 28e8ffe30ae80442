// What an engine is told about the run: the columns to use, the value rules, how
// many report rows to keep, the workers and memory it may use, and the switches
// the command line read from the environment for the engines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/value_rules.h"

namespace quorvex {

// A column of A compared with B's column of another name (--map a=b).
struct ColumnMapping {
    std::string a;
    std::string b;
    bool operator==(const ColumnMapping&) const = default;
};

// One shard of a comparison cut into `count` by the key (engine/partitioned/part_hash.h).
struct KeyShard {
    uint64_t index = 0;
    uint64_t count = 1;
    bool operator==(const KeyShard&) const = default;
};

struct EngineSettings {
    std::vector<std::string> key;
    std::optional<std::vector<std::string>> compare;  // absent: every column common to both files
    std::vector<std::string> ignore;
    // B's names for some of A's columns; every other setting names a column by A's name.
    std::vector<ColumnMapping> column_map;
    // The inputs as the user named them, for messages about their columns.
    std::string name_a = "A";
    std::string name_b = "B";
    ValueRules rules;
    uint64_t max_rows = 50000;          // report rows kept per section
    std::optional<char32_t> delimiter;  // absent: detect
    bool keep_rows = true;              // false under --summary: no report rows are collected
    bool exporting = false;             // the export CSVs are wanted: every row of every section is kept
    uint64_t threads = 1;               // workers for the run, at least 1
    uint64_t memory_budget = 0;         // bytes the turbo engine plans its join for
    // A memory cgroup limits the run: the page cache of the files it writes counts
    // against the limit, and the kernel may not write it back before the group
    // runs out, so scratch files are written back as they are written.
    bool memory_cgroup = false;
    // The turbo engine's cut sections keep the rows of the smallest keys (the key
    // order), as the other engines' do, not the first rows its join meets: set for
    // a part of a comparison split by key, whose cut sections are merged. It costs
    // a read of the key of every changed, added and removed row.
    bool cut_keeps_smallest_keys = false;
    // Only the rows whose key falls in this shard are compared (the partitioned engine).
    std::optional<KeyShard> shard;

    // The turbo engine takes the one-pass join whenever the other settings allow
    // it, and checks it against the two-pass join (QUORVEX_FUSED_JOIN).
    bool one_pass_join_forced = false;
    // The turbo engine's key index is filled in parallel whenever two or more
    // workers may, whatever the row count (QUORVEX_PARALLEL_INSERT).
    bool parallel_insert_forced = false;
    // The sort-merge engine's batch before it spills a run, estimated bytes
    // (QUORVEX_SORTMERGE_BATCH_BYTES); absent: the engine's default.
    std::optional<uint64_t> sortmerge_batch_bytes;
    // The fewest rows the Parquet column engine cuts a row group's stretch to
    // (QUORVEX_PARQUET_SLICE_ROWS); absent: the engine's default.
    std::optional<uint64_t> parquet_slice_rows;
    // The folder where the sort-merge engine makes its scratch folder (TMPDIR),
    // used as it is; absent: /tmp.
    std::optional<std::string> scratch_parent;
};

}  // namespace quorvex
