// The columns of an NDJSON input: the union of the member names of its rows, in
// the order they first appear (the first row's names in their order, then each
// name no earlier row holds, in the order the rows are read). A row that lacks a
// name reads that column as null.
//
// open_input reads the first row's names only (its header); these extend it.
// Rows are walked member by member exactly as the row scan walks them
// (json_row_scan.h), so the union holds every name a row scan can match.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "input/open_input.h"

namespace quorvex {

// The text is walked in blocks of this many bytes (each one moved to the start of
// a line), on up to `threads` threads; the blocks, and so the result, do not
// depend on the thread count.
inline constexpr uint64_t kJsonUnionBlockBytes = 8u << 20;

// Extends the header of an NDJSON input to the union over all its rows; does
// nothing to a CSV input. Errors: the out-of-memory error. (Like a CSV header,
// the union may hold more names than one read can want: the column plan and
// the readers check what is wanted.)
// `block_bytes` is the block length (kJsonUnionBlockBytes but in tests).
Status complete_json_header(TextInput& input, uint64_t threads, uint64_t block_bytes = kJsonUnionBlockBytes);

// Appends to the header the names it does not hold yet, each once, in the order
// given: the names rows were found to add (note_new_json_names), in row order.
// May throw std::bad_alloc.
void append_json_names(std::vector<std::string>& header, std::vector<std::string> names);

// The same over the first `rows` rows only (blank lines are no rows), for a reader
// that shows no more than those.
Status extend_json_header_over_rows(TextInput& input, uint64_t rows);

}  // namespace quorvex
