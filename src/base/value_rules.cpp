/*
 * Decides when two cells count as the same value. Cells are normalised first (trim, then
 * lower-case), with invalid UTF-8 sent down a path that keeps its bytes, and a value left empty
 * becomes null. resolve_number_rules turns the run-wide and per-column tolerances into one
 * NumberRule per compared column. compared_cells_equal then matches equal text or two nulls, and
 * otherwise, under a by-value rule, two finite decimals within tolerance.
 */
#include "base/value_rules.h"

#include <algorithm>
#include <cmath>

#include "base/numbers.h"
#include "base/unicode.h"

namespace quorvex {

Cell normalize_owned_cell(Cell cell, const ValueRules& rules) {
    if (!cell) return cell;
    // Trimming and lower-casing below need valid UTF-8, so other bytes take the byte-keeping path.
    if (!is_valid_utf8(*cell)) return normalize_cell_bytes(*cell, rules);
    if (rules.trim) {
        std::string_view stripped = strip_white_space(*cell);
        if (stripped.size() != cell->size()) *cell = std::string(stripped);
    }
    if (rules.ignore_case) *cell = to_lower(*cell);
    // Checked after trimming, so "  " becomes null just as an empty field does.
    if (cell->empty()) return std::nullopt;
    return cell;
}

Cell normalize_cell_bytes(std::string_view bytes, const ValueRules& rules) {
    if (rules.trim) bytes = strip_white_space(bytes);
    // An empty field reads as null, and so does a value that trims to nothing.
    if (bytes.empty()) return std::nullopt;
    return rules.ignore_case ? to_lower_keeping_invalid(bytes) : std::string(bytes);
}

namespace {

bool any_above_zero(const std::vector<ColumnTolerance>& tolerances) {
    return std::any_of(tolerances.begin(), tolerances.end(), [](const ColumnTolerance& t) { return t.value > 0; });
}

std::optional<double> named_tolerance(const std::vector<ColumnTolerance>& tolerances, std::string_view column) {
    for (const ColumnTolerance& t : tolerances)
        if (t.column == column) return t.value;
    return std::nullopt;
}

NumberRule make_number_rule(bool numeric, double abs_tolerance, double rel_tolerance) {
    // Any tolerance above zero turns on comparison by value: tolerance 0.5 alone gives by_value
    // true.
    return NumberRule{numeric || abs_tolerance > 0 || rel_tolerance > 0, abs_tolerance, rel_tolerance};
}

}  // namespace

bool ValueRules::compares_numbers() const {
    return numeric || tolerance > 0 || rel_tolerance > 0 || any_above_zero(column_tolerances) ||
           any_above_zero(column_rel_tolerances);
}

NumberRule ValueRules::run_number_rule() const { return make_number_rule(numeric, tolerance, rel_tolerance); }

void resolve_number_rules(ValueRules& rules, const std::vector<std::string>& compared) {
    rules.by_column.clear();
    rules.by_column.reserve(compared.size());
    for (const std::string& column : compared) {
        // A tolerance named for this column overrides the run-wide one; with the same name given
        // twice, the first entry wins.
        double abs_tolerance = named_tolerance(rules.column_tolerances, column).value_or(rules.tolerance);
        double rel_tolerance = named_tolerance(rules.column_rel_tolerances, column).value_or(rules.rel_tolerance);
        rules.by_column.push_back(make_number_rule(rules.numeric, abs_tolerance, rel_tolerance));
    }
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
    // The first character after the sign must be a digit or '.', so "e5", "inf" and "nan" are
    // refused before parsing.
    if (!((body[0] >= '0' && body[0] <= '9') || body[0] == '.')) return {};
    for (char c : body)
        if (!((c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-' || c == 'e' || c == 'E')) return {};
    // The sign is parsed with the rest, since `text` still holds it.
    auto value = parse_f64_decimal(text);
    if (!value || !std::isfinite(*value)) return {};
    return {true, *value};
}

bool numbers_equal(double a, double b, const NumberRule& rule) {
    // Catches equal values before subtracting; two equal infinities would otherwise give a NaN
    // gap.
    if (a == b) return true;
    const double gap = std::fabs(a - b);
    if (gap <= rule.abs_tolerance) return true;
    // Relative to the larger magnitude: 100 and 101 with rel 0.01 give gap 1 <= 0.01 * 101 = 1.01,
    // so they are equal.
    return rule.rel_tolerance > 0 && gap <= rule.rel_tolerance * std::max(std::fabs(a), std::fabs(b));
}

bool compared_cells_equal(std::optional<std::string_view> a, std::optional<std::string_view> b,
                          const NumberRule& rule) {
    if (!a && !b) return true;
    if (!a || !b) return false;
    // Identical text matches without parsing, so non-numeric cells still compare.
    if (*a == *b) return true;
    if (!rule.by_value) return false;
    NumericCell na = is_numeric_cell(a), nb = is_numeric_cell(b);
    // Both cells must read as numbers: "1.0" and "1" match, "1.0" and "x" do not.
    return na.numeric && nb.numeric && numbers_equal(na.value, nb.value, rule);
}

NumberGap number_gap(std::optional<std::string_view> a, std::optional<std::string_view> b) {
    return number_gap(is_numeric_cell(a), is_numeric_cell(b));
}

NumberGap number_gap(NumericCell a, NumericCell b) {
    if (!a.numeric || !b.numeric) return {};
    return {true, std::fabs(a.value - b.value)};
}

}  // namespace quorvex
