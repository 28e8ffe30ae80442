/*
 * Turns the QUORVEX_SORTMERGE_BATCH_BYTES value into a batch limit. Only an optional plus sign and
 * decimal digits, with white space around them, give a limit; any other value, and a missing one,
 * give the default.
 */
#include "engine/sortmerge/batch_limit.h"

#include <cstdlib>

#include "base/unicode.h"

namespace quorvex {

uint64_t parse_batch_limit(std::optional<std::string_view> value) {
    if (!value || !is_valid_utf8(*value)) return kDefaultBatchLimit;
    std::string_view text = strip_white_space(*value);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return kDefaultBatchLimit;
    uint64_t limit = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return kDefaultBatchLimit;
        // A value above 2^64 − 1, such as twenty nines, overflows here and gives the default
        // instead of a wrapped number.
        if (__builtin_mul_overflow(limit, 10, &limit) || __builtin_add_overflow(limit, c - '0', &limit))
            return kDefaultBatchLimit;
    }
    // Zero, as in "+0" or "000", is no usable limit and gives the default.
    return limit == 0 ? kDefaultBatchLimit : limit;
}

uint64_t read_batch_limit() {
    const char* value = std::getenv("QUORVEX_SORTMERGE_BATCH_BYTES");
    return parse_batch_limit(value ? std::optional<std::string_view>(value) : std::nullopt);
}

}  // namespace quorvex
