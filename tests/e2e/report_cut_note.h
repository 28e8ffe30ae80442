// The note a compare prints on stderr when the report keeps fewer rows of a
// section than it has (--max-rows), for tests about other things.
#pragma once

#include <regex>
#include <string>

namespace e2e {

// `err` without that note's line.
inline std::string without_cut_note(const std::string& err) {
    static const std::regex note(R"((^|\n)note: the report keeps [^\n]*\n)");
    return std::regex_replace(err, note, "$1");
}

}  // namespace e2e
