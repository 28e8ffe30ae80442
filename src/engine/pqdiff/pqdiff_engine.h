// The Parquet column engine: two Parquet files compared without ever holding a
// whole row. It reads only the key columns of both files, interns the key columns
// that are dictionary-encoded on both sides, builds one key index per side, pairs
// A's distinct keys with B's, then reads and compares one compared column at a
// time on worker threads.
//
// It reads its inputs through the narrow Parquet reader alone: text columns raw,
// every other flat column (any type, codec, encoding or page version the full
// reader reads) rendered by the full reader's decoder, as the turbo engine shows
// it. An error of that reader whose fall-back flag is set says that the turbo
// engine may still read the files; the compare driver then runs it instead.
#pragma once

#include <string>

#include "base/error.h"
#include "diff/engine_result.h"
#include "diff/engine_settings.h"

namespace quorvex {

Result<EngineResult> run_parquet_engine(const std::string& path_a, const std::string& path_b,
                                        const EngineSettings& settings);

// Row numbers and key ids are 32 bits wide: a side may hold this many rows.
inline constexpr uint64_t kMaxParquetEngineRows = 0xFFFFFFFEull;

}  // namespace quorvex
