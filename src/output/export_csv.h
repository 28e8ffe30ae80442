// The export CSVs of --export-dir: "added.csv", "removed.csv" and "changed.csv",
// written from an engine's result, every row of each section.
//
// File format: fields joined with ',', a field quoted only when it holds a comma,
// a double quote, CR or LF (inner quotes doubled), a record of one empty field
// written as two double quotes, a line feed after every record.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/files.h"
#include "diff/engine_result.h"

namespace quorvex {

// The paths of the three files in the folder: added.csv, removed.csv, changed.csv.
std::vector<std::string> export_file_paths(const std::string& dir);

// Checks, before any work, that the folder can be made (or written in) and that
// each file can be written there: "--export-dir needs a folder name",
// "--export-dir {} is a file, not a folder", "cannot create export-dir {}: {}",
// "cannot write {}: {}".
Status check_export_dir(const std::string& dir);

// Where the rows of an export file come from: pulled one at a time, in the file's
// order, while the file is written. A source that cannot give its next row ends
// early and says so (failed()): the file is then not written (an error), and the
// source's owner tells what went wrong.
class SectionRowSource {
public:
    virtual ~SectionRowSource() = default;
    // The next row of added.csv or removed.csv, or nullptr after the last. Its text
    // cells are written (an absent text as an empty field), its other cells as empty
    // fields; the row lives until the next call.
    virtual const ReportRow* next() = 0;
    virtual bool failed() const { return false; }
};

// One row of changed.csv: both rows of a changed key, and the compared columns
// (indexes) that changed in it.
struct ChangedExportRow {
    const TextRow* a = nullptr;
    const TextRow* b = nullptr;
    std::span<const uint32_t> columns;
};

class ChangedRowSource {
public:
    virtual ~ChangedRowSource() = default;
    // The next changed key into `row` (living until the next call); false after the last.
    virtual bool next(ChangedExportRow& row) = 0;
    virtual bool failed() const { return false; }
};

// The rows of the three export files.
struct ExportRowSources {
    SectionRowSource* added = nullptr;
    SectionRowSource* removed = nullptr;
    ChangedRowSource* changed = nullptr;
};

// Makes the folder with its parents for `outputs` and adds the three files to it:
// added.csv and removed.csv with the section's columns and rows (the rows past
// max_rows included), changed.csv with the key, then "{} (A)" and "{} (B)" per
// compared column, then changed_columns: the compared columns that changed in the
// row, joined by ';'. The result must carry its exports and live until the set is
// committed.
Status add_export_files(OutputSet& outputs, const std::string& dir, const EngineResult& result);

// The same files with their rows from `rows` (every row of each file, in order),
// their columns from `result`'s sections; the result and the sources must live
// until the set is committed. A source that fails makes the file's write fail.
Status add_export_files(OutputSet& outputs, const std::string& dir, const EngineResult& result,
                        const ExportRowSources& rows);

// add_export_files on a set of their own, committed.
Status write_export_files(const std::string& dir, const EngineResult& result);

// One CSV field, quoted only when it holds a comma, a double quote, CR or LF.
void append_csv_field(std::string& out, std::string_view field);

}  // namespace quorvex
