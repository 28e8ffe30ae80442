// The counts line a compare prints, as the end-to-end tests expect it: seconds
// masked, counts grouped by thousands as the program prints them.
#pragma once

#include <cstdint>
#include <regex>
#include <string>

namespace e2e {

// `out` with the run's seconds masked ("| turbo Xs") and the report line
// without its size ("Report: r.html (12 KB)\n" becomes "Report: r.html").
inline std::string mask_seconds(const std::string& out) {
    static const std::regex seconds(R"(\| ([a-z]+) [0-9]+(\.[0-9]+)?s\n)");
    static const std::regex report(R"(Report: (.*) \([0-9]+ KB\)\n)");
    return std::regex_replace(std::regex_replace(out, seconds, "| $1 Xs\n"), report, "Report: $1");
}

// `out` with the seconds masked and without its report line.
inline std::string counts_only(const std::string& out) {
    static const std::regex report(R"(Report: .*)");
    return std::regex_replace(mask_seconds(out), report, "");
}

inline std::string grouped(uint64_t v) {
    const std::string digits = std::to_string(v);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

struct Counts {
    uint64_t a = 0, b = 0, matched = 0, changed = 0, added = 0, removed = 0, dup_a = 0, dup_b = 0;
};

// The counts line of `engine`, its seconds masked.
inline std::string counts_line_of(const std::string& engine, const Counts& c) {
    return "A " + grouped(c.a) + " rows | B " + grouped(c.b) + " rows | matched " + grouped(c.matched) + " (changed " +
           grouped(c.changed) + ") | added " + grouped(c.added) + " | removed " + grouped(c.removed) +
           " | dup keys A " + grouped(c.dup_a) + " B " + grouped(c.dup_b) + " | " + engine + " Xs\n";
}

}  // namespace e2e
