// The payload of a plain (--no-compress) report page as the page reads it: the
// payload element's JSON with each changed row's whole-row cell, which the page
// carries apart in its whole-rows element (one JSON line per changed row), put
// back at the end of its row.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "report_page_element.h"

namespace report_page {

// Where the JSON value that starts at `at` ends (one past it); strings are skipped whole.
inline size_t value_end(std::string_view json, size_t at) {
    int depth = 0;
    bool in_string = false;
    for (size_t i = at; i < json.size(); ++i) {
        char c = json[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
            if (!in_string && depth == 0) return i + 1;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            ++depth;
        } else if (depth == 0 && (c == ',' || c == ']' || c == '}')) {
            return i;  // the end of a number, true, false or null
        } else if ((c == ']' || c == '}') && --depth == 0) {
            return i + 1;
        }
    }
    return json.size();
}

// The top-level elements of a JSON array's text, each as its own text.
inline std::vector<std::string> array_elements(std::string_view array) {
    std::vector<std::string> out;
    for (size_t at = 1; at < array.size() && array[at] != ']';) {
        const size_t end = value_end(array, at);
        out.emplace_back(array.substr(at, end - at));
        at = end < array.size() && array[end] == ',' ? end + 1 : end;
    }
    return out;
}

// A whole-row line with each 1 (a compared column whose pair the row's changes
// hold) replaced by that pair, as the page reads it. `changes` is the row's
// changes cell: [[column, a, b], ...].
inline std::string resolved_whole_row(const std::string& line, std::string_view changes) {
    if (line == "null") return line;
    std::vector<std::string> cells = array_elements(line);
    const std::vector<std::string> changed = array_elements(changes);
    std::string out = "[";
    for (size_t j = 0; j < cells.size(); ++j) {
        if (cells[j] == "1") {
            for (const std::string& change : changed) {
                const std::vector<std::string> parts = array_elements(change);
                if (parts.size() == 3 && parts[0] == std::to_string(j))
                    cells[j] = "[" + parts[1] + "," + parts[2] + "]";
            }
        }
        out += (j ? "," : "") + cells[j];
    }
    return out + "]";
}

// The plain payload with the whole rows joined to the changed rows; "no payload
// in the page" without a payload element.
inline std::string joined_payload(const std::string& page) {
    const std::string payload = element_text(page, "payload", "application/json");
    if (payload.empty()) return "no payload in the page";
    const std::string whole = element_text(page, "whole-rows", "text/plain");
    std::vector<std::string> lines;
    for (size_t from = 0; !whole.empty();) {
        size_t end = whole.find('\n', from);
        lines.push_back(whole.substr(from, end == std::string::npos ? std::string::npos : end - from));
        if (end == std::string::npos) break;
        from = end + 1;
    }
    const size_t changed = payload.find("\"changed\":{");
    const size_t rows = changed == std::string::npos ? changed : payload.find("\"rows\":[", changed);
    if (rows == std::string::npos) return payload;
    std::string out = payload.substr(0, rows + 8);
    size_t at = rows + 8;
    for (size_t r = 0; at < payload.size() && payload[at] == '['; ++r) {
        size_t end = value_end(payload, at);
        out.append(payload, at, end - 1 - at);
        if (r < lines.size() && lines[r] != "null") {
            const std::vector<std::string> cells = array_elements(std::string_view(payload).substr(at, end - at));
            out += "," + resolved_whole_row(lines[r], cells.empty() ? std::string_view("[]") : cells.back());
        }
        out += ']';
        at = end;
        if (at < payload.size() && payload[at] == ',') out += payload[at++];
    }
    out.append(payload, at);
    return out;
}

}  // namespace report_page
