// The Parquet fixtures written by tools/parquet-fixtures: their manifest and the
// expected texts the writers' values must render as. Header-only, so that the unit
// and the end-to-end tests share it.
#pragma once

#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace parquet_fixtures {

inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

using Cells = std::vector<std::optional<std::string>>;
using Table = std::vector<Cells>;

// An expected CSV: \N is null, every other cell is quoted with doubled quotes;
// the first line holds the column names.
inline Table parse_expected(const std::string& text) {
    Table lines;
    Cells line;
    size_t i = 0;
    while (i < text.size()) {
        if (text.compare(i, 2, "\\N") == 0) {
            line.push_back(std::nullopt);
            i += 2;
        } else {
            std::string cell;
            for (++i; i < text.size(); ++i) {
                if (text[i] == '"') {
                    if (i + 1 < text.size() && text[i + 1] == '"') {
                        cell += '"';
                        ++i;
                        continue;
                    }
                    ++i;
                    break;
                }
                cell += text[i];
            }
            line.push_back(std::move(cell));
        }
        bool more = i < text.size() && text[i] == ',';
        ++i;
        if (!more) {
            lines.push_back(std::move(line));
            line.clear();
        }
    }
    return lines;
}

struct Fixture {
    std::string file;
    std::string expected;  // a CSV name, or "!" and the error the file is refused with
};

// Names a fixture in test output.
inline void PrintTo(const Fixture& f, std::ostream* os) { *os << f.file; }

// manifest.tsv in the fixture folder: one file and its expectation per line.
inline std::vector<Fixture> manifest(const std::string& dir) {
    std::vector<Fixture> out;
    std::istringstream in(slurp(dir + "/manifest.tsv"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        size_t tab = line.find('\t');
        out.push_back({line.substr(0, tab), line.substr(tab + 1)});
    }
    return out;
}

}  // namespace parquet_fixtures
