// The notes a compare prints on standard error about what reading an input met,
// as the end-to-end tests expect them, each with its line feed.
#pragma once

#include <cstdint>
#include <string>

#include "counts_line.h"

namespace e2e {

// "{n} rows" / "1 row" followed by the verb for one or for several.
inline std::string rows_with_verb(uint64_t n, const std::string& one, const std::string& many) {
    return grouped(n) + (n == 1 ? " row " + one : " rows " + many);
}

// ", at line {l}" for one row, ", the first at line {l}" for several.
inline std::string first_at(uint64_t n, uint64_t line) {
    return (n == 1 ? ", at line " : ", the first at line ") + grouped(line);
}

// The note on `side` ("A" or "B") for `n` rows holding invalid UTF-8, the first at `line`.
inline std::string invalid_utf8_note(const std::string& side, uint64_t n, uint64_t line) {
    return side + ": " + rows_with_verb(n, "holds", "hold") + " bytes that are not valid UTF-8" + first_at(n, line) +
           (n == 1 ? "; it is" : "; they are") +
           " shown with U+FFFD. If the file is in another encoding, name it with --encoding (for example --encoding "
           "windows-1252).\n";
}

// The note on `side` for rows with fewer (`short_rows`, first at `short_line`)
// or more (`long_rows`, first at `long_line`) fields than the header.
inline std::string row_fit_note(const std::string& side, uint64_t short_rows, uint64_t short_line, uint64_t long_rows,
                                uint64_t long_line) {
    std::string out = side + ": ";
    if (short_rows > 0) {
        out += rows_with_verb(short_rows, "has", "have") + " fewer fields than the header" +
               first_at(short_rows, short_line);
        if (long_rows > 0) out += "; " + rows_with_verb(long_rows, "has", "have") + " more";
    } else {
        out += rows_with_verb(long_rows, "has", "have") + " more fields than the header";
    }
    if (long_rows > 0) out += first_at(long_rows, long_line);
    return out + "\n";
}

}  // namespace e2e
