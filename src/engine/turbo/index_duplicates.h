// The duplicate-key section of one side, from its key index: every key id counted
// on two or more rows, with the report texts of its key (recorded by the index, or
// read back from its first row).
#pragma once

#include "base/error.h"
#include "diff/duplicate_section.h"
#include "diff/engine_settings.h"
#include "engine/turbo/key_index.h"
#include "input/row_scan.h"

namespace quorvex {

Result<RowTable> build_duplicate_section(const LoadedSide& side, const KeyIndex& index, const EngineSettings& settings);

}  // namespace quorvex
