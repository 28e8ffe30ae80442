/*
 * Builds the one stderr note about a key that repeats on one side. The key columns are joined with
 * commas, the repeated rows are given as a whole-percent share of the file, and a closing sentence
 * depends on whether a further column was found or the search ended without one.
 */
#include "output/key_repeats_note.h"

#include "base/numbers.h"

namespace quorvex {

namespace {

std::string join_names(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& name : names) {
        if (!out.empty()) out += ",";
        out += name;
    }
    return out;
}

// The rows' share of the file's rows in whole percents, rounded down; "under 1%" below one.
std::string share_text(uint64_t rows, uint64_t file_rows) {
    // A file with no rows gives "under 1%" rather than a division by zero.
    if (file_rows == 0) return "under 1%";
    // long double keeps rows*100 from overflowing. Truncation rounds down, so 5,678 rows of 47,000
    // gives 12.08, which is written "12%".
    const auto percent = static_cast<uint64_t>(static_cast<long double>(rows) * 100 / file_rows);
    return percent == 0 ? "under 1%" : std::to_string(percent) + "%";
}

}  // namespace

std::string format_key_repeats_note(std::string_view side, const std::vector<std::string>& key,
                                    const KeyRepeats& repeats) {
    const std::string key_names = join_names(key);
    std::string note =
        "note: " + std::string(side) + ": " + key_names + " repeats: " + format_grouped_unsigned(repeats.keys) +
        (repeats.keys == 1 ? " key on " : " keys on ") + format_grouped_unsigned(repeats.rows) + " rows (" +
        share_text(repeats.rows, repeats.file_rows) + " of the file's rows); only the first row of each is compared.";
    // A found column comes first. A search that finished without one says so, and with neither
    // there is no closing sentence.
    if (repeats.further_column) {
        note += " " + key_names + "," + *repeats.further_column + " identifies every row";
        if (repeats.checked_keys > 0)
            note += " of the " + format_grouped_unsigned(repeats.checked_keys) + " most repeated keys";
        note += ".";
    } else if (repeats.searched) {
        note += " No single further column identifies every row.";
    }
    return note + "\n";
}

}  // namespace quorvex
