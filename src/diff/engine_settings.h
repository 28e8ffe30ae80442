// What an engine is told about the run: the columns to use, the value rules, how
// many report rows to keep, and the workers and memory it may use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/value_rules.h"

namespace quorvex {

struct EngineSettings {
    std::vector<std::string> key;
    std::optional<std::vector<std::string>> compare;  // absent: every column common to both files
    std::vector<std::string> ignore;
    ValueRules rules;
    uint64_t max_rows = 50000;          // report rows kept per section
    std::optional<char32_t> delimiter;  // absent: detect
    bool keep_rows = true;              // false under --summary: no report rows are collected
    bool exporting = false;             // the export CSVs are wanted: every row of every section is kept
    uint64_t threads = 1;               // workers for the run, at least 1
    uint64_t memory_budget = 0;         // bytes the turbo engine plans its join for
};

}  // namespace quorvex
