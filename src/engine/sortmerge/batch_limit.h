// How much a side gathers in memory before it writes a sorted run: the estimated
// bytes of a batch (48 bytes a row, plus 32 bytes and the text's length for each
// non-null cell).
#pragma once

#include <cstdint>

#include "diff/engine_settings.h"

namespace quorvex {

inline constexpr uint64_t kDefaultBatchLimit = 33554432;  // 32 MiB
inline constexpr uint64_t kBatchBytesPerRow = 48;
inline constexpr uint64_t kBatchBytesPerCell = 32;

// The limit of a run: the one the settings give (QUORVEX_SORTMERGE_BATCH_BYTES),
// else the default.
inline uint64_t batch_limit(const EngineSettings& settings) {
    return settings.sortmerge_batch_bytes.value_or(kDefaultBatchLimit);
}

}  // namespace quorvex
