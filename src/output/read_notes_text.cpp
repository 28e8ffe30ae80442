/*
 * Turns one input's read notes into sentences prefixed with the side's name, one for mismatched
 * field counts, one for lines that are not JSON objects and one for invalid UTF-8, each only when
 * its count is nonzero. Two helpers give the shared wording: rows_verb the grouped count with a
 * noun and verb agreeing in number, and where_first the line of the first occurrence.
 */
#include "output/read_notes_text.h"

#include "base/numbers.h"

namespace quorvex {

namespace {

// ", the first at line {l}" for several, ", at line {l}" for one.
std::string where_first(const NoteCount& c) {
    return (c.rows == 1 ? ", at line " : ", the first at line ") + format_grouped_unsigned(c.first);
}

// "{n} rows have" / "1 row has" (with the verbs given).
std::string rows_verb(uint64_t n, std::string_view noun, std::string_view one, std::string_view many) {
    std::string out = format_grouped_unsigned(n) + " " + std::string(noun);
    // Only a count of exactly one stays singular, so 0 and 3 both take the plural: "3 rows have".
    if (n != 1) out += "s";
    out += " ";
    out += n == 1 ? one : many;
    return out;
}

}  // namespace

std::vector<std::string> describe_read_notes(std::string_view side, const InputReadNotes& notes) {
    std::vector<std::string> out;
    const std::string prefix = std::string(side) + ": ";
    const NoteCount& short_rows = notes.short_rows;
    const NoteCount& long_rows = notes.long_rows;
    // Short and long rows share one sentence; when both occur the long part shortens to "N rows
    // have more", leaning on the "fields than the header" wording before it.
    if (short_rows.rows > 0 || long_rows.rows > 0) {
        std::string line = prefix;
        if (short_rows.rows > 0) {
            line += rows_verb(short_rows.rows, "row", "has", "have") + " fewer fields than the header" +
                    where_first(short_rows);
            if (long_rows.rows > 0) line += "; " + rows_verb(long_rows.rows, "row", "has", "have") + " more";
        } else {
            line += rows_verb(long_rows.rows, "row", "has", "have") + " more fields than the header";
        }
        if (long_rows.rows > 0) line += where_first(long_rows);
        out.push_back(std::move(line));
    }
    const NoteCount& lines = notes.non_object_lines;
    if (lines.rows > 0) {
        out.push_back(
            prefix + rows_verb(lines.rows, "line", "is not a JSON object", "are not JSON objects") +
            (lines.rows == 1 ? " and was read as a row of null cells" : " and were read as rows of null cells") +
            where_first(lines));
    }
    const NoteCount& invalid = notes.invalid_utf8_rows;
    // The pronoun follows the count ("it is" or "they are"), and the sentence ends with a hint
    // naming the --encoding option.
    if (invalid.rows > 0) {
        out.push_back(prefix + rows_verb(invalid.rows, "row", "holds", "hold") + " bytes that are not valid UTF-8" +
                      where_first(invalid) + (invalid.rows == 1 ? "; it is" : "; they are") +
                      " shown with U+FFFD. If the file is in another encoding, name it with --encoding (for example "
                      "--encoding windows-1252).");
    }
    return out;
}

}  // namespace quorvex
