// Turns the rows of an NDJSON input into encoded rows (diff/encoded_row.h): the
// key columns, then the compared columns, then the not-compared columns the
// report shows, each found by its name among the members of the row.
//
// Rows are scanned by the turbo engine's layouts (input/row_scan.h), built as it
// builds them (the key and compared columns with the key count, the not-compared
// ones apart), so that every cell is the one it compares: a string's decoded
// content, a nested array or object as written, a bare value's bytes; `null`, a
// missing member, an empty string and a line that is no object are null. The
// value rules apply as they do to a CSV record (diff/record_encoder.h). What
// reading met (lines that are no objects, rows that are not valid UTF-8) is
// tallied as the turbo engine's sweep tallies it. The text is read once, front
// to back; a mapped file's pages are given back behind the reader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "diff/record_encoder.h"
#include "input/open_input.h"
#include "input/read_notes.h"
#include "input/row_scan.h"

namespace quorvex {

class NdjsonRowEncoder {
public:
    // `input` (mode Json) must outlive the encoder; `name` names it in messages.
    // Errors: those of the column layouts.
    static Result<NdjsonRowEncoder> create(const TextInput& input, std::string name,
                                           const std::vector<std::string>& keys,
                                           const std::vector<std::string>& compared,
                                           const std::vector<std::string>& not_compared, const ValueRules& rules);

    // Appends the next row to `out`; none after the last row. Fails for a cell
    // larger than a field handle holds ("{name}: a field larger than 8388607 bytes
    // is more than the sortmerge engine reads from NDJSON; ..."). May throw
    // std::bad_alloc.
    Result<std::optional<EncodedRecord>> encode_next(std::string& out);

    // What the rows read so far met, with physical lines.
    InputReadNotes notes_at_lines() const;

private:
    NdjsonRowEncoder() = default;

    const TextInput* input_ = nullptr;
    std::string name_;
    ValueRules rules_;
    ColumnLayout compared_layout_;      // key and compared columns
    ColumnLayout not_compared_layout_;  // the not-compared ones
    uint64_t key_count_ = 0;
    std::vector<FieldHandle> cells_;  // a row's handles: compared, then not compared
    uint64_t compared_width_ = 0;
    uint64_t position_ = 0;  // where the next row may begin
    uint64_t released_ = 0;  // the mapped text before this is given back
    RowFitRules fit_;
    InputReadNotes tally_;  // firsts: row starts
    std::string decoded_;   // a cell with escapes, decoded
};

}  // namespace quorvex
