#include "diff/column_plan.h"

#include <string_view>
#include <unordered_set>

#include "input/column_limit.h"

namespace quorvex {

namespace {

// Membership by name in a list, in constant time: headers may be wide, and a
// plan resolved by scanning one list for every name of another grows with the
// square of the column count.
class NameSet {
public:
    explicit NameSet(const std::vector<std::string>& names) {
        set_.reserve(names.size());
        for (const auto& name : names) set_.insert(name);
    }
    bool contains(const std::string& name) const { return set_.contains(name); }

private:
    std::unordered_set<std::string_view> set_;
};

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
    const NameSet in_a(header_a), in_b(header_b);
    std::vector<std::string> missing;
    for (const auto& k : settings.key)
        if (!in_a.contains(k) || !in_b.contains(k)) missing.push_back(k);
    if (!missing.empty()) return fail("key column(s) missing from one of the files: " + join(missing));

    for (const auto& name : settings.ignore)
        if (!in_a.contains(name) && !in_b.contains(name)) missing.push_back(name);
    if (!missing.empty()) return fail("ignore column(s) present in neither file: " + join(missing));

    // The common columns are A's names that B has too, in A's order; a name is
    // common exactly when both headers hold it.
    std::vector<std::string> base;
    if (!settings.compare) {
        for (const auto& name : header_a)
            if (in_b.contains(name)) base.push_back(name);
    } else {
        for (const auto& name : *settings.compare)
            if (!in_a.contains(name) || !in_b.contains(name)) missing.push_back(name);
        if (!missing.empty()) return fail("compare column(s) not present in both files: " + join(missing));
        base = *settings.compare;
    }

    for (const auto* named : {&settings.rules.column_tolerances, &settings.rules.column_rel_tolerances}) {
        std::vector<std::string> unknown;
        for (const ColumnTolerance& t : *named) {
            if (in_a.contains(t.column) && in_b.contains(t.column)) continue;
            const char* where = !in_a.contains(t.column) && !in_b.contains(t.column) ? " (in neither file)"
                                : !in_a.contains(t.column)                           ? " (not in A)"
                                                                                     : " (not in B)";
            unknown.push_back(t.column + where);
        }
        if (!unknown.empty())
            return fail(std::string(named == &settings.rules.column_tolerances ? "--tolerance" : "--rel-tolerance") +
                        " names column(s) missing from a file: " + join(unknown));
    }

    const NameSet keys(settings.key), ignored(settings.ignore);
    ColumnPlan plan;
    for (auto& name : base)
        if (!keys.contains(name) && !ignored.contains(name)) plan.compared.push_back(std::move(name));
    for (const auto& name : header_a)
        if (!in_b.contains(name)) plan.only_in_a.push_back(name);
    for (const auto& name : header_b)
        if (!in_a.contains(name)) plan.only_in_b.push_back(name);
    // Every engine reads the key and compared columns of each row: the same limit
    // for all of them, met before anything is built per column.
    TRY(check_wanted_column_count(settings.key.size() + plan.compared.size()));
    return plan;
}

EngineSettings settings_for_plan(const EngineSettings& settings, const ColumnPlan& plan) {
    EngineSettings resolved = settings;
    resolve_number_rules(resolved.rules, plan.compared);
    return resolved;
}

ContractBlock build_contract_block(const std::vector<std::string>& key, const ColumnPlan& plan, uint64_t a_cols,
                                   uint64_t b_cols) {
    return ContractBlock{key, plan.compared, plan.only_in_a, plan.only_in_b, a_cols, b_cols};
}

}  // namespace quorvex
