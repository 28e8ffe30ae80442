// The parts of a run's outputs that two engines must give alike: the JSON summary
// and the report payload without what names the engine, the time or the folders.
#pragma once

#include <string>
#include <vector>

namespace e2e {

// `text` without the lines that hold any of `needles`.
inline std::string without_lines_containing(const std::string& text, const std::vector<std::string>& needles) {
    std::string out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        bool keep = true;
        for (const std::string& needle : needles) keep = keep && line.find(needle) == std::string::npos;
        if (keep) out += line + "\n";
        start = end + 1;
    }
    return out;
}

// A JSON summary without the lines that name the engine, the time or the export folder.
inline std::string without_run_details(const std::string& json) {
    return without_lines_containing(json, {"\"engine\":", "\"seconds\":", "\"generated\":", "\"export_dir\":"});
}

// The report payload from its counts on (the meta block before them names the
// engine and the time).
inline std::string report_sections(const std::string& page) {
    const std::string open = "<script id=\"payload\" type=\"application/json\">";
    size_t from = page.find(open);
    if (from == std::string::npos) return "no payload";
    from += open.size();
    const size_t to = page.find("</script>", from);
    const std::string payload = page.substr(from, to - from);
    const size_t counts = payload.find(",\"counts\":");
    return counts == std::string::npos ? payload : payload.substr(counts);
}

}  // namespace e2e
