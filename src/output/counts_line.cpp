/*
 * Builds the single count summary line from an outcome's counts, engine name and elapsed seconds.
 */
#include "output/counts_line.h"

#include "base/numbers.h"

namespace quorvex {

// Each count goes through format_grouped_unsigned, and the seconds through format_shortest_fixed.
std::string format_counts_line(const CompareOutcome& o) {
    const DiffCounts& c = o.counts;
    auto g = [](uint64_t v) { return format_grouped_unsigned(v); };
    return "A " + g(c.a_rows) + " rows | B " + g(c.b_rows) + " rows | matched " + g(c.matched) + " (changed " +
           g(c.changed) + ") | added " + g(c.added) + " | removed " + g(c.removed) + " | dup keys A " +
           g(c.a_dup_keys) + " B " + g(c.b_dup_keys) + " | " + o.engine + " " + format_shortest_fixed(o.seconds) +
           "s\n";
}

}  // namespace quorvex
