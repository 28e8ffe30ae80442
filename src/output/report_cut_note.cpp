/*
 * Builds the stderr note that lists, for each of the changed, added and removed sections the
 * report cut short, how many rows it keeps out of the total, and where the full lists can be
 * found.
 */
#include "output/report_cut_note.h"

#include <vector>

#include "base/numbers.h"

namespace quorvex {

std::optional<std::string> format_report_cut_note(const CompareOutcome& outcome,
                                                  const std::optional<std::string>& export_dir) {
    struct Section {
        const RowTable& table;
        uint64_t total;
        const char* name;
    };
    const Section sections[] = {{outcome.changed, outcome.counts.changed, "changed"},
                                {outcome.added, outcome.counts.added, "added"},
                                {outcome.removed, outcome.counts.removed, "removed"}};
    std::vector<std::string> cuts;
    for (const Section& s : sections) {
        // A section is listed only if it is flagged truncated and its total really exceeds the
        // rows kept, so a truncated table still holding every row is skipped.
        if (!s.table.truncated || s.total <= s.table.rows.size()) continue;
        cuts.push_back(format_grouped_unsigned(s.table.rows.size()) + " of " + format_grouped_unsigned(s.total) + " " +
                       s.name + " rows");
    }
    if (cuts.empty()) return std::nullopt;
    std::string note = "note: the report keeps ";
    for (size_t i = 0; i < cuts.size(); ++i) {
        // Joins the parts as an English list: two parts take " and ", three take ", " and then "
        // and ".
        if (i > 0) note += i + 1 == cuts.size() ? " and " : ", ";
        note += cuts[i];
    }
    // With an export folder the note names it; otherwise it points the reader to the --export-dir
    // option.
    note += export_dir ? "; the full lists are in the export folder " + *export_dir
                       : std::string("; the full lists are written by --export-dir DIR");
    return note + "\n";
}

}  // namespace quorvex
