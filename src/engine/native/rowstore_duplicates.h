// The duplicate-key section of one row store: every key with two or more rows,
// its key cells and its number of rows (the order, cut and flag of
// diff/duplicate_section.h).
#pragma once

#include "base/error.h"
#include "diff/report_rows.h"
#include "engine/native/row_store.h"

namespace quorvex {

Result<RowTable> build_rowstore_duplicate_section(const RowStore& store);

}  // namespace quorvex
