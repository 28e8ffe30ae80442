// Key index tests. CTest runs this suite a second and third time under
// QUORVEX_NARROW_HASH=0 and =5, which force hash collisions everywhere.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/turbo/index_duplicates.h"
#include "engine/turbo/key_hash.h"
#include "engine/turbo/key_index.h"
#include "engine/turbo/key_lookup.h"
#include "engine/turbo/lookup_prefetcher.h"
#include "engine/turbo/ndjson_member_walk.h"
#include "engine/turbo/parallel_insert.h"
#include "turbo_index_util.h"

using namespace quorvex;
using namespace quorvex::testing_util;

namespace {

// Builds the index through build_key_index and records a test failure carrying the error message
// if the build fails. In that case it returns a default KeyIndex, so the later expectations fail
// on their own rather than reading a missing value.
KeyIndex build(const LoadedSide& side, uint64_t k, const EngineSettings& settings, uint64_t threads,
               std::string_view label = "A ") {
    auto index = build_key_index(side, k, settings, threads, label);
    EXPECT_TRUE(index) << (index ? "" : index.error().message);
    return index ? std::move(*index) : KeyIndex{};
}

// Unequal probe_mask and home_mask are taken as the mark of a parallel insert. In the region test
// below, a parallel insert sets probe_mask to 511, the last slot of one region. Serial builds are
// expected to keep the two masks equal.
bool parallel_built(const KeyIndex& index) { return index.probe_mask != index.home_mask; }

// Under a narrow hash (QUORVEX_NARROW_HASH) keys pile up on a few slots and inserts
// become quadratic by design: the large inputs shrink then.
uint64_t input_bytes(uint64_t wanted) { return narrow_hash_mask() ? 25000 : wanted; }

// Looks row `row` of `probe` up in `index` over `side`, by its key cells.
LookupResult lookup_row(const KeyIndex& index, const LoadedSide& side, const LoadedSide& probe,
                        const KeyIndex& probe_index, uint64_t row, uint64_t k, const EngineSettings& settings,
                        const LookupHint& hint = {}) {
    // Sized to at least one cell even when k is zero, so keys.data() always points at storage.
    std::vector<FieldHandle> keys(std::max<uint64_t>(k, 1), kNullHandle);
    // The probe row's key cells are found through the probe side's own index offsets. Its stored
    // hash, read from probe_index.hashes, is what the lookup receives, so both sides must be built
    // under the same settings.
    load_key_cells(probe, probe_index.offsets, row, k, keys);
    // Sized to the indexed side's width: on a hit the lookup can leave the candidate row's cells
    // here, as the NDJSON whole-row test checks.
    std::vector<FieldHandle> cells(side_width(side), kNullHandle);
    return lookup_row_in_key_index(index, side, side_slab(probe), keys.data(), k, probe_index.hashes[row], settings,
                                   hint, cells);
}

// Everything about an index but where its slots sit.
struct IndexShape {
    // Row offsets and key hashes per inserted row, copied out of the index so two builds compare
    // as plain vectors.
    std::vector<uint64_t> offsets, hashes;
    // Per key id: the first row holding the key and how many rows hold it.
    std::vector<uint32_t> first_rows, counts, repeated_rows;
    // A std::map keyed by key id, so the comparison does not depend on the order of the index's
    // own container.
    std::map<uint32_t, TextRow> texts;
    uint64_t inserted_rows, duplicate_keys, duplicate_rows;
    // The defaulted equality compares every field, so a whole build can be checked against a
    // reference in one expectation.
    bool operator==(const IndexShape&) const = default;
};
// Slots are left out: a parallel insert may place keys in other slots than a serial one, while
// everything kept here must agree.
IndexShape shape_of(const KeyIndex& index) {
    return {std_vec(index.offsets),
            std_vec(index.hashes),
            std_vec(index.first_rows),
            std_vec(index.counts),
            index.repeated_rows,
            std::map<uint32_t, TextRow>(index.duplicate_key_texts.begin(), index.duplicate_key_texts.end()),
            index.inserted_rows,
            index.duplicate_keys,
            index.duplicate_rows};
}

// A row id and the two marks beside it fit the slot's id bits.
TEST(KeyIndexSizing, IdBitsHoldEveryRowId) {
    // The id bits must hold n row ids plus two marks, that is n + 2 values. With 0 rows, 2 values
    // fit in 1 bit. With 2 rows, 4 values fit in 2 bits.
    EXPECT_EQ(key_index_id_bits(0), 1u);
    EXPECT_EQ(key_index_id_bits(2), 2u);
    // With 14 rows, 16 values fill exactly 4 bits; with 15 rows, 17 values need 5.
    EXPECT_EQ(key_index_id_bits(14), 4u);
    EXPECT_EQ(key_index_id_bits(15), 5u);
    // With 2^32 - 2 rows, 2^32 values fill 32 bits exactly.
    EXPECT_EQ(key_index_id_bits((1ull << 32) - 2), 32u);
}

TEST(KeyIndex, InsertsInParallelFromManyRowsOnTwoThreadsOrWhenForced) {
    // One thread never inserts in parallel. Unforced, two threads suffice once the row count
    // reaches kParallelInsertMinRows.
    EXPECT_FALSE(should_insert_in_parallel(kParallelInsertMinRows, 1, false));
    EXPECT_TRUE(should_insert_in_parallel(kParallelInsertMinRows, 2, false));
    EXPECT_FALSE(should_insert_in_parallel(kParallelInsertMinRows - 1, 8, false));
    EXPECT_FALSE(should_insert_in_parallel(10, 8, false));
    // Forcing lifts the row minimum but not the need for a second thread.
    EXPECT_TRUE(should_insert_in_parallel(10, 8, true));
    EXPECT_FALSE(should_insert_in_parallel(10, 1, true));
}

TEST(KeyIndex, ZeroRowsGiveAnEmptyIndex) {
    // A header with no data rows.
    LoadedSide side = load_text_side("id,v\n", {"id", "v"}, 1);
    KeyIndex index = build(side, 1, settings_with_key({"id"}), 4);
    // Agrees with key_index_id_bits(0) being 1.
    EXPECT_EQ(index.id_bits, 1u);
    EXPECT_EQ(index.distinct_keys(), 0u);
    LoadedSide probe = load_text_side("id,v\nx,1\n", {"id", "v"}, 1);
    KeyIndex probe_index = build(probe, 1, settings_with_key({"id"}), 1);
    // The probe's key "x" is looked up in the empty index and must come back Absent.
    EXPECT_EQ(lookup_row(index, side, probe, probe_index, 0, 1, settings_with_key({"id"})).outcome,
              LookupOutcome::Absent);
}

TEST(KeyIndex, CountsRepeatsAndKeepsTheFirstRowsTexts) {
    // With trim, the seven rows read as keys a, b, a, a, c, a, b; the quoted "a" reads as a too.
    // Key a is on rows 0, 2, 3 and 5, b on rows 1 and 6, c on row 4.
    const std::string csv = "id,v\na,1\nb,2\n  a,3\na,4\nc,5\n\"a\",6\nb,7\n";
    EngineSettings settings = settings_with_key({"id"});
    settings.rules.trim = true;  // "  a" is a too
    LoadedSide side = load_text_side(csv, {"id", "v"}, 1);
    std::optional<IndexShape> serial;
    // Every thread count, forced or not, must give the same counts, texts and shape as the first
    // build.
    for (uint64_t threads : {1, 2, 8}) {
        for (bool forced : {false, true}) {
            settings.parallel_insert_forced = forced;
            KeyIndex index = build(side, 1, settings, threads);
            // Key ids follow first appearance: a is at row 0, b at row 1, c at row 4.
            EXPECT_EQ(std_vec(index.first_rows), (std::vector<uint32_t>{0, 1, 4}));
            EXPECT_EQ(std_vec(index.counts), (std::vector<uint32_t>{4, 2, 1}));
            // Two keys repeat (a and b), and those keys cover 4 + 2 = 6 rows. All 7 data rows are
            // inserted.
            EXPECT_EQ(index.duplicate_keys, 2u);
            EXPECT_EQ(index.duplicate_rows, 6u);
            EXPECT_EQ(index.inserted_rows, 7u);
            ASSERT_EQ(index.duplicate_key_texts.size(), 2u);
            // Duplicate texts are indexed by key id and keep the text of the key's first row, "a"
            // rather than "  a" or the quoted form.
            EXPECT_EQ(index.duplicate_key_texts.at(0), (TextRow{"a"}));
            EXPECT_EQ(index.duplicate_key_texts.at(1), (TextRow{"b"}));
            EXPECT_TRUE(index.repeated_rows.empty());
            // The first build becomes the reference that all later builds must equal.
            if (!serial) serial = shape_of(index);
            EXPECT_EQ(shape_of(index), *serial);
        }
    }
    // Without report rows the texts are not kept; the counts are.
    settings.keep_rows = false;
    // Forced, so the four-thread build goes through the parallel insert.
    settings.parallel_insert_forced = true;
    for (uint64_t threads : {1, 4}) {
        KeyIndex index = build(side, 1, settings, threads);
        EXPECT_TRUE(index.duplicate_key_texts.empty());
        // Duplicate counting still runs when the texts are dropped.
        EXPECT_EQ(index.duplicate_rows, 6u);
    }
}

TEST(KeyIndex, LooksKeysUpAcrossFormatsAndQuoting) {
    EngineSettings settings = settings_with_key({"id"});
    // B is CSV: k1, a quoted key written with a doubled quote, an empty key and plain.
    LoadedSide b = load_text_side("id,v\nk1,x\n\"q\"\"t\",y\n,z\nplain,w\n", {"id", "v"}, 1);
    KeyIndex index_b = build(b, 1, settings, 1, "B ");
    // A: NDJSON with the same keys written its own way, and one key B lacks.
    LoadedSide a = load_text_side(
        "{\"id\":\"k1\",\"v\":\"x\"}\n{\"id\":\"q\\\"t\",\"v\":\"y\"}\n{\"id\":null,\"v\":\"z\"}\n"
        "{\"id\":\"nope\",\"v\":1}\n{\"id\":\"plain\"}\n",
        {"id", "v"}, 1);
    // A writes the quoted key with a JSON backslash escape and the empty key as null. Its row 3,
    // "nope", has no partner in B. Its row 4 lacks v, which does not matter since only id is the
    // key.
    KeyIndex index_a = build(a, 1, settings, 1);
    // The B row each A row should find. The entry for row 3 is unused because that row must be
    // Absent.
    const uint32_t expected[] = {0, 1, 2, 0, 3};
    for (uint64_t r = 0; r < 5; ++r) {
        // A null key in A must find B's empty key at row 2, which agrees with raw mode treating
        // null and empty as one key.
        LookupResult found = lookup_row(index_b, b, a, index_a, r, 1, settings);
        if (r == 3) {
            EXPECT_EQ(found.outcome, LookupOutcome::Absent);
        } else {
            EXPECT_EQ(found.outcome, LookupOutcome::Found) << r;
            EXPECT_EQ(found.row, expected[r]) << r;
        }
    }
}

TEST(KeyIndex, PrefixHintMatchesWholeFieldsOnly) {
    // With no key cells passed, the lookup depends on the hash alone, so the narrowing mask is
    // turned off here.
    NarrowHashScope no_mask(std::nullopt);  // a lookup without key cells trusts the hash
    EngineSettings settings = settings_with_key({"id"});
    // Row "k12" has one field and ends with a line feed; row "k3" ends the text with no line end.
    LoadedSide b = load_text_side("id,v\nk1,x\nk12\nk3", {"id", "v"}, 1);
    KeyIndex index_b = build(b, 1, settings, 1, "B ");
    const InputSlab& slab = side_slab(b);
    std::vector<FieldHandle> cells(2, kNullHandle);
    // Builds a slab holding only the key and hashes it as a single field under the same rules,
    // giving the hash the index stored for that key.
    auto hash_of = [&](const std::string& key) {
        InputSlab s = InputSlab::from_buffer(key);
        std::vector<FieldHandle> h{pack_field_handle(0, key.size(), false)};
        return hash_row_key(s, h, 1, settings.rules);
    };
    struct Case {
        std::string key, hint;
        LookupOutcome outcome;
        uint32_t row;
    };
    // FoundIdentical is returned only when the hint ends exactly at a field boundary of the
    // candidate row: a delimiter, a line feed or the end of the text. A hint that runs past the
    // field ("k1,y") or stops inside it ("k") gives only Found.
    const Case cases[] = {
        {"k1", "k1", LookupOutcome::FoundIdentical, 0},    // followed by the delimiter
        {"k12", "k12", LookupOutcome::FoundIdentical, 1},  // followed by a line feed
        {"k3", "k3", LookupOutcome::FoundIdentical, 2},    // followed by the end of the text
        {"k1", "k1,y", LookupOutcome::Found, 0},           // a candidate only
        {"k1", "k", LookupOutcome::Found, 0},
        {"zz", "zz", LookupOutcome::Absent, 0},
    };
    for (const auto& c : cases) {
        // keys is nullptr, so the key cells are not compared; the hash picks the row and the hint
        // decides between Found and FoundIdentical.
        LookupResult r = lookup_row_in_key_index(index_b, b, slab, nullptr, 1, hash_of(c.key), settings,
                                                 {LookupHintKind::Prefix, c.hint, ','}, cells);
        EXPECT_EQ(r.outcome, c.outcome) << c.key << " / " << c.hint;
        if (c.outcome != LookupOutcome::Absent) {
            EXPECT_EQ(r.row, c.row) << c.key;
        }
    }
}

// The join's first proof: the candidate row that the prefetches found for a key
// proves A's row only when its bytes, up to the next row's first byte, are A's row
// text exactly.
TEST(KeyIndex, RowWithTextNeedsExactlyTheRowsBytes) {
    // With the real hash, the row chosen for a key is the first one whose stored tag agrees.
    NarrowHashScope no_mask(std::nullopt);  // the candidate is the first row whose tag agrees
    EngineSettings settings = settings_with_key({"id"});
    // The rows end with a line feed, a carriage return plus line feed, and nothing at all.
    LoadedSide b = load_text_side("id,v\nk1,x\nk12,y\r\nk3,z", {"id", "v"}, 1);
    KeyIndex index_b = build(b, 1, settings, 1, "B ");
    const LookupPrefetcher ahead(index_b, b, true);
    auto hash_of = [&](const std::string& key) {
        InputSlab s = InputSlab::from_buffer(key);
        std::vector<FieldHandle> h{pack_field_handle(0, key.size(), false)};
        return hash_row_key(s, h, 1, settings.rules);
    };
    constexpr uint64_t kNone = LookupPrefetcher::kNone;
    struct Case {
        std::string key, text;
        uint64_t row;
    };
    // The text must cover the row's bytes exactly, from its first byte up to the next row's first
    // byte, line end included; the last row runs to the end of the text. Missing the line feed,
    // adding a byte from the next row, a different value, or a line feed after the last row all
    // give kNone.
    const Case cases[] = {
        {"k1", "k1,x\n", 0},     {"k12", "k12,y\r\n", 1},  {"k3", "k3,z", 2},  // the last row ends the text
        {"k1", "k1,x", kNone},   {"k1", "k1,x\nk", kNone}, {"k1", "k1,y\n", kNone},
        {"k3", "k3,z\n", kNone}, {"zz", "zz,x\n", kNone},  // no such key
    };
    for (const auto& c : cases)
        EXPECT_EQ(ahead.row_with_text(hash_of(c.key), c.text), c.row) << c.key << " / " << c.text;
    // A laid-out row's bytes may name places in earlier rows: never proved by them.
    LoadedSide laid = make_laid_out_side({{"k1", "x"}}, 2);
    KeyIndex index_laid = build(laid, 1, settings, 1, "B ");
    const LookupPrefetcher laid_ahead(index_laid, laid, true);
    const InputSlab& slab = side_slab(laid);
    // Even the whole slab's bytes, which contain the row, do not prove it.
    EXPECT_EQ(laid_ahead.row_with_text(hash_of("k1"), slab.bytes()), kNone);
}

TEST(KeyIndex, NullAndEmptyKeysFollowTheMode) {
    // Raw mode: a null key field and an empty one are the same key.
    EngineSettings raw = settings_with_key({"id"});
    // The four NDJSON rows hold, in order: a null id, an empty id, an id of two spaces, and no id
    // member at all.
    LoadedSide side = load_text_side("{\"id\":null}\n{\"id\":\"\"}\n{\"id\":\"  \"}\n{\"v\":1}\n", {"id"}, 1);
    KeyIndex index = build(side, 1, raw, 1);
    // Raw mode: null, empty and the missing member form one key over three rows; the two spaces
    // stay a distinct key.
    EXPECT_EQ(std_vec(index.counts), (std::vector<uint32_t>{3, 1}));
    // Trim without empty_is_null: spaces trim to nothing, which reads as an empty field does.
    EngineSettings trim = raw;
    trim.rules.trim = true;
    index = build(side, 1, trim, 1);
    // Trimmed, the spaces become empty as well, and all four rows share one key first seen at row
    // 0.
    EXPECT_EQ(std_vec(index.counts), (std::vector<uint32_t>{4}));
    EXPECT_EQ(std_vec(index.first_rows), (std::vector<uint32_t>{0}));
    trim.rules.empty_is_null = true;
    index = build(side, 1, trim, 1);
    // Making empty read as null changes nothing here, since null and empty already share a key.
    EXPECT_EQ(std_vec(index.counts), (std::vector<uint32_t>{4}));
}

TEST(KeyIndex, CollidingHashesStillIndexDistinctKeys) {
    EngineSettings settings = settings_with_key({"id", "name"});
    std::string csv = "id,name\n";
    // Since 500 and 3 have no common factor, the pair (i % 500, i % 3) first repeats at i = 1500.
    // All 1500 rows therefore hold distinct two-column keys.
    for (int i = 0; i < 1500; ++i) csv += std::to_string(i % 500) + ",n" + std::to_string(i % 3) + "\n";
    LoadedSide side = load_text_side(csv, {"id", "name"}, 2);
    // Masks 0 and 7 narrow the hash so that keys collide. nullopt turns narrowing off.
    for (NarrowHashMask mask : {NarrowHashMask(0ull), NarrowHashMask(7ull), NarrowHashMask(std::nullopt)}) {
        NarrowHashScope scope(mask);
        std::optional<IndexShape> serial;
        settings.parallel_insert_forced = true;
        for (uint64_t threads : {1, 8}) {
            KeyIndex index = build(side, 2, settings, threads);
            // i % 500 and i % 3 repeat together every 1500 rows: all keys distinct.
            EXPECT_EQ(index.distinct_keys(), 1500u);
            EXPECT_EQ(index.duplicate_keys, 0u);
            if (mask && threads > 1) {
                // With colliding hashes, the parallel insert is expected to give up and the serial
                // insert is expected to build the index.
                EXPECT_FALSE(parallel_built(index));  // declined on the collisions
            }
            if (!serial) serial = shape_of(index);
            EXPECT_EQ(shape_of(index), *serial);
            // Every seventh row is looked up by its own key cells and must find itself despite the
            // collisions.
            for (uint64_t r = 0; r < 1500; r += 7) {
                LookupResult found = lookup_row(index, side, side, index, r, 2, settings);
                EXPECT_EQ(found.outcome, LookupOutcome::Found);
                EXPECT_EQ(found.row, r);
            }
        }
    }
}

TEST(KeyIndex, ParallelRegionsWrapInsideTheirRegion) {
    NarrowHashScope no_mask(std::nullopt);
    LoadedSide side = make_laid_out_side({{"a"}, {"b"}, {"c"}}, 1);
    // Three different hashes whose home slot is 511, the last slot of region 0 of 8.
    std::vector<uint64_t> hashes{511 | (1ull << 44), 511 | (2ull << 44), 511 | (3ull << 44)};
    EngineSettings settings = settings_with_key({"id"});
    const std::vector<uint64_t> starts = laid_out_row_starts(std::get<LaidOutSide>(side));
    ASSERT_EQ(starts, (std::vector<uint64_t>{0, 2, 4}));  // a header byte and one byte per row
    // Prepares an empty index from row starts and hashes only; the insert below fills it.
    auto prepared = prepare_key_index(RowWords(starts.begin(), starts.end()), RowWords(hashes.begin(), hashes.end()),
                                      settings, false);
    ASSERT_TRUE(prepared);
    KeyIndex index = std::move(*prepared);
    KeyIdList first_rows(3, 0), counts(3, 0);
    // Eight threads divide the slots into regions, and each region is probed only within itself.
    auto outcome = insert_keys_parallel(index, side, 1, settings, 8, first_rows, counts);
    ASSERT_TRUE(outcome);
    ASSERT_EQ(*outcome, ParallelInsertOutcome::Done);
    // Probing is confined to one region's slots, 0 to 511, so the mask is 511.
    EXPECT_EQ(index.probe_mask, 511u);
    EXPECT_NE(index.slots[511], 0u);
    // The second and third keys wrap from slot 511 to slots 0 and 1 of the same region. Slot 512,
    // the first slot of the next region, stays empty.
    EXPECT_NE(index.slots[0], 0u);
    EXPECT_NE(index.slots[1], 0u);
    EXPECT_EQ(index.slots[512], 0u);
    EXPECT_EQ(std_vec(index.first_rows), (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(std_vec(index.counts), (std::vector<uint32_t>{1, 1, 1}));
    const auto handles = laid_out_handles(std::get<LaidOutSide>(side));
    std::vector<FieldHandle> cells(1);
    for (uint32_t r = 0; r < 3; ++r) {
        LookupResult found =
            lookup_row_in_key_index(index, side, side_slab(side), &handles[r], 1, hashes[r], settings, {}, cells);
        EXPECT_EQ(found.outcome, LookupOutcome::Found);
        EXPECT_EQ(found.row, r);
    }
}

TEST(KeyIndex, ResultsAreTheSameForEveryThreadCountAndInsert) {
    const std::vector<std::string> wanted{"id", "name", "note", "extra"};
    EngineSettings settings = settings_with_key({"id"});
    // Only ten duplicate keys are reported, so the duplicate section built below is expected to be
    // truncated.
    settings.max_rows = 10;
    struct Input {
        const char* name;
        std::string csv;
    };
    const Input inputs[] = {
        {"duplicates", make_csv({.bytes = input_bytes(kMinSplitBytes + 400000), .dup_every = 40})},
        {"quoted line breaks",
         make_csv({.bytes = input_bytes(kMinSplitBytes + 400000), .dup_every = 7, .quoted_breaks = true})},
    };
    for (const auto& input : inputs) {
        SCOPED_TRACE(input.name);
        LoadedSide side = load_text_side(input.csv, wanted, 1);
        std::optional<IndexShape> reference;
        std::optional<RowTable> reference_section;
        for (uint64_t threads : {1, 2, 3, 8}) {
            for (bool forced : {false, true}) {
                settings.parallel_insert_forced = forced;
                KeyIndex index = build(side, 1, settings, threads);
                // Only a forced build on two or more threads with an unnarrowed hash must insert
                // in parallel. Under a narrow hash the collisions make it decline.
                if (forced && threads > 1 && !narrow_hash_mask()) {
                    EXPECT_TRUE(parallel_built(index));
                }
                // The duplicate section is built from each index and must also match the reference
                // byte for byte.
                auto section = build_duplicate_section(side, index, settings);
                ASSERT_TRUE(section);
                if (!reference) {
                    reference = shape_of(index);
                    reference_section = *section;
                    // The first build checks that the input really overflows the ten-row limit, so
                    // truncation is exercised.
                    EXPECT_GT(index.duplicate_keys, 10u);
                    EXPECT_TRUE(section->truncated);
                }
                EXPECT_EQ(shape_of(index), *reference) << threads << (forced ? " forced" : "");
                EXPECT_EQ(*section, *reference_section);
                // Every key is found again at its first row.
                for (uint64_t id = 0; id < index.distinct_keys(); id += 97) {
                    LookupResult found = lookup_row(index, side, side, index, index.first_rows[id], 1, settings);
                    ASSERT_EQ(found.outcome, LookupOutcome::Found);
                    ASSERT_EQ(found.row, index.first_rows[id]);
                }
            }
        }
    }
}

TEST(KeyIndex, AMillionRowsWithTwoThreadsInsertInParallel) {
    // The full run uses exactly kParallelInsertMinRows rows, the smallest count that two unforced
    // threads insert in parallel.
    const uint64_t rows = narrow_hash_mask() ? 2000 : kParallelInsertMinRows;
    const uint64_t distinct = narrow_hash_mask() ? 1900 : 1000000;
    std::string csv = "id\n";
    // Each line is at most seven digits plus a line feed.
    csv.reserve(rows * 8);
    // Key i % distinct repeats from row `distinct` onward. Under a narrow hash, 2000 rows over
    // 1900 keys give the first 100 keys a second row.
    for (uint64_t i = 0; i < rows; ++i) csv += std::to_string(i % distinct) + "\n";
    LoadedSide side = load_text_side(csv, {"id"}, 1);
    EngineSettings settings = settings_with_key({"id"});
    KeyIndex serial = build(side, 1, settings, 1);
    KeyIndex parallel = build(side, 1, settings, 2);
    if (!narrow_hash_mask()) {
        EXPECT_TRUE(parallel_built(parallel));
    }
    EXPECT_FALSE(parallel_built(serial));
    EXPECT_EQ(shape_of(parallel), shape_of(serial));
    // Each row past the first `distinct` repeats one earlier key exactly once, so rows - distinct
    // keys repeat. For the narrow case that is 2000 - 1900 = 100.
    EXPECT_EQ(serial.duplicate_keys, rows - distinct);
}

TEST(KeyIndex, PrintsItsPhaseLines) {
    // Two rows are far below the parallel minimum, so only a forced build can go parallel.
    LoadedSide side = load_text_side("id\n1\n2\n", {"id"}, 1);
    const PhaseLinesScope phases;
    for (bool forced : {false, true}) {
        EngineSettings settings = settings_with_key({"id"});
        settings.parallel_insert_forced = forced;
        ::testing::internal::CaptureStderr();
        KeyIndex index = build(side, 1, settings, 2, "B ");
        std::string err = ::testing::internal::GetCapturedStderr();
        if (forced && !narrow_hash_mask()) {
            EXPECT_TRUE(parallel_built(index));
        }
        if (!forced) {
            EXPECT_FALSE(parallel_built(index));
        }
        // The expected insert line follows whichever insert actually ran.
        std::string insert = parallel_built(index) ? "B index insert (parallel)" : "B index insert (serial)";
        const std::string sweep_line = format_phase_line("B sweep (parallel)", 0);
        const std::string insert_line = format_phase_line(insert, 0);
        // Stderr must hold exactly a sweep line followed by an insert line. Only the first 29
        // characters of each line are compared with format_phase_line's output.
        ASSERT_EQ(err.size(), sweep_line.size() + insert_line.size()) << err;
        EXPECT_EQ(err.substr(0, 29), sweep_line.substr(0, 29));
        EXPECT_EQ(err.substr(sweep_line.size(), 29), insert_line.substr(0, 29));
    }
}

TEST(KeyIndex, RowCountIsSentOnce) {
    // Three data rows, one of them a repeated key.
    LoadedSide side = load_text_side("id\n1\n2\n2\n", {"id"}, 1);
    for (bool forced : {false, true}) {
        EngineSettings settings = settings_with_key({"id"});
        settings.parallel_insert_forced = forced;
        std::vector<uint64_t> sent;
        KeyIndexHooks hooks;
        hooks.send_row_count = [&](uint64_t n) { sent.push_back(n); };
        auto index = build_key_index(side, 1, settings, 4, "B ", hooks);
        ASSERT_TRUE(index);
        // The hook must be called exactly once with the data row count, duplicates included,
        // whether the insert is serial or forced parallel.
        EXPECT_EQ(sent, (std::vector<uint64_t>{3}));
    }
}

// ---------------------------------------------------------------------------
// The whole-row hint of NDJSON rows.

TEST(WholeRowHint, AgreesOnlyWhenEveryWantedColumnIsEqual) {
    // Builds the member table for wanted columns id and v.
    auto table = build_json_key_table(std::vector<std::optional<std::string>>{"id", "v"}, 1);
    ASSERT_TRUE(table);
    // The "many" rows and the "few" rows carry unwanted members t0, t1, ... whose values differ
    // between a (1) and b (22). Each of those members must be stepped over.
    std::string many_a = "{\"id\":1", many_b = "{\"id\":1", few_a, few_b;
    for (int i = 0; i < 70; ++i) {
        many_a += ",\"t" + std::to_string(i) + "\":1";
        many_b += ",\"t" + std::to_string(i) + "\":22";
        if (i == 9) {
            // Taken after ten differing members, t0 to t9. The probe ends after v, while the row
            // adds z and closes.
            few_a = many_a + ",\"v\":2,";
            few_b = many_b + ",\"v\":2,\"z\":0}";
        }
    }
    many_a += ",\"v\":2,";
    many_b += ",\"v\":2,\"z\":0}";
    struct Case {
        const char* name;
        std::string probe, row;
        bool match;
    };
    // Unwanted members may differ, but wanted values, member names and the line ends of whole rows
    // must agree. A repeated wanted name, or a member name written with a backslash escape, after
    // the probe's end declines the match. The match holds after ten differing members but is
    // declined after seventy.
    const Case cases[] = {
        {"identical", "{\"id\":1,\"v\":2}", "{\"id\":1,\"v\":2}\n", true},
        {"unwanted member after", "{\"id\":1,\"v\":2,", "{\"id\":1,\"v\":2,\"t\":9}\n", true},
        {"wanted name again after", "{\"id\":1,\"v\":2,", "{\"id\":1,\"v\":2,\"v\":3}\n", false},
        {"backslash string after", "{\"id\":1,\"v\":2,", "{\"id\":1,\"v\":2,\"\\u0076\":3}\n", false},
        {"unwanted member differs", "{\"id\":1,\"t\":5,\"v\":2}", "{\"id\":1,\"t\":55,\"v\":2}\n", true},
        {"unwanted string differs", "{ \"t\" : \"ab\" , \"id\":1,\"v\":2}", "{ \"t\" : \"abc\" , \"id\":1,\"v\":2}",
         true},
        {"wanted member differs", "{\"id\":1,\"t\":5,\"v\":2}", "{\"id\":1,\"t\":5,\"v\":3}\n", false},
        {"wanted value longer", "{\"id\":1,\"v\":2,", "{\"id\":1,\"v\":23}\n", false},
        {"member name differs", "{\"id\":1,\"x\":5,\"v\":2}", "{\"id\":1,\"y\":5,\"v\":2}\n", false},
        {"escaped name holds the difference", "{\"\\u0074\":5,\"id\":1}", "{\"\\u0074\":6,\"id\":1}", false},
        {"row ends first", "{\"id\":1,\"v\":2}", "{\"id\":1", false},
        {"whole rows, line ends included", "{\"id\":1,\"v\":2}\n", "{\"id\":1,\"v\":2}\n", true},
        {"whole rows, unwanted member differs", "{\"id\":1,\"t\":5,\"v\":2}\n", "{\"id\":1,\"t\":6,\"v\":2}\n", true},
        {"whole rows, other line ends", "{\"id\":1,\"v\":2}\r\n", "{\"id\":1,\"v\":2}\n", false},
        {"whole rows, the last without its line feed", "{\"id\":1,\"v\":2}\n", "{\"id\":1,\"v\":2}", false},
        {"ten resumptions", few_a, few_b, true},
        {"seventy resumptions", many_a, many_b, false},
    };
    for (const auto& c : cases) EXPECT_EQ(whole_row_hint_matches(*table, c.probe, c.row), c.match) << c.name;
}

TEST(WholeRowHint, LookupUsesItOnNdjsonSides) {
    EngineSettings settings = settings_with_key({"id"});
    LoadedSide b = load_text_side("{\"id\":\"a\",\"t\":1,\"v\":2}\n{\"id\":\"b\",\"v\":3}\n", {"id", "v"}, 1);
    KeyIndex index_b = build(b, 1, settings, 1, "B ");
    // Member t holds 9 here but 1 in B's row 0; t is not wanted, so the whole-row hint may still
    // agree.
    InputSlab probe = InputSlab::from_buffer("{\"id\":\"a\",\"t\":9,\"v\":2}");
    probe.set_mode(EscapeMode::Json);
    // Offset 7, length 1 is the "a" inside "{\"id\":\"a\"".
    std::vector<FieldHandle> key{pack_field_handle(7, 1, false)};
    const uint64_t h = hash_row_key(probe, key, 1, settings.rules);
    std::vector<FieldHandle> cells(2, kNullHandle);
    LookupResult same = lookup_row_in_key_index(index_b, b, probe, key.data(), 1, h, settings,
                                                {LookupHintKind::WholeRow, probe.bytes().substr(0, 23), ','}, cells);
    EXPECT_EQ(same.outcome, LookupOutcome::FoundIdentical);
    EXPECT_EQ(same.row, 0u);
    LookupResult other = lookup_row_in_key_index(index_b, b, probe, key.data(), 1, h, settings,
                                                 {LookupHintKind::WholeRow, "{\"id\":\"a\",\"v\":5}", ','}, cells);
    EXPECT_EQ(other.outcome, LookupOutcome::Found);
    EXPECT_EQ(other.row, 0u);
    // Found with key cells: the candidate's whole row is in `cells`.
    EXPECT_EQ(field_handle_to_string(side_slab(b), cells[1]), "2");
}

}  // namespace
