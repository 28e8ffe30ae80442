// The sweep: one laid-out side becomes two arrays with one entry per data row, in
// file order: the row's position and its key hash.
//
// A text side is cut into byte chunks that begin at row starts and the chunks are
// swept in parallel; a row belongs to the chunk in which it starts. CSV is first
// cut at plain line feeds; when a chunk's last row runs past the next bound (a
// quoted line break straddled it) the sweep is redone over bounds placed by quote
// parity, and when those disagree too (stray quotes inside unquoted fields throw
// the parity off) it is redone as one chunk. A chunk result is accepted only when
// every chunk stopped exactly at the next bound, which proves that every bound is
// a row start, so the rows are always those of a one-chunk sweep.
//
// A laid-out (decoded Parquet) side is cut into row ranges; its positions are, as
// for text, the rows' first bytes. With a join sink its rows are joined as they are hashed, like a text
// side's.
//
// A field too large for a handle is refused, never hashed as empty: any key field,
// and any wanted field of a row long enough to hold one.
//
// Given the names of an NDJSON side's header (its first row's names), the sweep
// also walks every member of every row and tells whether some row holds a name
// the header lacks: the side's columns are then more than its header, and the
// engine widens the header and sweeps again. Each chunk keeps its own answer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "base/alloc.h"
#include "base/error.h"
#include "base/phase_timer.h"
#include "diff/engine_settings.h"
#include "input/loaded_side.h"
#include "input/read_notes.h"

namespace quorvex {

// CSV and NDJSON inputs under this many data bytes are swept as one chunk.
inline constexpr uint64_t kMinSplitBytes = 4194304;
// A laid-out side gets one part per this many rows (at most one per thread).
inline constexpr uint64_t kLaidOutRowsPerPart = 16384;

// "a field larger than 8388607 bytes is more than this engine packs; use --engine
// native" for a CSV side (mode Csv); for an NDJSON side (Json) or a decoded Parquet
// side (None) the advice says that the engines taking larger fields take them from
// CSV only.
RunError make_oversized_field_error(EscapeMode mode);

// ---------------------------------------------------------------------------
// The one-pass join's hook into the sweep of side A. With a sink, every row of a
// chunk is handed to that chunk's joiner as soon as its end is known. The sink is
// implemented by the one-pass join; without one the sweep joins nothing.

class ChunkJoiner {
public:
    virtual ~ChunkJoiner() = default;
    // The hash of the newest row, one row before it is joined (to prefetch its slot).
    virtual void prefetch(uint64_t hash) = 0;
    // One row: its chunk-local number (0 for the chunk's first row), first byte, end, hash.
    virtual void join_row(uint64_t local_row, uint64_t position, uint64_t end, uint64_t hash) = 0;
    // The chunk was accepted as rows [first_row, end_row) of the side.
    virtual void finish(uint64_t first_row, uint64_t end_row) = 0;
};

class JoinSink {
public:
    virtual ~JoinSink() = default;
    // A fresh joiner for one text chunk; called on the thread that sweeps it.
    virtual Result<std::unique_ptr<ChunkJoiner>> start_chunk() const = 0;
    // A whole sweep attempt is being thrown away: undo what its joiners marked.
    virtual void discard_attempt() const = 0;
};

// A chunk's joiner after the sweep, with the rows it covers.
struct ChunkTally {
    std::unique_ptr<ChunkJoiner> joiner;
    uint64_t first_row = 0;
    uint64_t end_row = 0;
};

// ---------------------------------------------------------------------------

// One 64-bit word per row (offsets, hashes). Resizing leaves new entries unwritten,
// so the gather writes (and first touches) them on all threads at once.
using RowWords = UninitializedVector<uint64_t>;

// One swept text chunk (or laid-out part).
struct SweptChunk {
    RowWords offsets;                     // the first byte of each row started in the chunk
    RowWords hashes;                      // parallel to offsets
    uint64_t stop = 0;                    // start of the first row at or after the chunk's end
    std::unique_ptr<ChunkJoiner> joiner;  // with a join sink only
    InputReadNotes notes;                 // firsts: row starts
    bool unknown_names = false;           // a row held a member name the header lacks
};

// A whole side, swept.
struct SweptRows {
    RowWords offsets;
    RowWords hashes;
    std::vector<ChunkTally> tallies;  // with a join sink only, in chunk order
    InputReadNotes notes;             // what the rows' reading met; firsts: lines
    uint64_t attempts = 0;       // sweeps run: 1; CSV 2 with quote-aware bounds, 3 as one chunk; NDJSON 2 as one chunk
    bool unknown_names = false;  // with header names: a row held a member name the header lacks
};

// Sweeps the side and records the lap "sweep (parallel)" on `timer` (also for a
// side without rows). k is the number of key columns (the first k wanted ones).
// `header_names`: a table of every header name of an NDJSON side (k = 0), for the
// check of its rows' member names; none for no check.
Result<SweptRows> sweep_side(const LoadedSide& side, uint64_t k, const EngineSettings& settings, uint64_t threads,
                             PhaseTimer& timer, const JoinSink* sink = nullptr,
                             const JsonKeyTable* header_names = nullptr);

// start + i × (end − start) / parts for i = 1 .. parts − 1.
std::vector<uint64_t> split_range_evenly(uint64_t start, uint64_t end, uint64_t parts);

// Chunk bounds over [start, end): start, the kept inner bounds, end. One chunk when
// threads < 2 or the region is under kMinSplitBytes. Plain newlines: each candidate
// moves past the next LF. Quote-aware: past the next LF met with even quote parity.
// (The quote counts and scans run on workers; a worker's internal failure gives
// "a comparison worker failed".)
Result<std::vector<uint64_t>> split_text_into_row_chunks(const char* text, uint64_t start, uint64_t end,
                                                         uint64_t threads, bool quote_aware);

// The double quotes in [entries[i], entries[i + 1]) (never past `end`).
uint64_t count_quotes_in_chunk(const char* text, uint64_t end, std::span<const uint64_t> entries, size_t i);

// Chunk i of `bounds` (rows starting in [bounds[i], bounds[i + 1])).
Result<SweptChunk> sweep_text_chunk(const TextSide& side, std::span<const uint64_t> bounds, size_t i, uint64_t k,
                                    const EngineSettings& settings, const JoinSink* sink = nullptr,
                                    const JsonKeyTable* header_names = nullptr);

// Every chunk, chunk 0 on the caller and the others on workers; one result per
// chunk, in chunk order (a worker's internal failure: "a comparison worker failed").
Result<std::vector<Result<SweptChunk>>> sweep_chunks_parallel(const TextSide& side, std::span<const uint64_t> bounds,
                                                              uint64_t k, const EngineSettings& settings,
                                                              const JoinSink* sink = nullptr,
                                                              const JsonKeyTable* header_names = nullptr);

// The number of parts a laid-out side of n rows is swept in.
uint64_t laid_out_part_count(uint64_t rows, uint64_t threads);

// Appends the chunk arrays to `dest` (whose spare room must hold them all, else
// "no room to join the sweep's chunks"), the copies running in parallel.
Status concat_chunk_arrays(RowWords& dest, std::vector<RowWords> chunks);

}  // namespace quorvex
