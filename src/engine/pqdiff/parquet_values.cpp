#include "engine/pqdiff/parquet_values.h"

#include <cmath>

#include "base/unicode.h"

namespace quorvex {

namespace {

std::string lossy_text(std::string_view bytes) {
    return is_valid_utf8(bytes) ? std::string(bytes) : repair_utf8(bytes);
}

}  // namespace

std::optional<std::string> normalize_parquet_value(std::optional<std::string_view> value, const ValueRules& rules) {
    if (!value || value->empty()) return std::nullopt;
    return normalize_owned_cell(lossy_text(*value), rules);
}

bool is_null_after_normalizing(std::optional<std::string_view> value, const ValueRules& rules) {
    return !normalize_parquet_value(value, rules).has_value();
}

bool is_null_like(std::optional<std::string_view> value, const ValueRules& rules) {
    if (!value || value->empty()) return true;
    return normalising_mode(rules) && is_null_after_normalizing(value, rules);
}

bool compare_normalized_values(std::optional<std::string_view> a, std::optional<std::string_view> b,
                               const ValueRules& rules) {
    return normalize_parquet_value(a, rules) == normalize_parquet_value(b, rules);
}

bool parquet_cells_differ(std::optional<std::string_view> a, std::optional<std::string_view> b,
                          const ValueRules& rules) {
    if (!normalising_mode(rules)) {
        const bool a_null = !a || a->empty(), b_null = !b || b->empty();
        if (a_null || b_null) return a_null != b_null;
        return *a != *b;
    }
    auto na = normalize_parquet_value(a, rules);
    auto nb = normalize_parquet_value(b, rules);
    if (!na || !nb) return na.has_value() != nb.has_value();
    if (rules.tolerance > 0) {
        NumericCell x = is_numeric_cell(lossy_text(*a)), y = is_numeric_cell(lossy_text(*b));
        if (x.numeric && y.numeric) return !(std::fabs(x.value - y.value) <= rules.tolerance);
    }
    return *na != *nb;
}

}  // namespace quorvex
