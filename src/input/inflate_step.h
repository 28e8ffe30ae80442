// One step of zlib's inflate, shared by the gzip reader of compressed inputs and
// the gzip decoder of Parquet pages: the decoder is pointed at the bytes it may
// take and the room it may fill, and says how much of each it used.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdint>

namespace quorvex {

struct InflateStep {
    uint64_t took = 0;  // input bytes used
    uint64_t gave = 0;  // output bytes written
    int code = Z_OK;    // what inflate returned
};

// Inflates from `in_size` bytes at `in` into `out_room` bytes at `out` (each
// taken at most UINT_MAX at a time).
inline InflateStep inflate_step(z_stream& z, const char* in, uint64_t in_size, char* out, uint64_t out_room) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
    z.avail_in = static_cast<uInt>(std::min<uint64_t>(in_size, UINT_MAX));
    z.next_out = reinterpret_cast<Bytef*>(out);
    z.avail_out = static_cast<uInt>(std::min<uint64_t>(out_room, UINT_MAX));
    const uInt avail_in_before = z.avail_in, avail_out_before = z.avail_out;
    InflateStep step;
    step.code = inflate(&z, Z_NO_FLUSH);
    step.took = avail_in_before - z.avail_in;
    step.gave = avail_out_before - z.avail_out;
    return step;
}

}  // namespace quorvex
