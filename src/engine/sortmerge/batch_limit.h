// How much a side gathers in memory before it writes a sorted run: the estimated
// bytes of a batch (48 bytes a row, plus 32 bytes and the text's length for each
// non-null cell).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvex {

inline constexpr uint64_t kDefaultBatchLimit = 33554432;  // 32 MiB
inline constexpr uint64_t kBatchBytesPerRow = 48;
inline constexpr uint64_t kBatchBytesPerCell = 32;

// The limit that a value of QUORVEX_SORTMERGE_BATCH_BYTES gives: a decimal number
// with an optional leading '+', white space around it ignored. Unset, not valid
// UTF-8, empty, anything else, a number past 64 bits and 0 all give the default.
uint64_t parse_batch_limit(std::optional<std::string_view> value);

// The limit from the environment, read each time a side starts spilling.
uint64_t read_batch_limit();

}  // namespace quorvex
