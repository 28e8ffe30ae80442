// The parts of a run's outputs that two engines must give alike: the JSON summary
// and the report payload without what names the engine, the time or the folders.
#pragma once

#include <string>

namespace e2e {

// A JSON summary without the lines that name the engine, the time or the export folder.
inline std::string without_run_details(const std::string& json) {
    std::string out;
    size_t start = 0;
    while (start < json.size()) {
        size_t end = json.find('\n', start);
        if (end == std::string::npos) end = json.size();
        const std::string line = json.substr(start, end - start);
        if (line.find("\"engine\":") == std::string::npos && line.find("\"seconds\":") == std::string::npos &&
            line.find("\"generated\":") == std::string::npos && line.find("\"export_dir\":") == std::string::npos)
            out += line + "\n";
        start = end + 1;
    }
    return out;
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
