// Cells of test tables written as CSV fields and JSON strings.
#pragma once

#include <string>

// The value as a CSV field: quoted (quotes doubled) when it holds a comma, a quote
// or a line break, or starts with a quote.
inline std::string csv_cell(const std::string& v) {
    if (v.find_first_of(",\"\r\n") == std::string::npos && (v.empty() || v.front() != '"')) return v;
    std::string out = "\"";
    for (char c : v) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// The value as a JSON string (quotes, backslashes and line feeds escaped).
inline std::string json_string(const std::string& v) {
    std::string out = "\"";
    for (char c : v) {
        if (c == '"' || c == '\\') out += '\\';
        out += c == '\n' ? std::string("\\n") : std::string(1, c);
    }
    return out + "\"";
}
