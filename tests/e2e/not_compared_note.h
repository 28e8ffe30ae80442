// The note a compare prints on stderr when a column only one file has is left
// out of the comparison, for tests about other things.
#pragma once

#include <regex>
#include <string>

namespace e2e {

// `err` without that note's line.
inline std::string without_not_compared_note(const std::string& err) {
    static const std::regex note(R"((^|\n)note: not compared: [^\n]*\n)");
    return std::regex_replace(err, note, "$1");
}

}  // namespace e2e
