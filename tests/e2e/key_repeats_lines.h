// The notes a compare prints on stderr when a key repeats on many rows of an
// input, for tests about other output: taken out of a run's stderr.
#pragma once

#include <regex>
#include <string>

namespace e2e {

// `err` without its key-repeats notes.
inline std::string without_key_repeats_notes(const std::string& err) {
    static const std::regex note(
        R"(note: [AB]: [^\n]* repeats: [^\n]*; only the first row of each is compared\.[^\n]*\n)");
    return std::regex_replace(err, note, "");
}

}  // namespace e2e
