// The parts of a run's outputs that two engines must give alike: the JSON summary
// and the report payload without what names the engine, the time or the folders;
// and a run's outputs held together (RunOutputs), to compare one run with another.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "counts_line.h"
#include "harness.h"
#include "report_page_payload.h"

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
    const std::string payload = report_page::joined_payload(page);
    const size_t counts = payload.find(",\"counts\":");
    return counts == std::string::npos ? payload : payload.substr(counts);
}

// A summary without the lines that describe the input files (their names, paths
// and sizes differ between a file and its compressed or encoded copy).
inline std::string without_file_lines(const std::string& summary, const std::string& a, const std::string& b) {
    return without_lines_containing(summary,
                                    {"\"path\":", "\"size\":", "\"name\": \"" + a + "\"", "\"name\": \"" + b + "\""});
}

// What a comparison gives, as two runs that must agree hold it: the status, the
// counts line and standard error, the summary, the report and the export files
// (by name), each made comparable by whoever fills it in.
struct RunOutputs {
    int status = -1;
    std::string out, err, summary, report;
    std::map<std::string, std::string> exports;

    bool operator==(const RunOutputs&) const = default;
};

// `got` against `want`, part by part, so that a failure names the part that differs.
inline void expect_same_outputs(const RunOutputs& got, const RunOutputs& want) {
    EXPECT_EQ(got.status, want.status);
    EXPECT_EQ(got.out, want.out);
    EXPECT_EQ(got.err, want.err);
    EXPECT_EQ(got.summary, want.summary);
    EXPECT_EQ(got.report, want.report);
    EXPECT_EQ(got.exports, want.exports);
}

// Runs `compare a b` with `options` in `dir`, writing the report (its payload as
// plain JSON), the summary and the exports there (r.html, s.json, e/, any earlier
// ones removed first). Its outputs: the counts line with the time masked, the
// summary without the run's details and the input files' lines, the report's
// sections, every export file. `cgroup_procs`: the run joins that cgroup.
inline RunOutputs compare_outputs(const TempDir& dir, const std::string& a, const std::string& b,
                                  const std::vector<std::string>& options,
                                  const std::map<std::string, std::optional<std::string>>& env = {},
                                  const std::filesystem::path& cgroup_procs = {}) {
    std::filesystem::remove_all(dir.path() / "e");
    std::filesystem::remove(dir.path() / "s.json");
    std::filesystem::remove(dir.path() / "r.html");
    std::vector<std::string> args = {"compare", a, b};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"-o", "r.html", "--no-compress", "--json", "s.json", "--export-dir", "e"});
    RunOptions run{args, dir.path(), env};
    run.cgroup_procs = cgroup_procs;
    const RunResult r = run_quorvex(run);
    RunOutputs o;
    o.status = r.status;
    o.out = mask_seconds(r.out);
    o.err = r.err;
    o.summary = without_file_lines(without_run_details(dir.read("s.json")), a, b);
    o.report = report_sections(dir.read("r.html"));
    if (std::filesystem::exists(dir.path() / "e"))
        for (const auto& name : names_in(dir.path() / "e")) o.exports[name] = dir.read("e/" + name);
    return o;
}

}  // namespace e2e
