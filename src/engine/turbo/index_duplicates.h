// The duplicate-key section of one side, from its key index: every key id counted
// on two or more rows, with the report texts of its key (recorded by the index, or
// read back from its first row). Also the read of a row's key bytes, which the
// key order needs for a key whose texts were repaired.
#pragma once

#include <cstdint>
#include <span>

#include "base/error.h"
#include "base/value_rules.h"
#include "diff/duplicate_section.h"
#include "diff/engine_settings.h"
#include "engine/turbo/key_index.h"
#include "engine/turbo/raw_rows.h"
#include "input/loaded_side.h"

namespace quorvex {

Result<RowTable> build_duplicate_section(const LoadedSide& side, const KeyIndex& index, const EngineSettings& settings);

// Both sides' duplicate-key sections, A's first; empty ones (the key's columns
// only) when the run keeps no rows.
struct DuplicateSections {
    RowTable a, b;
};
Result<DuplicateSections> build_duplicate_sections(const LoadedSide& side_a, const KeyIndex& index_a,
                                                   const LoadedSide& side_b, const KeyIndex& index_b,
                                                   const EngineSettings& settings);

// The bytes row `row`'s first k cells compare by (the value rules applied, bytes
// that are not UTF-8 kept), read again from the side, or from `captured` when it
// holds the row (label "the key order").
Result<TextRow> read_key_bytes(const LoadedSide& side, std::span<const uint64_t> offsets, uint64_t row, uint64_t k,
                               const ValueRules& rules, const CapturedRows* captured = nullptr,
                               RowSide which = RowSide::A);

}  // namespace quorvex
