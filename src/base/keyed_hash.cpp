#include "base/keyed_hash.h"

#include <sys/random.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <cstring>

namespace quorvex {

namespace {

inline void sip_round(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3) {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
}

uint64_t mix64(uint64_t x) {
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ull;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

}  // namespace

HashKey draw_hash_key() {
    uint64_t words[2];
    size_t got = 0;
    while (got < sizeof words) {
        ssize_t r = ::getrandom(reinterpret_cast<char*>(words) + got, sizeof words - got, GRND_NONBLOCK);
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    if (got == sizeof words) return HashKey{words[0], words[1]};
    static std::atomic<uint64_t> counter{0};
    uint64_t t = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    uint64_t a = reinterpret_cast<uintptr_t>(&counter) ^ reinterpret_cast<uintptr_t>(&got);
    uint64_t n = counter.fetch_add(1, std::memory_order_relaxed);
    return HashKey{mix64(t ^ mix64(a)), mix64(t + 0x9e3779b97f4a7c15ull * (n + 1))};
}

uint64_t keyed_hash(const HashKey& key, std::string_view bytes) {
    uint64_t v0 = key.k0 ^ 0x736f6d6570736575ull;
    uint64_t v1 = key.k1 ^ 0x646f72616e646f6dull;
    uint64_t v2 = key.k0 ^ 0x6c7967656e657261ull;
    uint64_t v3 = key.k1 ^ 0x7465646279746573ull;
    const char* p = bytes.data();
    const size_t n = bytes.size();
    const char* end = p + (n & ~size_t{7});
    for (; p != end; p += 8) {
        uint64_t m;
        std::memcpy(&m, p, 8);
        v3 ^= m;
        sip_round(v0, v1, v2, v3);
        v0 ^= m;
    }
    uint64_t last = static_cast<uint64_t>(n) << 56;
    size_t rest = n & 7;
    if (rest > 0) {
        uint64_t tail = 0;
        std::memcpy(&tail, p, rest);
        last |= tail;
    }
    v3 ^= last;
    sip_round(v0, v1, v2, v3);
    v0 ^= last;
    v2 ^= 0xff;
    sip_round(v0, v1, v2, v3);
    sip_round(v0, v1, v2, v3);
    sip_round(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
}

}  // namespace quorvex
