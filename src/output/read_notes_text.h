// The words for what reading an input met (input/read_notes.h): one note per
// kind, told on standard error before the counts line and in the report's header.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "input/read_notes.h"

namespace quorvex {

// The notes on one input, each without a line feed, prefixed with the side's name
// as the counts line names it ("A" or "B"):
//   "B: 12 rows have fewer fields than the header, the first at line 1,234; 3 rows
//    have more, the first at line 77"
//   "A: 2 lines are not JSON objects and were read as rows of null cells, the first at line 5"
//   "A: 40 rows hold bytes that are not valid UTF-8, the first at line 3; they are
//    shown with U+FFFD. If the file is in another encoding, name it with --encoding
//    (for example --encoding windows-1252)."
// A count of one reads "1 row has ..., at line 7". Nothing for empty notes.
std::vector<std::string> describe_read_notes(std::string_view side, const InputReadNotes& notes);

}  // namespace quorvex
