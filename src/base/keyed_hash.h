// Keyed hashing for hash tables whose keys come from the input, so that nobody
// can choose keys that all land in one bucket.
//  - keyed_hash: SipHash-1-3 under a 128-bit key drawn at random for each table.
//  - The word mix: the fast keyed mix of the engines' key hashes. Each 8-byte
//    word is XORed into the state, which is then folded-multiplied (the high and
//    low halves of its 128-bit product XORed) by a secret multiplier; each field is
//    closed by folding in its byte count (or a null marker) under a second secret
//    multiplier, and a keyed fold finishes the hash. Its secret words come from
//    the process's hash secret, drawn once per process, so that equal keys hash
//    alike in every table of a run, whichever side or engine holds them.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

namespace quorvex {

struct HashKey {
    uint64_t k0 = 0;
    uint64_t k1 = 0;

    bool operator==(const HashKey&) const = default;
};

// A fresh random key (the system's random source; if that fails, the clock and
// addresses mixed together, which still differ from run to run).
HashKey draw_hash_key();

// SipHash-1-3 of the bytes under the key.
uint64_t keyed_hash(const HashKey& key, std::string_view bytes);

// ---------------------------------------------------------------------------
// The process's hash secret.

// The secret that a value of QUORVEX_HASH_SECRET sets (nullptr: unset): exactly 32
// hex digits, either case, read as k0 (the first 16) and k1. Anything else is none.
std::optional<HashKey> parse_hash_secret(const char* value);
// Gives the process's secret before its first use (the command line passes
// QUORVEX_HASH_SECRET, a testing aid, so that runs can be repeated under one
// secret); a call after the first use changes nothing.
void choose_process_hash_secret(const HashKey& secret);
// The process's secret: the one chosen, else a random key; settled at first use.
const HashKey& process_hash_secret();

// ---------------------------------------------------------------------------
// The word mix.

struct WordMixKey {
    uint64_t seed = 0;      // the state a key's hash starts from
    uint64_t word = 0;      // the multiplier of every 8-byte word
    uint64_t field = 0;     // the multiplier that closes every field
    uint64_t finish_x = 0;  // the finaliser: fold(h XOR finish_x, finish_m)
    uint64_t finish_m = 0;
};

// The mix's words under a secret (each a SipHash of a fixed label; multipliers odd).
WordMixKey derive_word_mix_key(const HashKey& secret);
// The mix's words under the process's secret, derived once.
const WordMixKey& process_word_mix_key();

// The high and low halves of a × b (128 bits) XORed together.
inline uint64_t folded_multiply(uint64_t a, uint64_t b) {
    __extension__ using u128 = unsigned __int128;
    const u128 p = static_cast<u128>(a) * b;
    return static_cast<uint64_t>(p) ^ static_cast<uint64_t>(p >> 64);
}

// One 8-byte word (little-endian, a short last word padded with zero bytes above).
inline uint64_t mix_key_word(const WordMixKey& key, uint64_t h, uint64_t word) {
    return folded_multiply(h ^ word, key.word);
}

// Closes a field: `closer` is its byte count, or a marker for a null field.
inline uint64_t close_key_field(const WordMixKey& key, uint64_t h, uint64_t closer) {
    return folded_multiply(h ^ closer, key.field);
}

// The marker that closes a null field (a byte count is never this large).
inline constexpr uint64_t kNullKeyFieldMarker = 0x9e3779b97f4a7c15ull;
inline uint64_t close_null_key_field(const WordMixKey& key, uint64_t h) {
    return close_key_field(key, h, kNullKeyFieldMarker);
}

inline uint64_t finish_key_hash(const WordMixKey& key, uint64_t h) {
    return folded_multiply(h ^ key.finish_x, key.finish_m);
}

namespace word_mix_detail {

inline uint64_t load64(const unsigned char* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}
inline uint64_t load32(const unsigned char* p) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}

// The last 1..7 bytes [p, p + r) of a run of bytes as one little-endian word with
// zero high bytes, read without leaving the run: `before` bytes of the run lie
// before p.
inline uint64_t tail_word(const unsigned char* p, uint64_t r, uint64_t before) {
    if (before >= 8 - r) {
        // One eight-byte load ending at the run's last byte.
        return load64(p + r - 8) >> (8 * (8 - r));
    }
    if (r >= 4) return load32(p) | (load32(p + r - 4) << (8 * (r - 4)));
    return static_cast<uint64_t>(p[0]) | (static_cast<uint64_t>(p[r / 2]) << (8 * (r / 2))) |
           (static_cast<uint64_t>(p[r - 1]) << (8 * (r - 1)));
}

}  // namespace word_mix_detail

// The words of n bytes at p, in order, eight bytes to a word (the field is not
// closed here).
inline uint64_t mix_key_bytes(const WordMixKey& key, uint64_t h, const unsigned char* p, uint64_t n) {
    using namespace word_mix_detail;
    const unsigned char* start = p;
    uint64_t left = n;
    while (left >= 32) {
        const uint64_t w0 = load64(p), w1 = load64(p + 8), w2 = load64(p + 16), w3 = load64(p + 24);
        h = mix_key_word(key, h, w0);
        h = mix_key_word(key, h, w1);
        h = mix_key_word(key, h, w2);
        h = mix_key_word(key, h, w3);
        p += 32;
        left -= 32;
    }
    while (left >= 8) {
        h = mix_key_word(key, h, load64(p));
        p += 8;
        left -= 8;
    }
    if (left > 0) h = mix_key_word(key, h, tail_word(p, left, static_cast<uint64_t>(p - start)));
    return h;
}

// One field of bytes: its words, then its byte count.
inline uint64_t mix_key_field(const WordMixKey& key, uint64_t h, std::string_view bytes) {
    h = mix_key_bytes(key, h, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return close_key_field(key, h, bytes.size());
}

// One string's hash under the word mix: its words, its byte count, the keyed
// finish. For tables of names and values read from the input.
inline uint64_t hash_key_string(const WordMixKey& key, std::string_view bytes) {
    return finish_key_hash(key, mix_key_field(key, key.seed, bytes));
}
inline uint64_t hash_key_string(std::string_view bytes) { return hash_key_string(process_word_mix_key(), bytes); }

}  // namespace quorvex
