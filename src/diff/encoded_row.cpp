/*
 * Reads the varint tags of packed rows by feeding bytes one at a time to VarintBuilder until it
 * reports a whole number.
 */
#include "diff/encoded_row.h"

namespace quorvex {

uint64_t read_varint(const char*& p, const char* end) {
    VarintBuilder number;
    for (;;) {
        check_invariant(p < end, "a packed row cut inside a varint");
        const VarintStatus status = number.add(static_cast<uint8_t>(*p++));
        if (status == VarintStatus::Ok) return number.value();
        check_invariant(status == VarintStatus::Truncated, "a packed row cut inside a varint");
    }
}

}  // namespace quorvex
