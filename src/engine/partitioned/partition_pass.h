// The split of one text input into part files by the part hash of each row's key
// (part_hash.h), in one pass over its text on every worker.
//
// The text is read in rounds of about `round_bytes`: a file mapping's from the
// file into one window (a row that runs past a window is read whole by the next,
// whose window doubles when it holds no whole row), any other text where it is
// held. Each round is cut into one chunk per worker at row starts
// (engine/turbo/sweep.h: plain line feeds, then quote parity, then one chunk, a
// cut kept only when every chunk stopped exactly at the next one's start), each
// worker lists where its rows are, one list per part (rows that follow one
// another in one part as one span), and the lists are written to the part files
// in chunk order, many spans to a write, so that the rows of a part stay in file
// order. A CSV part file begins with the input's header
// line as it is written; an NDJSON part file holds rows only. Rows are copied as
// they are, line ends included.
//
// What reading met (rows that do not fit the header, lines that are no JSON
// objects, bytes that are not UTF-8) is counted here, on the input's own lines;
// an NDJSON side's rows may also note the member names they hold.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/value_rules.h"
#include "diff/engine_settings.h"
#include "engine/partitioned/part_file.h"
#include "engine/partitioned/part_hash.h"
#include "input/json_row_scan.h"
#include "input/open_input.h"
#include "input/read_notes.h"

namespace quorvex {

// One part of a split side: its file and what it holds.
struct SidePart {
    std::string path;
    uint64_t rows = 0;
    uint64_t bytes = 0;  // of rows, the header not counted
};

struct SplitSide {
    std::vector<SidePart> parts;
    uint64_t header_bytes = 0;  // the header line each CSV part begins with
    InputReadNotes notes;       // firsts: the input's lines
    // With SplitRequest::known_json_names: the member names the rows hold beyond
    // those, in row order (a name may repeat; append_json_names keeps it once).
    std::vector<std::string> json_names;
};

struct SplitRequest {
    const std::vector<std::string>* key = nullptr;  // the key column names
    const ValueRules* rules = nullptr;
    uint64_t parts = 1;
    uint64_t threads = 1;
    uint64_t round_bytes = 256u << 20;
    uint64_t room_needed = 0;  // what the whole split writes, for a full disk's message
    // When not 0, each part file is written back every this many bytes
    // (PartFile::create), so that its page cache is never mostly dirty.
    uint64_t writeback_step = 0;
    // When set, the rows of other shards are skipped (their read notes still counted).
    std::optional<KeyShard> shard;
    // When set, an NDJSON side's rows (other shards' too) note the member names
    // they hold beyond these, so that one pass also completes its columns.
    const KnownJsonNames* known_json_names = nullptr;
    const std::string* path = nullptr;  // the input's, for messages

    // Whether a row whose key has the part hash `hash` belongs to this split.
    bool keeps(uint64_t hash) const { return !shard || shard_of_hash(hash, shard->count) == shard->index; }
};

// Splits the text input into request.parts files in `folder`.
Result<SplitSide> split_text_side(const TextInput& input, const SplitRequest& request, SideFolder& folder);

}  // namespace quorvex
