// Loading one CSV side into a row store, record by record.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "diff/column_plan.h"
#include "diff/engine_settings.h"
#include "engine/native/row_store.h"
#include "input/read_notes.h"

namespace quorvex {

// `header` is this side's header (read_csv_header), `b_side` whether it is B's,
// whose columns the plan names by B's names, `not_compared` this side's columns
// that the report shows but does not compare. Each record gives one row: for every
// key name, then every compared name, then every not-compared name, the field under
// the first header column of that name; a missing
// column, a field past the end of a short record and an empty field are null,
// and every other field is normalised by the value rules (on its bytes). Errors
// are those of the CSV record reader, returned unchanged, and out of memory.
// `notes` gets what reading the file met (read_notes.h).
Result<RowStore> load_csv_into_row_store(const std::string& path, const std::vector<std::string>& header,
                                         InputReadNotes& notes, const ColumnPlan& plan, bool b_side,
                                         const std::vector<std::string>& not_compared, const EngineSettings& settings);

}  // namespace quorvex
