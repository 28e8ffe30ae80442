#include "diff/column_plan.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "base/nearest_name.h"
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

namespace {

// Shows a name that starts or ends with white space in quotes, so that the space shows.
std::string shown_name(const std::string& name) {
    if (!name.empty() && trim_name(name).size() == name.size()) return name;
    return "\"" + name + "\"";
}

// "b.csv has no column id; it has ID", "a.csv and b.csv have no column id", or,
// for a name that differs only by white space, "...; it has "id " (the names
// differ by white space)".
std::string describe_missing_column(const std::string& name, const std::vector<std::string>& header_a,
                                    const std::vector<std::string>& header_b, bool lacks_a, bool lacks_b,
                                    const EngineSettings& settings) {
    // A mapped column goes by A's name: B's name of it is missing where it is named.
    if (lacks_a)
        for (const auto& m : settings.column_map)
            if (m.b == name && m.a != name)
                return shown_name(name) + " is " + settings.name_b + "'s name of " + settings.name_a + "'s " +
                       shown_name(m.a) + " (--map " + m.a + "=" + m.b + "); name it " + shown_name(m.a);
    std::string message;
    if (lacks_a && lacks_b)
        message = settings.name_a + " and " + settings.name_b + " have no column " + shown_name(name);
    else
        message = (lacks_a ? settings.name_a : settings.name_b) + " has no column " + shown_name(name);
    std::vector<std::string> near;
    for (const auto* header : {&header_a, &header_b}) {
        if ((header == &header_a && !lacks_a) || (header == &header_b && !lacks_b)) continue;
        for (auto& candidate : nearest_names(name, *header))
            if (std::find(near.begin(), near.end(), candidate) == near.end()) near.push_back(std::move(candidate));
    }
    if (near.empty()) return message;
    message += lacks_a && lacks_b ? "; they have " : "; it has ";
    for (size_t i = 0; i < near.size(); ++i) {
        if (i > 0) message += i + 1 == near.size() ? " or " : ", ";
        message += shown_name(near[i]);
    }
    if (near.size() == 1 && names_differ_by_white_space(name, near[0])) message += " (the names differ by white space)";
    return message;
}

// Every wanted name that one of the files lacks, each said as describe_missing_column
// says it, after `option` ("--tolerance: ") when an option named them.
Status refuse_missing_columns(const std::vector<std::string>& wanted, const NameSet& in_a, const NameSet& in_b,
                              const std::vector<std::string>& header_a, const std::vector<std::string>& header_b,
                              const EngineSettings& settings, std::string_view option = {}) {
    std::string message;
    for (const auto& name : wanted) {
        const bool lacks_a = !in_a.contains(name), lacks_b = !in_b.contains(name);
        if (!lacks_a && !lacks_b) continue;
        if (!message.empty()) message += ". ";
        message += describe_missing_column(name, header_a, header_b, lacks_a, lacks_b, settings);
    }
    if (message.empty()) return {};
    return fail(option.empty() ? std::move(message) : std::string(option) + ": " + message);
}

// The other side's name of each name on one side of the mapping.
class MappedNames {
public:
    MappedNames(const std::vector<ColumnMapping>& column_map, bool from_b) {
        other_.reserve(column_map.size());
        for (const auto& m : column_map) other_.try_emplace(from_b ? m.b : m.a, from_b ? m.a : m.b);
    }
    // The other side's name, or `name` itself where it is not mapped.
    std::string other(std::string_view name) const {
        auto it = other_.find(name);
        return std::string(it == other_.end() ? name : it->second);
    }

private:
    std::unordered_map<std::string_view, std::string_view> other_;
};

// A mapping must name a column of each file, each column once, and leave no
// column of either file with two counterparts: with email=email_address, a B that
// has a column email of its own, or an A that has a column email_address, is refused
// unless that column is mapped too.
Status refuse_unfit_mappings(const std::vector<std::string>& header_a, const std::vector<std::string>& header_b,
                             const NameSet& in_a, const NameSet& in_b, const EngineSettings& settings) {
    const std::vector<ColumnMapping>& column_map = settings.column_map;
    std::unordered_map<std::string_view, const ColumnMapping*> by_a, by_b;
    for (const auto& m : column_map) {
        if (auto [first, added] = by_a.try_emplace(m.a, &m); !added)
            return fail("--map: " + settings.name_a + "'s column " + shown_name(m.a) + " is mapped twice (to " +
                        shown_name(first->second->b) + " and to " + shown_name(m.b) + "); map it once");
        if (auto [first, added] = by_b.try_emplace(m.b, &m); !added)
            return fail("--map: " + settings.name_b + "'s column " + shown_name(m.b) + " is mapped twice (from " +
                        shown_name(first->second->a) + " and from " + shown_name(m.a) + "); map it once");
    }
    std::string message;
    for (const auto& m : column_map) {
        for (const bool side_a : {true, false}) {
            const std::string& name = side_a ? m.a : m.b;
            if ((side_a ? in_a : in_b).contains(name)) continue;
            if (!message.empty()) message += ". ";
            message += describe_missing_column(name, header_a, header_b, side_a, !side_a, settings);
        }
    }
    if (!message.empty()) return fail("--map: " + message);
    for (const auto& m : column_map) {
        if (m.a == m.b) continue;
        const std::string pair = "--map " + m.a + "=" + m.b + ": ";
        if (in_b.contains(m.a) && !by_b.contains(m.a))
            return fail(pair + settings.name_b + " has a column " + shown_name(m.a) + " too, so " + settings.name_a +
                        "'s " + shown_name(m.a) + " would have two counterparts; map " + settings.name_b + "'s " +
                        shown_name(m.a) + " as well, or leave this mapping out");
        if (in_a.contains(m.b) && !by_a.contains(m.b))
            return fail(pair + settings.name_a + " has a column " + shown_name(m.b) + " too, so " + settings.name_b +
                        "'s " + shown_name(m.b) + " would have two counterparts; map " + settings.name_a + "'s " +
                        shown_name(m.b) + " as well, or leave this mapping out");
    }
    return {};
}

}  // namespace

