// The note on stderr about the nested columns of a Parquet input that a
// comparison left out.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvex {

// The note on one side ("A" or "B"), one line ending in a newline, or "" with no
// columns:
//   note: A: tags.list.element (nested) is not compared
//   note: B: tags.list.element, address.city (nested) are not compared
// Past five columns the rest are counted: "a, b, c, d, e and 3 more (nested) ...".
std::string format_nested_columns_note(std::string_view side, const std::vector<std::string>& columns);

}  // namespace quorvex
