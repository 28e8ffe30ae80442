// The names nearest to a mistyped one: for "did you mean" hints on settings and columns.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex {

// The Levenshtein distance between two byte strings (insertions, deletions and
// substitutions of one byte each).
size_t edit_distance(std::string_view a, std::string_view b);

// The candidates close enough to `wanted` to be what was meant, nearest first (in
// the candidates' order among equals), at most `limit` of them. A name that differs
// only by case or by white space at its ends is nearest of all; otherwise a name is
// close when its edit distance, letter case aside, is at most a third of the longer
// name's length, rounded up (names shorter than three letters: no edit).
std::vector<std::string> nearest_names(std::string_view wanted, std::span<const std::string> candidates,
                                       size_t limit = 3);

// The name without the white space at its ends (a name that is not valid UTF-8
// is returned as it is).
std::string_view trim_name(std::string_view name);

// True when the two names differ only by white space at their ends ("id" and "id ").
bool names_differ_by_white_space(std::string_view a, std::string_view b);

}  // namespace quorvex