Result<ColumnPlan> resolve_column_plan(const std::vector<std::string>& header_a,
                                       const std::vector<std::string>& header_b_as_named,
                                       const EngineSettings& settings) {
    const NameSet in_a(header_a);
    TRY(refuse_unfit_mappings(header_a, header_b_as_named, in_a, NameSet(header_b_as_named), settings));
    // Past this point B's header is read by A's names: a mapped column under the
    // name it has in A. The mapping's checks leave no name twice where it was once.
    const MappedNames a_name_of(settings.column_map, true);
    std::vector<std::string> header_b;
    header_b.reserve(header_b_as_named.size());
    for (const auto& name : header_b_as_named) header_b.push_back(a_name_of.other(name));
    const NameSet in_b(header_b);
    TRY(refuse_missing_columns(settings.key, in_a, in_b, header_a, header_b, settings));

    std::vector<std::string> missing;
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
        TRY(refuse_missing_columns(*settings.compare, in_a, in_b, header_a, header_b, settings));
        base = *settings.compare;
    }

    for (const auto* named : {&settings.rules.column_tolerances, &settings.rules.column_rel_tolerances}) {
        std::vector<std::string> columns;
        for (const ColumnTolerance& t : *named) columns.push_back(t.column);
        TRY(refuse_missing_columns(columns, in_a, in_b, header_a, header_b, settings,
                                   named == &settings.rules.column_tolerances ? "--tolerance" : "--rel-tolerance"));
    }

    const NameSet keys(settings.key), ignored(settings.ignore);
    ColumnPlan plan;
    std::vector<std::string> left_out;  // common non-key columns that --ignore skips
    for (auto& name : base) {
        if (keys.contains(name)) continue;
        if (ignored.contains(name))
            left_out.push_back(std::move(name));
        else
            plan.compared.push_back(std::move(name));
    }
    // Options that leave nothing to compare would report every matched row unchanged.
    if (plan.compared.empty() && settings.compare)
        return fail("--compare leaves nothing to compare: " +
                    (settings.compare->empty()
                         ? std::string("it names no column")
                         : "it names only key or ignored columns (" + join(*settings.compare) + ")"));
    if (plan.compared.empty() && !left_out.empty())
        return fail("--ignore leaves nothing to compare: it skips every column the files share besides the key (" +
                    join(left_out) + ")");
    for (const auto& name : header_a)
        if (!in_b.contains(name)) plan.only_in_a.push_back(name);
    for (const auto& name : header_b)
        if (!in_a.contains(name)) plan.only_in_b.push_back(name);
    const MappedNames b_name_of(settings.column_map, false);
    for (const auto& name : plan.compared) plan.compared_b.push_back(b_name_of.other(name));
    for (const auto& name : settings.key) plan.key_b.push_back(b_name_of.other(name));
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

std::vector<std::string> side_column_names(const std::vector<std::string>& key, const ColumnPlan& plan, bool b_side) {
    std::vector<std::string> names = b_side ? plan.key_b : key;
    const std::vector<std::string>& compared = b_side ? plan.compared_b : plan.compared;
    names.insert(names.end(), compared.begin(), compared.end());
    return names;
}

std::string shown_column_name(std::string_view a_name, std::string_view b_name) {
    std::string shown(a_name);
    if (a_name == b_name) return shown;
    shown += " (";
    shown += b_name;
    shown += ')';
    return shown;
}

void name_as_b(std::span<std::string> names, const std::vector<ColumnMapping>& column_map) {
    if (column_map.empty()) return;
    const MappedNames b_name_of(column_map, false);
    for (auto& name : names) name = b_name_of.other(name);
}

void show_mapped_names(std::span<std::string> names, const std::vector<ColumnMapping>& column_map) {
    if (column_map.empty()) return;
    const MappedNames b_name_of(column_map, false);
    for (auto& name : names) name = shown_column_name(name, b_name_of.other(name));
}

ContractBlock build_contract_block(const std::vector<std::string>& key, const ColumnPlan& plan, uint64_t a_cols,
                                   uint64_t b_cols) {
    return ContractBlock{key, plan.compared, plan.only_in_a, plan.only_in_b, a_cols, b_cols};
}

}  // namespace quorvex
