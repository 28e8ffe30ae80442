// A side's rows in key order, as the merge join reads them: from memory when the
// side was never spilled (MemoryRunSource), else merged from its run files
// (RunMerger). Rows with equal keys come in the order in which they were read
// from the file.
#pragma once

#include <optional>

#include "base/error.h"
#include "engine/sortmerge/run_row.h"

namespace quorvex {

class RunSource {
public:
    virtual ~RunSource() = default;
    // The current row, or none when the rows have ended. It stays valid, and
    // peek gives it again, until advance.
    virtual std::optional<RunRow> peek() const = 0;
    // Moves past the current row (none: nothing happens).
    virtual Status advance() = 0;
};

}  // namespace quorvex
