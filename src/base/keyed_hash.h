// Keyed hashing for hash tables whose keys come from the input: SipHash-1-3
// under a 128-bit key drawn at random for each table, so that nobody can
// choose keys that all land in one bucket.
#pragma once

#include <cstdint>
#include <string_view>

namespace quorvex {

struct HashKey {
    uint64_t k0 = 0;
    uint64_t k1 = 0;
};

// A fresh random key (the system's random source; if that fails, the clock and
// addresses mixed together, which still differ from run to run).
HashKey draw_hash_key();

// SipHash-1-3 of the bytes under the key.
uint64_t keyed_hash(const HashKey& key, std::string_view bytes);

}  // namespace quorvex
