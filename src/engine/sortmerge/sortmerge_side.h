// One input of the sort-merge engine: a CSV file, read record by record from its
// path (input/csv_record.h), or an NDJSON input mapped and read row by row as the
// turbo engine reads it (ndjson_row_encoder.h), whose header already holds every
// column: the union of its rows' member names (input/json_column_union.h), or
// the columns of the whole input a part file was split from.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "diff/engine_settings.h"
#include "input/open_input.h"

namespace quorvex {

struct SortmergeSide {
    std::string path;                 // the file read
    std::string name;                 // names the input in messages
    std::optional<TextInput> ndjson;  // an NDJSON side, opened; none for CSV
};

// Opens the input at `path`: NDJSON when open_input would read it so (its
// columns completed over all its rows), else CSV (read later from the path).
// Errors: those of open_input and of the column union.
Result<SortmergeSide> open_sortmerge_side(const std::string& path, const EngineSettings& settings);

// The side's column names: an NDJSON side's header, a CSV file's header row
// (the errors of read_csv_header).
Result<std::vector<std::string>> sortmerge_side_header(const SortmergeSide& side, const EngineSettings& settings);

}  // namespace quorvex
