// The export rows of a merge: every shard's export lists read a row at a time from
// its partial file and merged in the key order, rows of one key in shard order (as
// a single run orders them), given to the export writer as its row sources. Only
// one row of each partial is held at a time, and only for the file being written.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "diff/partial_file.h"
#include "output/export_csv.h"

namespace quorvex {

// One shard's partial file: its bytes, its path (named in errors) and what
// read_partial_file read of it (with its export frames).
struct MergedPartial {
    const PartialBytes* bytes = nullptr;
    std::string path;
    const PartialFile* partial = nullptr;
};

class MergedExportRows {
public:
    // The partials in shard order; their bytes must outlive this, their PartialFile
    // only this constructor.
    explicit MergedExportRows(const std::vector<MergedPartial>& partials);
    ~MergedExportRows();
    MergedExportRows(const MergedExportRows&) = delete;
    MergedExportRows& operator=(const MergedExportRows&) = delete;

    ExportRowSources sources();
    // What stopped a source (a partial file damaged or unreadable), if anything did.
    const std::optional<RunError>& error() const { return error_; }

private:
    class SectionRows;
    class ChangedRows;
    std::optional<RunError> error_;
    std::unique_ptr<SectionRows> added_;
    std::unique_ptr<SectionRows> removed_;
    std::unique_ptr<ChangedRows> changed_;
};

}  // namespace quorvex
