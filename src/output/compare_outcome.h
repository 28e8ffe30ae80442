// A finished comparison as the outputs see it: the engine's result, the run's
// options as the report and the summary echo them, and what describes the run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "diff/engine_result.h"
#include "diff/key_repeats.h"

namespace quorvex {

struct FileInfo {
    std::string name;  // last path component, invalid UTF-8 replaced
    std::string path;  // absolute, links resolved; as typed when that fails
    uint64_t size = 0;
};

// The options of the run as the report and the summary show them.
struct ReportOptions {
    bool trim = false;
    bool ignore_case = false;
    bool empty_is_null = false;
    double tolerance = 0;
    uint64_t max_rows = 50000;
    std::optional<char32_t> delimiter;  // absent: detected
    std::string encoding = "utf-8";
    std::string engine = "auto";
    std::optional<uint64_t> threads;
    std::optional<std::string> export_dir;
    bool numeric = false;  // some compared column compares numbers by value
    double rel_tolerance = 0;
    std::vector<ColumnTolerance> column_tolerances;
    std::vector<ColumnTolerance> column_rel_tolerances;
    std::optional<std::string> profile;  // the --profile the settings came from
};

struct CompareOutcome : EngineResult {
    ReportOptions options;
    FileInfo file_a;
    FileInfo file_b;
    std::string engine;     // "turbo", "sortmerge", "native" or "parquet"
    std::string generated;  // local time, RFC 3339, whole seconds
    double seconds = 0;
    std::optional<KeyRepeats> key_repeats_a;  // when the key repeats on many of A's rows
    std::optional<KeyRepeats> key_repeats_b;
};

}  // namespace quorvex
