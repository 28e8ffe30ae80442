/*
 * Builds the keyed hashes. draw_hash_key fills a 128-bit key from getrandom, or from a clock-based
 * fallback, and keyed_hash runs SipHash-1-3 under it. The process secret is settled on the first
 * call to process_hash_secret, and the word-mix key is derived from it once, one keyed_hash per
 * label.
 */
#include "base/keyed_hash.h"

#include <sys/random.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <cstring>

namespace quorvex {

namespace {

// One SipHash round over the four state words: keyed_hash runs one per message word and three to
// finish.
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

// Spreads every input bit across the output; only the fallback key uses it.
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
    // getrandom may return fewer bytes than asked, so the loop asks again. An error or a zero
    // return (GRND_NONBLOCK fails rather than waiting) sends the call to the fallback.
    while (got < sizeof words) {
        ssize_t r = ::getrandom(reinterpret_cast<char*>(words) + got, sizeof words - got, GRND_NONBLOCK);
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    if (got == sizeof words) return HashKey{words[0], words[1]};
    static std::atomic<uint64_t> counter{0};
    uint64_t t = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    uint64_t a = reinterpret_cast<uintptr_t>(&counter) ^ reinterpret_cast<uintptr_t>(&got);
    // The counter makes two fallback keys drawn at the same clock reading differ in k1.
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
    // The final word holds the length's low byte at the top and the leftover bytes below it. For
    // 11 bytes it is 11 << 56 OR bytes 8..10; for a multiple of 8 it is the length alone.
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

namespace {

// 0..15 for a hex digit, else none.
std::optional<uint64_t> hex_digit(char c) {
    if (c >= '0' && c <= '9') return static_cast<uint64_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<uint64_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<uint64_t>(c - 'A' + 10);
    return std::nullopt;
}

}  // namespace

std::optional<HashKey> parse_hash_secret(const char* value) {
    if (value == nullptr) return std::nullopt;
    const std::string_view text(value);
    if (text.size() != 32) return std::nullopt;
    uint64_t words[2] = {0, 0};
    for (size_t i = 0; i < text.size(); ++i) {
        auto digit = hex_digit(text[i]);
        if (!digit) return std::nullopt;
        // Each digit shifts into its word from the low end, so the first 16 digits build k0 most
        // significant first. At i = 16 the digits move on to k1.
        words[i / 16] = (words[i / 16] << 4) | *digit;
    }
    return HashKey{words[0], words[1]};
}

namespace {
std::optional<HashKey> g_chosen_secret;  // written only before any thread starts
}  // namespace

void choose_process_hash_secret(const HashKey& secret) { g_chosen_secret = secret; }

const HashKey& process_hash_secret() {
    // A function-local static is initialised once, on the first call and safely across threads, so
    // a secret chosen after that is never read.
    static const HashKey secret = g_chosen_secret ? *g_chosen_secret : draw_hash_key();
    return secret;
}

WordMixKey derive_word_mix_key(const HashKey& secret) {
    WordMixKey key;
    key.seed = keyed_hash(secret, "word mix: seed");
    // OR 1 makes each multiplier odd, so the low half of the product is a one-to-one map of the
    // other factor.
    key.word = keyed_hash(secret, "word mix: word") | 1;
    key.field = keyed_hash(secret, "word mix: field") | 1;
    key.finish_x = keyed_hash(secret, "word mix: finish x");
    key.finish_m = keyed_hash(secret, "word mix: finish m") | 1;
    return key;
}

const WordMixKey& process_word_mix_key() {
    static const WordMixKey key = derive_word_mix_key(process_hash_secret());
    return key;
}

}  // namespace quorvex
