// What the end-to-end tests of the partitioned comparison share: a partitioned
// run's counts line read as the in-memory run's; a small keyed CSV file.
#pragma once

#include <regex>
#include <string>

namespace e2e {

// The counts line's engine name of a partitioned run ("turbo, 7 parts 0.01s")
// read as the in-memory run's ("turbo Xs"); false when it names no parts.
inline bool unname_parts(std::string& out, const std::string& parts) {
    const std::regex named("\\| turbo, " + parts + " parts? [0-9]+(\\.[0-9]+)?s\n");
    const std::string renamed = std::regex_replace(out, named, "| turbo Xs\n");
    const bool found = renamed != out;
    out = renamed;
    return found;
}

// A whole run's counts line read as the turbo engine's: two Parquet inputs run
// whole on the Parquet column engine ("| parquet Xs", seconds masked), in parts
// and in shards on the turbo engine.
inline void read_as_turbo(std::string& out) {
    out = std::regex_replace(out, std::regex("\\| parquet Xs\n"), "| turbo Xs\n");
}

// `rows` rows "i,value" under the header "id,v", i from 0.
inline std::string keyed_csv(int rows, const std::string& value) {
    std::string out = "id,v\n";
    for (int i = 0; i < rows; ++i) out += std::to_string(i) + "," + value + "\n";
    return out;
}

}  // namespace e2e
