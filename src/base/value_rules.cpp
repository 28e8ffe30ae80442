#include "base/value_rules.h"

#include <cmath>

#include "base/numbers.h"
#include "base/unicode.h"

namespace quorvex {

Cell normalize_owned_cell(Cell cell, const ValueRules& rules) {
    if (!cell) return cell;
    if (!is_valid_utf8(*cell)) return normalize_cell_bytes(*cell, rules);
    if (rules.trim) {
        std::string_view stripped = strip_white_space(*cell);
        if (stripped.size() != cell->size()) *cell = std::string(stripped);
    }
    if (rules.ignore_case) *cell = to_lower(*cell);
    if (rules.empty_is_null && cell->empty()) return std::nullopt;
    return cell;
}

Cell normalize_cell_bytes(std::string_view bytes, const ValueRules& rules) {
    if (rules.trim) bytes = strip_white_space(bytes);
    Cell cell = rules.ignore_case ? to_lower_keeping_invalid(bytes) : std::string(bytes);
    if (rules.empty_is_null && cell->empty()) return std::nullopt;
    return cell;
}

NumericCell is_numeric_cell(std::optional<std::string_view> cell) {
    if (!cell) return {};
    std::string_view text = strip_white_space(*cell);
    if (text.empty()) return {};
    std::string_view body = text;
    if (body[0] == '+' || body[0] == '-') {
        body.remove_prefix(1);
        if (body.empty()) return {};
    }
    if (!((body[0] >= '0' && body[0] <= '9') || body[0] == '.')) return {};
    for (char c : body)
        if (!((c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-' || c == 'e' || c == 'E')) return {};
    auto value = parse_f64_decimal(text);
    if (!value || !std::isfinite(*value)) return {};
    return {true, *value};
}

bool compared_cells_equal(std::optional<std::string_view> a, std::optional<std::string_view> b, double tolerance) {
    if (!a && !b) return true;
    if (tolerance > 0) {
        NumericCell na = is_numeric_cell(a), nb = is_numeric_cell(b);
        if (na.numeric && nb.numeric) return std::fabs(na.value - nb.value) <= tolerance;
    }
    return a && b && *a == *b;
}

}  // namespace quorvex
