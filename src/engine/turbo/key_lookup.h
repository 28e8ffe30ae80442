// Looking a row of the other side up in a key index, with a hint that may prove
// the row from raw bytes before its key cells are compared.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "diff/engine_settings.h"
#include "engine/turbo/key_index.h"
#include "input/loaded_side.h"
#include "input/slab.h"

namespace quorvex {

enum class LookupOutcome : uint8_t {
    Found = 0,           // key cells equal (or, without probe key cells, the first hash-equal key)
    FoundIdentical = 1,  // the hint proved the row from raw bytes
    Absent = 2,
};

enum class LookupHintKind : uint8_t {
    None,
    // CSV: the probing row's bytes from its first byte up to (not including) the end
    // of its last wanted field. Matches when the candidate row begins with them and
    // the next byte is the delimiter, a line feed or the end of the text.
    Prefix,
    // NDJSON: the probing row's bytes through one byte past the furthest end of its
    // wanted values. Matches when the two rows agree byte for byte on every wanted
    // column (members that are not wanted may differ).
    WholeRow,
    // Laid-out (decoded Parquet) rows: the probing row's bytes, none of its cells a
    // reference to an earlier row. Matches when the candidate row begins with them:
    // its cells are then the same, one by one.
    LaidOutRow,
};

struct LookupHint {
    LookupHintKind kind = LookupHintKind::None;
    std::string_view bytes;
    char delimiter = ',';
};

struct LookupResult {
    uint32_t row = 0;  // the first row of the key found (meaningless when absent)
    LookupOutcome outcome = LookupOutcome::Absent;
};

// Looks up a row of the other side with key hash `hash`. `probe_keys` are its k
// key cells in `probe_slab`, or nullptr when the caller has not parsed the row:
// then no cells are compared and the first key with an equal hash is the answer
// (Found, a candidate) unless the hint proves it (FoundIdentical). With probe keys,
// a candidate's whole row is parsed into `candidate_cells` (size: the side's width),
// which holds the found row's cells when the outcome is Found.
LookupResult lookup_row_in_key_index(const KeyIndex& index, const LoadedSide& side, const InputSlab& probe_slab,
                                     const FieldHandle* probe_keys, uint64_t k, uint64_t hash,
                                     const EngineSettings& settings, const LookupHint& hint,
                                     std::span<FieldHandle> candidate_cells);

}  // namespace quorvex
