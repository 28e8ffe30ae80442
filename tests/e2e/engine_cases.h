// The engines a comparison runs through, each with the inputs it takes (a CSV
// pair, or a Parquet pair through the Parquet column engine or the turbo engine),
// and the counts line as every engine prints it alike.
#pragma once

#include <string>

namespace e2e {

struct EngineCase {
    const char* name;
    bool parquet;
    const char* engine;  // empty: chosen by the inputs
};

inline constexpr EngineCase kEngines[] = {
    {"turbo", false, "turbo"},
    {"native", false, "native"},
    {"sortmerge", false, "sortmerge"},
    {"parquet", true, ""},
    {"parquet through turbo", true, "turbo"},
};

// The counts line up to the engine's name and time.
inline std::string counts_of(const std::string& out) {
    const size_t end = out.find(" | dup keys");
    return end == std::string::npos ? out : out.substr(0, end);
}

}  // namespace e2e
