// What every engine hands in (DiffRows) and gets back (EngineResult): counts,
// column statistics, the five report sections, and the export CSVs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "cli/compare_settings.h"
#include "diff/column_plan.h"
#include "diff/report_rows.h"

namespace quorvex {

struct DiffCounts {
    uint64_t a_rows = 0;
    uint64_t b_rows = 0;
    uint64_t a_keys = 0;
    uint64_t b_keys = 0;
    uint64_t matched = 0;
    uint64_t unchanged = 0;
    uint64_t changed = 0;
    uint64_t added = 0;
    uint64_t removed = 0;
    uint64_t a_dup_keys = 0;
    uint64_t a_dup_rows = 0;
    uint64_t b_dup_keys = 0;
    uint64_t b_dup_rows = 0;
    bool operator==(const DiffCounts&) const = default;
};

struct ColumnStats {
    std::string name;
    uint64_t changed = 0;
    uint64_t blanked = 0;  // a value in A, null in B
    uint64_t filled = 0;   // null in A, a value in B
    bool operator==(const ColumnStats&) const = default;
};

struct DiffRows {
    std::vector<ColumnStats> columns;
    std::vector<ReportRow> changed;
    std::vector<ReportRow> added;
    std::vector<ReportRow> removed;
    std::vector<TextRow> changed_a;  // read only for "changed.csv"
    std::vector<TextRow> changed_b;
    DiffCounts counts;
};

struct EngineResult {
    ContractBlock contract;
    std::vector<ColumnStats> columns;
    RowTable changed;
    RowTable added;
    RowTable removed;
    RowTable dup_a;
    RowTable dup_b;
    DiffCounts counts;
};

}  // namespace quorvex

namespace quorvex {

// Writes the export CSVs when export_dir is set, then cuts the changed, added and
// removed sections to max_rows rows.
Result<EngineResult> assemble_engine_result(ContractBlock contract, DiffRows diff, RowTable dup_a, RowTable dup_b,
                                            const CompareSettings& settings, const std::vector<std::string>& compared);
// Text cells give their text (absent: an empty field); count and changes cells give empty fields.
Status write_section_csv(const std::string& path, const std::vector<std::string>& header,
                         const std::vector<ReportRow>& rows);
Status write_csv_file(const std::string& path, const std::vector<std::string>& header,
                      const std::vector<TextRow>& records);
// One CSV field, quoted only when it holds a comma, a double quote, CR or LF.
void append_csv_field(std::string& out, std::string_view field);

}  // namespace quorvex
