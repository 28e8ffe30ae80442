// The column plan (key, compared and one-sided columns) and the contract block.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "diff/engine_settings.h"

namespace quorvex {

struct ColumnPlan {
    std::vector<std::string> compared;
    std::vector<std::string> only_in_a;
    std::vector<std::string> only_in_b;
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

Result<ColumnPlan> resolve_column_plan(const std::vector<std::string>& header_a,
                                       const std::vector<std::string>& header_b, const EngineSettings& settings);
// The settings an engine compares a plan's columns with: its value rules resolved
// once per compared column (ValueRules::by_column).
EngineSettings settings_for_plan(const EngineSettings& settings, const ColumnPlan& plan);
ContractBlock build_contract_block(const std::vector<std::string>& key, const ColumnPlan& plan, uint64_t a_cols,
                                   uint64_t b_cols);

}  // namespace quorvex
