// The compare driver: checks, engine choice, timing and the finished outcome.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "cli/compare_settings.h"
#include "diff/column_plan.h"
#include "diff/engine_result.h"
#include "diff/report_rows.h"

namespace quorvex {

struct FileInfo {
    std::string name;  // last path component, invalid UTF-8 replaced
    std::string path;  // absolute, links resolved; as typed when that fails
    uint64_t size = 0;
};

struct CompareOutcome {
    CompareSettings options;
    ContractBlock contract;
    FileInfo file_a;
    FileInfo file_b;
    std::string engine;     // "turbo", "sortmerge", "native" or "parquet"
    std::string generated;  // local time, RFC 3339, whole seconds
    double seconds = 0;
    std::vector<ColumnStats> columns;
    RowTable changed;
    RowTable added;
    RowTable removed;
    RowTable dup_a;
    RowTable dup_b;
    DiffCounts counts;
};

FileInfo describe_input_file(const std::string& path);
std::string format_local_rfc3339_now();
Result<CompareOutcome> run_compare(const std::string& path_a, const std::string& path_b, CompareSettings& settings);

}  // namespace quorvex
