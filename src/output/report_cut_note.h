// The note on stderr when the report keeps fewer rows of a section than it has
// (--max-rows), naming where the full lists are.
#pragma once

#include <optional>
#include <string>

#include "output/compare_outcome.h"

namespace quorvex {

// "note: the report keeps 50,000 of 187,755 changed rows and 50,000 of 60,000
// added rows; the full lists are written by --export-dir DIR" (or, with an export
// folder, "...; the full lists are in the export folder {dir}"), one line for every
// cut section among changed, added and removed, ending in a newline; nothing when
// no section is cut.
std::optional<std::string> format_report_cut_note(const CompareOutcome& outcome,
                                                  const std::optional<std::string>& export_dir);

}  // namespace quorvex
