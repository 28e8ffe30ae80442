// What the turbo engine holds in memory beyond the mapped inputs, estimated from
// the rows it reads: per row of each side its position and key hash, its slot in
// the key index and its key's entry; the matched-row bitmap; a decoded Parquet
// side's laid-out rows. The two-pass join indexes both sides; the one-pass join
// indexes B and joins A as it sweeps it.
#pragma once

#include <cstdint>

namespace quorvex {

// Bytes per indexed row (offset 8, hash 8, index slots and key lists about 24, the rest 8).
inline constexpr uint64_t kTurboIndexedRowBytes = 48;
// Bytes per row of a side swept while it is joined.
inline constexpr uint64_t kTurboSweptRowBytes = 16;

struct TurboMemoryNeed {
    uint64_t two_pass = 0;
    uint64_t one_pass = 0;
};

inline uint64_t saturating_need(uint64_t rows, uint64_t per_row, uint64_t extra) {
    uint64_t bytes = 0;
    if (__builtin_mul_overflow(rows, per_row, &bytes) || __builtin_add_overflow(bytes, extra, &bytes))
        return UINT64_MAX;
    return bytes;
}

// `decoded`: bytes the sides' decoded values take (Parquet sides), 0 for text.
inline TurboMemoryNeed estimate_turbo_memory(uint64_t rows_a, uint64_t rows_b, uint64_t decoded) {
    TurboMemoryNeed need;
    const uint64_t rows = rows_a > UINT64_MAX - rows_b ? UINT64_MAX : rows_a + rows_b;
    need.two_pass = saturating_need(rows, kTurboIndexedRowBytes, decoded);
    need.one_pass =
        saturating_need(rows_b, kTurboIndexedRowBytes, saturating_need(rows_a, kTurboSweptRowBytes, decoded));
    return need;
}

}  // namespace quorvex
