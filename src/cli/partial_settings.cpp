/*
 * Converts a CompareSettings to a list of named settings with text values and back again, for the
 * partial file a shard writes. describe_partial_settings emits the settings in a fixed order, with
 * flags as "yes"/"no", doubles at 17 significant digits, and the optional settings only when they
 * hold a value. read_partial_settings starts from the defaults and overwrites each setting it
 * recognises. An unknown name, a wrong value count or text that will not parse fails with one
 * shared error naming the file. setting_shapes_result picks out the settings that must match
 * across shards.
 */
#include "cli/partial_settings.h"

#include <cstdio>

#include "base/numbers.h"

namespace quorvex {

namespace {

// Exact: the shortest text strtod reads back as the same double.
std::string exact_number(double value) {
    // 64 bytes is far more than the longest "%.17g" text needs: a sign, 17 digits, a point and an
    // exponent such as "e+308" come to about 24 characters.
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// A flag is a one-element list, because the reader's `flag` accepts exactly one value.
std::vector<std::string> yes_no(bool on) { return {on ? "yes" : "no"}; }

// Each entry becomes "column=value", for example {"price", 0.01} becomes
// "price=0.010000000000000000". The reader splits at the last '=', and the number text has no '=',
// so a column name that contains '=' survives the round trip.
std::vector<std::string> tolerance_entries(const std::vector<ColumnTolerance>& list) {
    std::vector<std::string> out;
    for (const ColumnTolerance& t : list) out.push_back(t.column + "=" + exact_number(t.value));
    return out;
}

}  // namespace

std::vector<PartialSetting> describe_partial_settings(const CompareSettings& s) {
    std::vector<PartialSetting> out;
    // Entries are appended in call order, so the calls below fix the order of the description.
    auto add = [&](std::string name, std::vector<std::string> values) {
        out.push_back(PartialSetting{std::move(name), std::move(values)});
    };
    // Writes nothing when the optional is empty, so on reading the setting keeps its default.
    // `text` turns the held value into its one string.
    auto add_optional = [&](std::string name, const auto& value, auto text) {
        if (value) add(std::move(name), {text(*value)});
    };
    add("key", s.key);
    // compare is written whenever it is set, even to an empty list; when it is unset, nothing is
    // written.
    if (s.compare) add("compare", *s.compare);
    add("ignore", s.ignore);
    std::vector<std::string> map;
    // Each mapping is written as "a=b"; the reader splits it at the first '='.
    for (const ColumnMapping& m : s.column_map) map.push_back(m.a + "=" + m.b);
    add("map", std::move(map));
    add("trim", yes_no(s.trim));
    add("ignore-case", yes_no(s.ignore_case));
    add("empty-is-null", yes_no(s.empty_is_null));
    add("numeric", yes_no(s.numeric));
    // Both tolerances are always written, zero included, because they are plain doubles rather
    // than optionals.
    add("tolerance", {exact_number(s.tolerance)});
    add("rel-tolerance", {exact_number(s.rel_tolerance)});
    add("column-tolerance", tolerance_entries(s.column_tolerances));
    add("column-rel-tolerance", tolerance_entries(s.column_rel_tolerances));
    add("max-rows", {std::to_string(s.max_rows)});
    // The delimiter is written as its code point in decimal, so a tab becomes "9"; the reader
    // rejects values above 0x10FFFF.
    add_optional("delimiter", s.delimiter, [](char32_t d) { return std::to_string(static_cast<uint32_t>(d)); });
    add("encoding", {s.encoding});
    add_optional("profile", s.profile, [](const std::string& p) { return p; });
    // "summary" is the inverse of keep_rows: it is "yes" when rows are not kept.
    add("summary", yes_no(!s.keep_rows));
    add_optional("threads", s.threads, [](uint64_t t) { return std::to_string(t); });
    add_optional("memory", s.memory, [](uint64_t m) { return std::to_string(m); });
    add("engine", {s.engine});
    return out;
}

// False only for threads, memory and engine; every other name, unknown ones included, counts as
// shaping the result.
bool setting_shapes_result(const std::string& name) {
    return name != "threads" && name != "memory" && name != "engine";
}

Result<CompareSettings> read_partial_settings(const std::vector<PartialSetting>& described, const std::string& path) {
    CompareSettings s = make_default_compare_settings();
    // Every failure below returns this same message, so the caller learns which file is damaged
    // but not which setting.
    const RunError damaged{"cannot read the partial file " + path + ": its settings are damaged; run its shard again"};
    auto one = [&](const PartialSetting& p) -> Result<std::string> {
        // Scalar settings need exactly one value; zero or two values count as damage.
        if (p.values.size() != 1) return std::unexpected(damaged);
        return p.values[0];
    };
    auto count = [&](const PartialSetting& p) -> Result<uint64_t> {
        auto n = parse_u64_decimal(TRY(one(p)));
        if (!n) return std::unexpected(damaged);
        return *n;
    };
    auto number = [&](const PartialSetting& p) -> Result<double> {
        auto d = parse_f64_decimal(TRY(one(p)));
        if (!d) return std::unexpected(damaged);
        return *d;
    };
    auto flag = [&](const PartialSetting& p) -> Result<bool> {
        const std::string v = TRY(one(p));
        if (v != "yes" && v != "no") return std::unexpected(damaged);
        return v == "yes";
    };
    auto tolerances = [&](const PartialSetting& p) -> Result<std::vector<ColumnTolerance>> {
        std::vector<ColumnTolerance> out;
        for (const std::string& entry : p.values) {
            // The split uses the last '=', which matches how tolerance_entries joins a column name
            // to a number that has no '='.
            const size_t equals = entry.rfind('=');
            if (equals == std::string::npos) return std::unexpected(damaged);
            auto d = parse_f64_decimal(entry.substr(equals + 1));
            if (!d) return std::unexpected(damaged);
            out.push_back(ColumnTolerance{entry.substr(0, equals), *d});
        }
        return out;
    };
    // A scalar setting that appears twice keeps its last value, while a repeated "map" adds its
    // entries to column_map rather than replacing them.
    for (const PartialSetting& p : described) {
        if (p.name == "key") {
            s.key = p.values;
        } else if (p.name == "compare") {
            s.compare = p.values;
        } else if (p.name == "ignore") {
            s.ignore = p.values;
        } else if (p.name == "map") {
            for (const std::string& entry : p.values) {
                const size_t equals = entry.find('=');
                if (equals == std::string::npos) return std::unexpected(damaged);
                s.column_map.push_back(ColumnMapping{entry.substr(0, equals), entry.substr(equals + 1)});
            }
        } else if (p.name == "trim") {
            s.trim = TRY(flag(p));
        } else if (p.name == "ignore-case") {
            s.ignore_case = TRY(flag(p));
        } else if (p.name == "empty-is-null") {
            s.empty_is_null = TRY(flag(p));
        } else if (p.name == "numeric") {
            s.numeric = TRY(flag(p));
        } else if (p.name == "tolerance") {
            s.tolerance = TRY(number(p));
        } else if (p.name == "rel-tolerance") {
            s.rel_tolerance = TRY(number(p));
        } else if (p.name == "column-tolerance") {
            s.column_tolerances = TRY(tolerances(p));
        } else if (p.name == "column-rel-tolerance") {
            s.column_rel_tolerances = TRY(tolerances(p));
        } else if (p.name == "max-rows") {
            s.max_rows = TRY(count(p));
        } else if (p.name == "delimiter") {
            const uint64_t d = TRY(count(p));
            // 0x10FFFF is the highest Unicode code point, so the char32_t cast below always holds
            // a valid scalar range.
            if (d > 0x10FFFF) return std::unexpected(damaged);
            s.delimiter = static_cast<char32_t>(d);
        } else if (p.name == "encoding") {
            s.encoding = TRY(one(p));
        } else if (p.name == "profile") {
            s.profile = TRY(one(p));
        } else if (p.name == "summary") {
            // The inverse of describe's "summary": "yes" restores keep_rows = false.
            s.keep_rows = !TRY(flag(p));
        } else if (p.name == "threads") {
            s.threads = TRY(count(p));
        } else if (p.name == "memory") {
            s.memory = TRY(count(p));
        } else if (p.name == "engine") {
            s.engine = TRY(one(p));
        } else {
            // Unknown names are rejected rather than skipped, so a description written with
            // settings this reader lacks is refused.
            return std::unexpected(damaged);
        }
    }
    // These checks run after every entry has been read, so entry order does not matter. A key list
    // that ends up empty, or max_rows of 0, marks the file as damaged.
    if (s.key.empty() || s.max_rows == 0) return std::unexpected(damaged);
    return s;
}

}  // namespace quorvex
