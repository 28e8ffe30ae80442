// The note a compare prints on stderr when changed cells differ only in how a
// number is written, as the end-to-end tests expect it.
#pragma once

#include <regex>
#include <string>

#include "key_repeats_lines.h"

namespace e2e {

// Whether `err` is empty or is that note alone (but for notes on repeated keys).
inline bool nothing_or_number_note(const std::string& err) {
    static const std::regex note(
        R"((note: (1 changed cell in [^\n]+ differs|[0-9,]+ changed cells in [^\n]+ differ) only in how a number is )"
        R"(written \(like 12\.5 and 12\.50\); --numeric compares numbers by value\n)?)");
    return std::regex_match(without_key_repeats_notes(err), note);
}

}  // namespace e2e
