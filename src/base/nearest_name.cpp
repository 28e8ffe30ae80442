#include "base/nearest_name.h"

#include <algorithm>

#include "base/unicode.h"

namespace quorvex {

namespace {

// Names longer than this are compared for equality only: a hint is for a name
// someone typed, and the distance costs the product of the two lengths.
constexpr size_t kLongestComparedName = 256;

// A third of the longer name, rounded up; names shorter than three letters must
// match but for case or white space (any other one-letter name is one edit away).
size_t allowed_edits(std::string_view a, std::string_view b) {
    const size_t longer = std::max(a.size(), b.size());
    return longer < 3 ? 0 : (longer + 2) / 3;
}

}  // namespace

std::string_view trim_name(std::string_view name) { return is_valid_utf8(name) ? strip_white_space(name) : name; }

size_t edit_distance(std::string_view a, std::string_view b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

bool names_differ_by_white_space(std::string_view a, std::string_view b) {
    return a != b && trim_name(a) == trim_name(b);
}

std::vector<std::string> nearest_names(std::string_view wanted, std::span<const std::string> candidates, size_t limit) {
    struct Near {
        size_t distance;
        size_t order;
    };
    std::vector<Near> near;
    const std::string wanted_lower = ascii_lower(trim_name(wanted));
    for (size_t i = 0; i < candidates.size(); ++i) {
        const std::string& name = candidates[i];
        if (name == wanted) continue;
        const std::string lower = ascii_lower(trim_name(name));
        if (lower == wanted_lower) {
            near.push_back({0, i});
            continue;
        }
        if (lower.size() > kLongestComparedName || wanted_lower.size() > kLongestComparedName) continue;
        const size_t allowed = allowed_edits(wanted_lower, lower);
        const size_t gap = lower.size() > wanted_lower.size() ? lower.size() - wanted_lower.size()
                                                              : wanted_lower.size() - lower.size();
        if (gap > allowed) continue;
        const size_t distance = edit_distance(wanted_lower, lower);
        if (distance <= allowed) near.push_back({distance, i});
    }
    std::stable_sort(near.begin(), near.end(), [](const Near& x, const Near& y) { return x.distance < y.distance; });
    std::vector<std::string> out;
    for (size_t i = 0; i < near.size() && out.size() < limit; ++i) out.push_back(candidates[near[i].order]);
    return out;
}

}  // namespace quorvex
