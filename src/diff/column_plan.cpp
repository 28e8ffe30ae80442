#include "diff/column_plan.h"

#include <algorithm>

namespace quorvex {

namespace {
bool contains(const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

std::string join(const std::vector<std::string>& names) {
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += names[i];
    }
    return out;
}
}  // namespace

Result<ColumnPlan> resolve_column_plan(const std::vector<std::string>& header_a,
                                       const std::vector<std::string>& header_b, const EngineSettings& settings) {
    std::vector<std::string> missing;
    for (const auto& k : settings.key)
        if (!contains(header_a, k) || !contains(header_b, k)) missing.push_back(k);
    if (!missing.empty()) return fail("key column(s) missing from one of the files: " + join(missing));

    for (const auto& name : settings.ignore)
        if (!contains(header_a, name) && !contains(header_b, name)) missing.push_back(name);
    if (!missing.empty()) return fail("ignore column(s) present in neither file: " + join(missing));

    std::vector<std::string> common;
    for (const auto& name : header_a)
        if (contains(header_b, name)) common.push_back(name);

    std::vector<std::string> base;
    if (!settings.compare) {
        base = common;
    } else {
        for (const auto& name : *settings.compare)
            if (!contains(common, name)) missing.push_back(name);
        if (!missing.empty()) return fail("compare column(s) not present in both files: " + join(missing));
        base = *settings.compare;
    }

    ColumnPlan plan;
    for (auto& name : base)
        if (!contains(settings.key, name) && !contains(settings.ignore, name)) plan.compared.push_back(name);
    for (const auto& name : header_a)
        if (!contains(header_b, name)) plan.only_in_a.push_back(name);
    for (const auto& name : header_b)
        if (!contains(header_a, name)) plan.only_in_b.push_back(name);
    return plan;
}

ContractBlock build_contract_block(const std::vector<std::string>& key, const ColumnPlan& plan, uint64_t a_cols,
                                   uint64_t b_cols) {
    return ContractBlock{key, plan.compared, plan.only_in_a, plan.only_in_b, a_cols, b_cols};
}

}  // namespace quorvex
