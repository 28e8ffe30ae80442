// The column plan (key, compared and one-sided columns) and the contract block.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "diff/engine_settings.h"

namespace quorvex {

// Columns are named by A's names; B's name of a key or compared column differs
// from A's where the settings map it (EngineSettings::column_map).
struct ColumnPlan {
    std::vector<std::string> compared;
    std::vector<std::string> only_in_a;
    std::vector<std::string> only_in_b;   // mapped columns are in neither list
    std::vector<std::string> compared_b;  // B's name of each compared column
    std::vector<std::string> key_b;       // B's name of each key column
    bool operator==(const ColumnPlan&) const = default;
};

struct ContractBlock {
    std::vector<std::string> key;
    std::vector<std::string> compared;
    std::vector<std::string> only_in_a;
    std::vector<std::string> only_in_b;
    uint64_t a_cols = 0;
    uint64_t b_cols = 0;
    bool operator==(const ContractBlock&) const = default;
};

// The plan from both headers. B's header is read through the mapping: a mapped
// column of B goes by A's name, so that it is common and in neither one-sided
// list; a mapping that names a column a file lacks, names a column twice, or
// leaves a column with two counterparts is refused.
Result<ColumnPlan> resolve_column_plan(const std::vector<std::string>& header_a,
                                       const std::vector<std::string>& header_b, const EngineSettings& settings);
// The settings an engine compares a plan's columns with: its value rules resolved
// once per compared column (ValueRules::by_column).
EngineSettings settings_for_plan(const EngineSettings& settings, const ColumnPlan& plan);
// The key and compared columns as one side's header names them, key columns first:
// A's names, or B's (`b_side`).
std::vector<std::string> side_column_names(const std::vector<std::string>& key, const ColumnPlan& plan, bool b_side);
// The name a mapped column is shown under: A's name with B's in brackets,
// "email (email_address)".
std::string shown_column_name(std::string_view a_name, std::string_view b_name);
// Turns A's names of mapped columns into B's names of them, in place.
void name_as_b(std::span<std::string> names, const std::vector<ColumnMapping>& column_map);
// Turns A's names of mapped columns into the names they are shown under, in place.
void show_mapped_names(std::span<std::string> names, const std::vector<ColumnMapping>& column_map);
ContractBlock build_contract_block(const std::vector<std::string>& key, const ColumnPlan& plan, uint64_t a_cols,
                                   uint64_t b_cols);

}  // namespace quorvex
