// Keys built to collide under an unkeyed, invertible word mix must spread under
// the key hashes: with a public mix h = (h XOR w) × P, h ^= h >> 29, the second
// word of a 16-byte key can be solved for so that every key reaches one hash, and
// every insert into the key index would then walk one long chain.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/pqdiff/dictionary_interner.h"
#include "engine/turbo/key_hash.h"
#include "engine/turbo/key_index.h"
#include "turbo_index_util.h"

using namespace quorvex;
using namespace quorvex::testing_util;

namespace {

constexpr uint64_t kBasis = 0xcbf29ce484222325ull;
constexpr uint64_t kPrime = 0x100000001b3ull;
constexpr uint64_t kTarget = 0x0123456789abcdefull;
constexpr uint64_t kKeys = 20000;

uint64_t unkeyed_mix(uint64_t h, uint64_t w) {
    h = (h ^ w) * kPrime;
    return h ^ (h >> 29);
}

uint64_t inverse_of_odd(uint64_t a) {
    uint64_t x = a;  // correct to 3 bits; each step doubles them
    for (int i = 0; i < 5; ++i) x *= 2 - a * x;
    return x;
}

uint64_t undo_xorshift29(uint64_t y) { return y ^ (y >> 29) ^ (y >> 58); }

uint64_t word_of(const std::string& bytes, size_t at) {
    uint64_t w;
    std::memcpy(&w, bytes.data() + at, 8);
    return w;
}

// `count` 16-byte keys that all bring the unkeyed mix from `start` to kTarget: a
// first word of our choosing (distinct digits), then the word solved for.
std::vector<std::string> crafted_keys(uint64_t start, uint64_t count) {
    const uint64_t before_shift = undo_xorshift29(kTarget) * inverse_of_odd(kPrime);
    std::vector<std::string> keys;
    for (uint64_t i = 0; i < count; ++i) {
        std::string first = std::to_string(10000000 + i);
        const uint64_t second = unkeyed_mix(start, word_of(first, 0)) ^ before_shift;
        std::string key = first + std::string(8, '\0');
        std::memcpy(key.data() + 8, &second, 8);
        EXPECT_EQ(unkeyed_mix(unkeyed_mix(start, word_of(key, 0)), word_of(key, 8)), kTarget);
        keys.push_back(std::move(key));
    }
    return keys;
}

TEST(CraftedKeys, SpreadOverTheTurboKeyHashAndKeyIndex) {
    NarrowHashScope no_mask{std::nullopt};
    const std::vector<std::string> keys = crafted_keys(kBasis, kKeys);
    std::vector<std::vector<std::optional<std::string>>> rows;
    for (const std::string& key : keys) rows.push_back({key});
    LoadedSide side = make_laid_out_side(rows, 1);

    auto index = build_key_index(side, 1, settings_with_key({"id"}), 1, "A ");
    ASSERT_TRUE(index) << index.error().message;
    ASSERT_EQ(index->distinct_keys(), kKeys);
    const std::unordered_set<uint64_t> distinct(index->hashes.begin(), index->hashes.end());
    EXPECT_EQ(distinct.size(), kKeys);

    // How far each key sits from its home slot, along the probe.
    uint64_t longest = 0;
    for (uint64_t s = 0; s < index->slots.size(); ++s) {
        const uint32_t v = index->slots[s];
        if (v == 0) continue;
        const uint64_t row = (v & index->id_mask) - 1;
        const uint64_t home = home_slot(index->hashes[row], index->home_mask);
        longest = std::max<uint64_t>(longest, (s - home) & index->probe_mask);
    }
    EXPECT_LT(longest, 1000u);
}

TEST(CraftedKeys, SpreadOverTheDictionaryInternerHash) {
    // The interner's unkeyed hash mixed the byte count (a word of its own) first.
    const uint64_t length_state = (unkeyed_mix(kBasis, 16) ^ 8) * kPrime;
    const std::vector<std::string> keys = crafted_keys(length_state ^ kBasis, kKeys);
    std::unordered_set<uint64_t> distinct, low_bits;
    for (const std::string& key : keys) {
        const uint64_t h = hash_key_string(key);
        distinct.insert(h);
        low_bits.insert(h & 0xFFFF);
    }
    EXPECT_EQ(distinct.size(), kKeys);
    // 20000 keys over 65536 home slots: a fair spread fills thousands.
    EXPECT_GT(low_bits.size(), 10000u);
    DictionaryInterner interner;
    for (uint64_t i = 0; i < kKeys; ++i) EXPECT_EQ(interner.intern(keys[i]), i);
}

}  // namespace
