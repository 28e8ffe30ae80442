// Raw copies of the rows that the report will show, taken by the one-pass join
// while the rows' pages are still in memory, and looked up again by row number
// when the report rows are built.
//
// Each worker of the join copies into stores of its own (one per side); after the
// sweep the stores of all chunks become one captured-row set. A row found there is
// parsed from its copy with the side's full layout; any other row is read from
// the input. A store that cannot grow stops capturing, which only costs the
// second read.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "diff/engine_settings.h"
#include "diff/report_rows.h"
#include "input/loaded_side.h"
#include "input/slab.h"

namespace quorvex {

// One captured row: its bytes are bytes[offset, offset + length) of its store.
struct RawRowEntry {
    uint32_t row = 0;
    uint64_t offset = 0;
    uint64_t length = 0;
};

// Rows copied back to back (each from its first byte up to the next row's first
// byte), with an index in capture order.
struct RawRowStore {
    std::string bytes;
    std::vector<RawRowEntry> index;
};

// Copies one row of `bytes.size()` bytes. The first copy reserves room for about
// two row lists' worth of rows like it (at most 64 MiB); when the store cannot
// grow, `capture` is switched off and the store keeps what it has.
void capture_raw_row(bool& capture, RawRowStore& store, uint32_t row, std::string_view bytes, uint64_t row_cap);

enum class RowSide { A, B };

// Where a captured row's copy lies: in slab `slab` of its side, at [offset, offset + length).
struct CapturedRowPlace {
    uint64_t slab = 0;
    uint64_t offset = 0;
    uint64_t length = 0;
};

// One side's captured rows: one slab per chunk (the chunk's copies, in the side's
// escape mode) and the place of every captured row (the first capture wins).
struct CapturedSide {
    std::vector<InputSlab> slabs;
    std::unordered_map<uint32_t, CapturedRowPlace> rows;
};

struct CapturedRows {
    CapturedSide a;
    CapturedSide b;

    const CapturedSide& half(RowSide which) const { return which == RowSide::A ? a : b; }
    // Adds one chunk's store of a side (its rows before any later chunk's). Returns
    // false when the set cannot grow; the rows added so far stay usable.
    bool add_chunk(RowSide which, RawRowStore store, EscapeMode mode);
};

// The row's handles (one per wanted column, preset to null) parsed from its copy,
// and the slab they point into; none when the set does not hold the row or the
// side is not a text side.
const InputSlab* find_captured_row(const CapturedRows& captured, const LoadedSide& side, RowSide which, uint32_t row,
                                   std::span<FieldHandle> out);

// The row's report texts from its copy ("a report row", "a report cell"), or
// none when the set does not hold it (the caller then reads the input).
Result<std::optional<TextRow>> build_text_row_from_capture(const CapturedRows& captured, const LoadedSide& side,
                                                           RowSide which, uint32_t row, const EngineSettings& settings);

}  // namespace quorvex
