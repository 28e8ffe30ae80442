// The turbo engine: the default engine for every input format.
//
// It opens both inputs, resolves the columns and, in its two-pass path, reads
// and indexes the two sides at the same time (B on a thread of its own, each
// side with half the workers), builds the duplicate-key sections, joins A's keys
// against B's index and has the result assembled.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "diff/engine_result.h"
#include "diff/engine_settings.h"
#include "engine/turbo/key_index.h"
#include "input/loaded_side.h"
#include "input/open_input.h"

namespace quorvex {

// One side after the first pass: its layout and its key index.
struct TurboSide {
    LoadedSide side;
    KeyIndex index;
};

// What both readers share, read-only.
struct ReaderContext {
    std::vector<std::string> wanted;    // the key names, then the compared names
    std::vector<std::string> wanted_b;  // B's names of the same columns; empty: B names them as A does
    uint64_t key_count = 0;
    uint64_t threads = 1;  // per reader
    const EngineSettings* settings = nullptr;
    std::vector<std::string> extra_a;  // each side's not-compared names, read for the shown rows
    std::vector<std::string> extra_b;
    // An NDJSON side's sweep checks its rows' member names against its header
    // (KeyIndex::unknown_names).
    bool check_member_names = false;
};

// Lays the input out for the wanted columns (k key columns first) with `threads`
// workers. A Parquet input is decoded here and records the lap
// "{label}parquet decode (par)".
// `extra` names the side's not-compared columns (TextSide::extra; a Parquet side
// decodes them apart, LaidOutSide::extra).
Result<LoadedSide> lay_out_side(OpenedInput input, std::span<const std::string> wanted, uint64_t k, uint64_t threads,
                                std::string_view label, std::span<const std::string> extra = {});
// Lays the input out for the wanted columns (by B's names when `b_side`) and builds
// its key index; `label` ("A " or "B ") prefixes the index build's phase lines.
Result<TurboSide> load_and_index_side(const ReaderContext& context, OpenedInput input, bool b_side,
                                      std::string_view label);
// Reads both sides at once, A on this thread and B on a thread of its own, each
// taking its opened input out of its slot exactly once ("the B side was read
// twice" when B's slot is empty).
Result<std::vector<TurboSide>> read_both_sides(const ReaderContext& context, OpenedInput input_a, OpenedInput input_b);

Result<EngineResult> run_turbo_engine(const std::string& path_a, const std::string& path_b,
                                      const EngineSettings& settings);
// The same on inputs already opened, their columns complete (an NDJSON side's
// header extended to the union of its rows' names).
Result<EngineResult> run_turbo_engine_on_inputs(OpenedInput input_a, OpenedInput input_b,
                                                const EngineSettings& settings);

}  // namespace quorvex
