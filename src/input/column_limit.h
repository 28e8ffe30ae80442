// The most columns one read can want. A row's slots are 16-bit numbers, so a row
// layout (and the Parquet decoder, which lays rows out the same way) holds at most
// this many; every reader checks the count before it builds anything per column.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"

namespace quorvex {

inline constexpr uint64_t kMaxWantedColumns = 65536;

// "too many columns to read: {n} wanted, at most 65536 can be read" above the limit.
inline Status check_wanted_column_count(uint64_t n) {
    if (n > kMaxWantedColumns)
        return fail("too many columns to read: " + std::to_string(n) + " wanted, at most " +
                    std::to_string(kMaxWantedColumns) + " can be read");
    return {};
}

}  // namespace quorvex
