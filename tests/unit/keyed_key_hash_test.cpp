// The key hash is keyed by the process's secret: two secrets hash a key apart,
// while under any one secret equal keys hash alike however they are stored.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/keyed_hash.h"
#include "engine/turbo/key_hash.h"
#include "turbo_index_util.h"

using namespace quorvex;
using namespace quorvex::testing_util;

namespace {

// The two secrets differ only in the lowest bit of their second word.
const HashKey kSecretOne{0x0011223344556677ull, 0x8899aabbccddeeffull};
const HashKey kSecretTwo{0x0011223344556677ull, 0x8899aabbccddeefeull};

// One key field stored as `stored` (a handle flagged escaped when `escaped`) in a
// slab of `mode`, hashed under `secret`; a second plain field follows.
uint64_t hash_stored(const HashKey& secret, const std::string& stored, EscapeMode mode, bool escaped,
                     const ValueRules& rules) {
    // The stored key sits at offset 2 with a one-byte separator after it. The second field covers
    // the four bytes of "tail".
    std::string buffer = "xx" + stored + "|tail";
    std::vector<FieldHandle> handles{pack_field_handle(2, stored.size(), escaped),
                                     pack_field_handle(3 + stored.size(), 4, false)};
    InputSlab slab = InputSlab::from_buffer(buffer);
    slab.set_mode(mode);
    return hash_row_key_with(derive_word_mix_key(secret), slab, handles.data(), handles.size(), rules.raw_bytes(),
                             rules, std::nullopt);
}

TEST(HashSecret, ParsesExactlyThirtyTwoHexDigits) {
    struct Case {
        const char* value;
        std::optional<HashKey> secret;
    };
    // A secret must be exactly 32 hex digits, in either case, with nothing else around them. A
    // null value, an empty string, a wrong length, a 0x prefix, a leading space or a non-hex
    // character all give nullopt.
    const Case cases[] = {
        {nullptr, std::nullopt},
        {"", std::nullopt},
        {"00112233445566778899aabbccddeeff", kSecretOne},
        {"00112233445566778899AABBCCDDEEFE", kSecretTwo},
        {"0011223344556677_899aabbccddeeff", std::nullopt},
        {"00112233445566778899aabbccddeef", std::nullopt},
        {"00112233445566778899aabbccddeeff0", std::nullopt},
        {"0x112233445566778899aabbccddeeff", std::nullopt},
        {" 0112233445566778899aabbccddeeff", std::nullopt},
        {"00112233445566778899aabbccddeeg0", std::nullopt},
        {"\xff", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_hash_secret(c.value), c.secret) << (c.value ? c.value : "(unset)");
}

TEST(KeyedKeyHash, TwoSecretsHashAKeyApart) {
    ValueRules raw;
    ValueRules trim;
    trim.trim = true;
    // Short, medium and longer-than-32-byte keys must hash apart under raw and trimmed rules
    // alike.
    for (const ValueRules& rules : {raw, trim}) {
        for (const char* key : {"1", "order-0000042", "a much longer key of more than thirty-two bytes"}) {
            EXPECT_NE(hash_stored(kSecretOne, key, EscapeMode::Csv, false, rules),
                      hash_stored(kSecretTwo, key, EscapeMode::Csv, false, rules))
                << key;
        }
    }
    const WordMixKey one = derive_word_mix_key(kSecretOne), two = derive_word_mix_key(kSecretTwo);
    // Mixing a field directly with each derived key must also give distinct finished hashes.
    EXPECT_NE(finish_key_hash(one, mix_key_field(one, one.seed, "abc")),
              finish_key_hash(two, mix_key_field(two, two.seed, "abc")));
}

TEST(KeyedKeyHash, EqualKeysHashAlikeFromEveryStorageUnderEachSecret) {
    ValueRules raw;
    ValueRules trim_lower;
    trim_lower.trim = true;
    trim_lower.ignore_case = true;
    for (const HashKey& secret : {kSecretOne, kSecretTwo}) {
        // a"b"c-é0123456789 as plain bytes, quoted CSV, escaped JSON and rendered
        // (laid-out) text.
        const std::string plain =
            "a\"b\"c-\xC3\xA9"
            "0123456789";
        const uint64_t expected = hash_stored(secret, plain, EscapeMode::Csv, false, raw);
        // The CSV form doubles the quotes and sets the escaped flag, so the hasher must undo the
        // quoting to match the plain bytes.
        EXPECT_EQ(hash_stored(secret,
                              "a\"\"b\"\"c-\xC3\xA9"
                              "0123456789",
                              EscapeMode::Csv, true, raw),
                  expected);
        EXPECT_EQ(hash_stored(secret, "a\\\"b\\u0022c-\\u00e90123456789", EscapeMode::Json, true, raw), expected);
        // With no escape mode, the escaped flag must leave the bytes as they are.
        EXPECT_EQ(hash_stored(secret, plain, EscapeMode::None, true, raw), expected);
        // Normalising mode: compare values decide.
        const uint64_t normalised = hash_stored(secret, "abc", EscapeMode::Csv, false, trim_lower);
        EXPECT_EQ(hash_stored(secret, "  ABC ", EscapeMode::Csv, false, trim_lower), normalised);
        EXPECT_EQ(hash_stored(secret, "\\u0041bc", EscapeMode::Json, true, trim_lower), normalised);
    }
}

}  // namespace
