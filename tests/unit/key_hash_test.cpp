/*
 * Tests hash_row_key, the keyed hash of a row's key fields, against reference_hash, which restates
 * it byte by byte. The reference reads each field as little-endian 64-bit words. It folds each
 * word into the state with a 128-bit multiply whose two halves are XORed, closes each field with
 * its byte count, and lets a null or empty field fold a single marker. hash_fields lays the fields
 * into a slab at any alignment so the real code runs on them. The tests cover tail lengths, null,
 * empty and oversized fields, escaped fields, the normalising rules and the NarrowHashMask, which
 * is parsed from a bit count and folded into every hash.
 */
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "cli/environment_switches.h"
#include "engine/turbo/key_hash.h"
#include "turbo_index_util.h"

using namespace quorvex;
using namespace quorvex::testing_util;

namespace {

using Fields = std::vector<std::optional<std::string>>;

// The keyed word mix under the process's secret, written out plainly byte by
// byte: `start` (when given) is mixed first, as normalising mode does.
uint64_t reference_hash(const Fields& fields, std::optional<uint64_t> start = std::nullopt) {
    // The keys come from this process's own secret, so the tests compare the two computations and
    // never fixed hash values.
    const WordMixKey& mix = process_word_mix_key();
    // fold keeps both halves of the full product; for example, a = b = 2^32 gives the product
    // 2^64, whose low half is 0 and high half is 1, so fold returns 1.
    auto fold = [](uint64_t a, uint64_t b) {
        __extension__ using u128 = unsigned __int128;
        const u128 p = static_cast<u128>(a) * b;
        return static_cast<uint64_t>(p) ^ static_cast<uint64_t>(p >> 64);
    };
    uint64_t h = mix.seed;
    if (start) h = fold(h ^ *start, mix.word);
    for (const auto& f : fields) {
        // Null and empty fields fold the same marker, so the hash cannot tell them apart.
        if (!f || f->empty()) {
            h = fold(h ^ kKeyHashNullMarker, mix.field);
        } else {
            for (size_t i = 0; i < f->size(); i += 8) {
                uint64_t w = 0;
                for (size_t j = 0; j < 8 && i + j < f->size(); ++j)
                    w |= static_cast<uint64_t>(static_cast<unsigned char>((*f)[i + j])) << (8 * j);
                h = fold(h ^ w, mix.word);
            }
            // Folding the byte count is what separates "1234567" from "1234567\0", whose
            // zero-filled words are the same.
            h = fold(h ^ f->size(), mix.field);
        }
    }
    return fold(h ^ mix.finish_x, mix.finish_m);
}

// Lays the fields out in one buffer after `pad` bytes (so that fields sit at every
// alignment) and hashes them in `mode`; `escaped` flags every field.
uint64_t hash_fields(const Fields& fields, const ValueRules& settings, size_t pad = 0,
                     EscapeMode mode = EscapeMode::Csv, bool escaped = false) {
    // Padding of 0 to 8 bytes shifts where the fields start across every alignment mod 8. The 'y'
    // after each field is a non-zero byte, so a read past a field's length would change the word.
    std::string buffer(pad, 'x');
    std::vector<FieldHandle> handles;
    for (const auto& f : fields) {
        if (!f) {
            handles.push_back(kNullHandle);
            continue;
        }
        handles.push_back(pack_field_handle(buffer.size(), f->size(), escaped));
        buffer += *f;
        buffer += 'y';
    }
    InputSlab slab = InputSlab::from_buffer(buffer);
    slab.set_mode(mode);
    return hash_row_key(slab, handles, handles.size(), settings);
}

class KeyHashTest : public ::testing::Test {
protected:
    // With no mask, hashes keep all 64 bits and can be compared with reference_hash, which never
    // narrows.
    NarrowHashScope no_mask{std::nullopt};
    ValueRules raw;
};

TEST_F(KeyHashTest, RawHashReadsWordsLittleEndianWithEveryTailLength) {
    std::mt19937_64 rng(7);
    // Lengths 0 to 40 cover each tail length from 0 to 7 several times over.
    for (size_t len = 0; len <= 40; ++len) {
        for (size_t pad = 0; pad < 9; ++pad) {
            std::string bytes;
            for (size_t i = 0; i < len; ++i) bytes.push_back(static_cast<char>(rng() & 0xFF));
            Fields one{bytes};
            EXPECT_EQ(hash_fields(one, raw, pad), reference_hash(one)) << "length " << len << " pad " << pad;
            Fields two{bytes, "tail"};
            EXPECT_EQ(hash_fields(two, raw, pad), reference_hash(two)) << "length " << len;
        }
    }
}

TEST_F(KeyHashTest, NullEmptyAndOversizedFieldsHashAlikeInBothModes) {
    ValueRules trim = raw;
    trim.trim = true;
    for (const ValueRules& s : {raw, trim}) {
        InputSlab slab = InputSlab::from_buffer("abc");
        std::vector<FieldHandle> null_first{kNullHandle, pack_field_handle(0, 3, false)};
        std::vector<FieldHandle> empty_first{pack_field_handle(1, 0, false), pack_field_handle(0, 3, false)};
        std::vector<FieldHandle> oversized_first{kOversizedHandle, pack_field_handle(0, 3, false)};
        std::vector<FieldHandle> escaped_empty_first{pack_field_handle(1, 0, true), pack_field_handle(0, 3, false)};
        // Under both raw and trim rules, a null, an empty, an oversized and an escaped-empty first
        // field all hash as the null marker does.
        uint64_t h = hash_row_key(slab, null_first, 2, s);
        EXPECT_EQ(hash_row_key(slab, empty_first, 2, s), h);
        EXPECT_EQ(hash_row_key(slab, oversized_first, 2, s), h);
        EXPECT_EQ(hash_row_key(slab, escaped_empty_first, 2, s), h);
    }
}

TEST_F(KeyHashTest, EscapedFieldsHashAsTheirDecodedBytes) {
    // CSV a""b"c (doubled quote), JSON a\"b\u0022c and the plain bytes a"b"c.
    const std::string plain = "a\"b\"c-0123456789";
    uint64_t expected = hash_fields({plain}, raw);
    EXPECT_EQ(expected, reference_hash({plain}));
    EXPECT_EQ(hash_fields({"a\"\"b\"\"c-0123456789"}, raw, 3, EscapeMode::Csv, true), expected);
    EXPECT_EQ(hash_fields({"a\\\"b\\u0022c-0123456789"}, raw, 5, EscapeMode::Json, true), expected);
    // A flagged handle into a slab that needs no unescaping (rendered Parquet text).
    EXPECT_EQ(hash_fields({plain}, raw, 1, EscapeMode::None, true), expected);
    // Non-ASCII escapes give their UTF-8 bytes.
    EXPECT_EQ(hash_fields({"\\u00e9t\\u00e9"}, raw, 0, EscapeMode::Json, true),
              hash_fields({"\xC3\xA9t\xC3\xA9"}, raw));
}

TEST_F(KeyHashTest, ByteCountClosesEveryField) {
    // Both pairs hold the same bytes overall and differ only in where fields end or in a trailing
    // NUL, so only the byte count separates them.
    EXPECT_NE(hash_fields({"ab", "c"}, raw), hash_fields({"a", "bc"}, raw));
    EXPECT_NE(hash_fields({std::string("1234567")}, raw), hash_fields({std::string("1234567\0", 8)}, raw));
    // A row with no fields hashes to the seed folded with the finishing keys and nothing else.
    EXPECT_EQ(hash_row_key(InputSlab::from_buffer(""), std::vector<FieldHandle>{}, 0, raw), reference_hash({}));
}

TEST_F(KeyHashTest, NormalisingModeHashesCompareValues) {
    ValueRules trim = raw;
    trim.trim = true;
    // A field of spaces trims to nothing, which reads as an empty field does.
    EXPECT_EQ(hash_fields({"   "}, trim), hash_fields({""}, trim));
    EXPECT_EQ(hash_fields({"  x "}, trim), hash_fields({"x"}, trim));
    ValueRules trim_null = trim;
    trim_null.empty_is_null = true;
    EXPECT_EQ(hash_fields({"   "}, trim_null), hash_fields({std::nullopt}, trim_null));
    ValueRules lower = raw;
    lower.ignore_case = true;
    EXPECT_EQ(hash_fields({"ABC"}, lower), hash_fields({"abc"}, lower));
    // The normalising hash is the word mix of the compare value after its start word.
    const uint64_t h = reference_hash({"abc"}, kKeyHashNormalisingStart);
    EXPECT_EQ(hash_fields({"abc"}, lower), h);
    // The same key hashes differently in the two modes; a tolerance, which only
    // compared cells use, leaves keys raw.
    EXPECT_NE(hash_fields({"abc"}, raw), hash_fields({"abc"}, lower));
    ValueRules tolerant = raw;
    tolerant.tolerance = 0.5;
    // A tolerance makes the compared cells non-raw but leaves the keys raw, so the key still
    // hashes as in raw mode.
    EXPECT_FALSE(tolerant.raw_bytes());
    EXPECT_TRUE(tolerant.raw_keys());
    EXPECT_EQ(hash_fields({"abc"}, tolerant), hash_fields({"abc"}, raw));
}

TEST(NarrowHashMask, ParsesOnlyPlainDecimalBitCountsBelow64) {
    struct Case {
        const char* value;
        NarrowHashMask mask;
    };
    // Accepted values are digits with an optional single '+' and leading zeros, below 64, and give
    // the mask (1 << n) - 1: "5" gives 31 and "63" gives 2^63 - 1. Anything else is rejected,
    // including 4294967296, which would wrap to 0 in a 32-bit count.
    const Case cases[] = {
        {nullptr, std::nullopt},
        {"", std::nullopt},
        {"0", 0ull},
        {"+5", 31ull},
        {"5", 31ull},
        {"63", ~0ull >> 1},
        {"64", std::nullopt},
        {"-1", std::nullopt},
        {" 5", std::nullopt},
        {"5x", std::nullopt},
        {"+", std::nullopt},
        {"++5", std::nullopt},
        {"4294967296", std::nullopt},
        {"0005", 31ull},
        {"\xff", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_narrow_hash_mask(c.value), c.mask) << (c.value ? c.value : "(unset)");
}

TEST(NarrowHashMask, FoldsEveryHashIntoTheMask) {
    ValueRules raw;
    {
        NarrowHashScope zero(0ull);
        // With a zero mask every key narrows to one value, whether it is null or not.
        uint64_t h = hash_fields({"a"}, raw);
        EXPECT_EQ(hash_fields({"b"}, raw), h);
        EXPECT_EQ(hash_fields({std::nullopt, "zz"}, raw), h);
        uint64_t expected = kKeyHashNullMarker;  // ((h AND 0) + 1) × G
        EXPECT_EQ(h, expected ^ (expected >> 29));
    }
    {
        NarrowHashScope five(31ull);
        uint64_t unmasked = reference_hash({"key"});
        // The narrowing is fold_narrow_hash applied to the full hash, with 31 as the mask for a
        // count of 5.
        EXPECT_EQ(hash_fields({"key"}, raw), fold_narrow_hash(unmasked, 31));
    }
}

}  // namespace
