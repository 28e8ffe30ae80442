// The export CSVs of --export-dir: "added.csv", "removed.csv" and "changed.csv",
// written from an engine's result, every row of each section.
//
// File format: fields joined with ',', a field quoted only when it holds a comma,
// a double quote, CR or LF (inner quotes doubled), a record of one empty field
// written as two double quotes, a line feed after every record.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "diff/engine_result.h"

namespace quorvex {

// Creates the folder with its parents ("cannot create export-dir {}: {}") and
// writes the three files: added.csv and removed.csv with the section's columns and
// rows (the rows past max_rows included), changed.csv with the key, then
// "{} (A)" and "{} (B)" per compared column. The result must carry its exports.
Status write_export_files(const std::string& dir, const EngineResult& result);

// One CSV field, quoted only when it holds a comma, a double quote, CR or LF.
void append_csv_field(std::string& out, std::string_view field);

}  // namespace quorvex
