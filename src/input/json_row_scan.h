// The NDJSON row scan: which wanted slot each member name feeds (a keyed table
// of the names), and one row's member values scanned into those slots.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/error.h"
#include "input/slab.h"

namespace quorvex {

// NDJSON side: which slot each key name feeds.
struct JsonKeyTable {
    std::vector<std::optional<std::string>> names;  // per slot: its name when the header has it
    std::vector<int32_t> table;                     // open addressing: -1 empty, else a name index
    std::vector<int32_t> slot_per_name;             // first equal name's index, -1 for absent names
    uint64_t mask = 0;                              // table size - 1
    uint64_t first_occurrence_count = 0;            // w: slots below w keep the first value seen
    uint64_t max_name_length = 0;
};

// `names[s]`: the name of slot s when the header has it; k: the key count.
Result<JsonKeyTable> build_json_key_table(std::span<const std::optional<std::string>> names, uint64_t k);
// The name index of a key (its bytes as decoded), or none.
std::optional<uint32_t> lookup_json_key(const JsonKeyTable& table, std::string_view key);
uint64_t json_key_hash(std::string_view key);

// Scans the NDJSON row that starts at `offset` into row[0..n) (every slot set,
// null when the row lacks it) and returns where the next row begins (the limit
// at the end). Without `NeedEnd` the scan stops once every wanted key has a
// value, when all of them keep their first value (a key-only table), and returns
// where it stopped.
template <bool NeedEnd>
uint64_t parse_json_row(const JsonKeyTable& t, const char* text, uint64_t limit, uint64_t offset, FieldHandle* row,
                        uint64_t n);
extern template uint64_t parse_json_row<true>(const JsonKeyTable&, const char*, uint64_t, uint64_t, FieldHandle*,
                                              uint64_t);
extern template uint64_t parse_json_row<false>(const JsonKeyTable&, const char*, uint64_t, uint64_t, FieldHandle*,
                                               uint64_t);

// parse_json_row<true> that also walks every member after the wanted ones and
// sets `unknown` when a member's name is none of the names of `header` (a table
// of every header name, k = 0). A key is matched by its bytes as decoded, so a
// name repaired from invalid UTF-8 reads as unknown: `unknown` may say so of a
// row whose names the header does hold, never the other way round.
uint64_t parse_json_row_noting_unknown_names(const JsonKeyTable& t, const JsonKeyTable& header, const char* text,
                                             uint64_t limit, uint64_t offset, FieldHandle* row, uint64_t n,
                                             bool& unknown);

// The column names known so far (a header, which may hold more names than a row
// layout can want): each name's first position.
struct KnownJsonNames {
    std::span<const std::string> names;
    std::unordered_map<std::string_view, uint64_t> first_position;
};
// May throw std::bad_alloc; `names` must outlive the result.
KnownJsonNames make_known_json_names(std::span<const std::string> names);

// The member names that rows hold beyond the known ones, each kept once, in the
// order first met; a name is its text as a column name (the key decoded, invalid
// UTF-8 repaired).
struct NewJsonNames {
    std::vector<std::string> names;
    std::unordered_set<std::string> seen;  // the same names, for lookup
};

// Walks the NDJSON row that starts at `offset` (in `slab`, whose mode is Json)
// member by member as parse_json_row<true> does, notes in `out` every member name
// that neither `known` nor `out` holds, and returns where the next row begins
// (the limit at the end). May throw std::bad_alloc.
uint64_t note_new_json_names(const KnownJsonNames& known, const InputSlab& slab, uint64_t limit, uint64_t offset,
                             NewJsonNames& out);

}  // namespace quorvex
