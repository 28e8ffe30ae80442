// The Parquet column engine's phases on columns built in memory: interning, the
// key index, the match sweep and the column comparison.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/pqdiff/column_comparison.h"
#include "engine/pqdiff/dictionary_interner.h"
#include "engine/pqdiff/match_sweep.h"
#include "engine/pqdiff/parquet_key_index.h"
#include "text_parquet_builder.h"

using namespace quorvex;
using namespace quorvex::testing;

namespace {

using Cells = std::vector<std::optional<std::string>>;

// Column bytes live in a buffer that plays the mapped file.
struct Columns {
    // Each column's bytes get their own heap string; holding them by unique_ptr keeps every string
    // at the same address when files grows, so a column built over an earlier buffer still finds
    // it where it was.
    std::vector<std::unique_ptr<std::string>> files;

    // Appends the cell's bytes to the end of the buffer and returns a handle packing their offset
    // and length: with "ab" already there, "cde" gets pack_value_handle(2, 3) and the buffer
    // becomes "abcde". A missing cell adds no bytes and gets kNullValueHandle, while an empty
    // string still gets a handle of length 0.
    ValueHandle put(std::string& file, const std::optional<std::string>& v) {
        if (!v) return kNullValueHandle;
        ValueHandle h = pack_value_handle(file.size(), v->size());
        file += *v;
        return h;
    }
    // A plain column: one handle per cell in row order, over a fresh buffer.
    MappedColumn plain(const Cells& values) {
        files.push_back(std::make_unique<std::string>());
        std::string& file = *files.back();
        ParquetColumnValues v;
        for (const auto& value : values) v.handles.push_back(put(file, value));
        return MappedColumn{std::move(v), file};
    }
    // Rows as indices into `dictionary`; -1 is null.
    MappedColumn dictionary(const Cells& dictionary, const std::vector<int>& rows) {
        // The dictionary's handle offsets count from the start of this column's own buffer.
        files.push_back(std::make_unique<std::string>());
        std::string& file = *files.back();
        ParquetColumnValues v;
        // Entries are stored as given, duplicates and nulls included; the interning test relies on
        // the repeated "x".
        for (const auto& value : dictionary) v.dictionary.push_back(put(file, value));
        // Negative row values become kNullDictionaryIndex; the rest are used as indices as they
        // are.
        for (int r : rows) v.indices.push_back(r < 0 ? kNullDictionaryIndex : static_cast<uint32_t>(r));
        v.dictionary_encoded = true;
        return MappedColumn{std::move(v), file};
    }
};

// Wraps columns as one key side: the row count comes from the first column, 0 when there are none,
// and key_ids gets one default entry per column.
ParquetKeySide side_of(std::vector<MappedColumn> columns) {
    ParquetKeySide side;
    side.rows = columns.empty() ? 0 : columns[0].rows();
    side.columns = std::move(columns);
    side.key_ids.resize(side.columns.size());
    return side;
}

// Rules with only trim switched on, everything else at its defaults.
ValueRules trim_rules() {
    ValueRules r;
    r.trim = true;
    return r;
}

// The interner gives each distinct normalised value a dense id in order of first sight, shared by
// every dictionary passed to the same interner; null and the empty string both get kNullKeyId.
TEST(PqdiffInterning, IdsFollowNormalisedValues) {
    Columns store;
    auto a = store.dictionary({"", " a", "x", "x", std::nullopt}, {0, 1, 2, 3, 4, -1});
    auto b = store.dictionary({"a", "new", "x"}, {0, 1, 2});
    DictionaryInterner raw;
    // A's dictionary {"", " a", "x", "x", null}: "" and null give kNullKeyId, " a" is new and gets
    // 0, and both "x" entries share 1.
    EXPECT_EQ(*intern_dictionary_ids(a, raw, {}), (std::vector<uint32_t>{kNullKeyId, 0, 1, 1, kNullKeyId}));
    // B reuses A's interner, so "x" keeps 1 while "a" and "new" are new and get 2 and 3; without
    // trimming "a" is not " a".
    EXPECT_EQ(*intern_dictionary_ids(b, raw, {}), (std::vector<uint32_t>{2, 3, 1}));
    DictionaryInterner trimmed;
    EXPECT_EQ(*intern_dictionary_ids(a, trimmed, trim_rules()),
              (std::vector<uint32_t>{kNullKeyId, 0, 1, 1, kNullKeyId}));
    // With trim, A's " a" became "a", so B's "a" finds id 0 and only "new" is new, getting 2.
    EXPECT_EQ(*intern_dictionary_ids(b, trimmed, trim_rules()), (std::vector<uint32_t>{0, 2, 1}));
    // Remapping turns each row's dictionary index into that entry's id: rows 0..4 pick 9, 8, 7, 6,
    // 5 and the row built from -1 stays kNullKeyId.
    EXPECT_EQ(*remap_dictionary_key_ids(a.values.indices, {9, 8, 7, 6, 5}),
              (std::vector<uint32_t>{9, 8, 7, 6, 5, kNullKeyId}));
}

// Pins table size and id width per key count, hashed on 4 threads: the slot count starts at 4096
// even for no rows, 2725 distinct keys still fit 4096 slots and 2726 doubles it to 8192; id_bits
// is 1 for no rows, 2 for one row and 12 for both 2725 and 2726.
TEST(PqdiffKeyIndex, SlotsIdBitsAndDuplicates) {
    Columns store;
    struct Size {
        uint64_t rows, slots;
        uint32_t bits;
    };
    for (const Size& s : {Size{0, 4096, 1}, Size{1, 4096, 2}, Size{2725, 4096, 12}, Size{2726, 8192, 12}}) {
        Cells keys;
        for (uint64_t i = 0; i < s.rows; ++i) keys.push_back("k" + std::to_string(i));
        std::vector<MappedColumn> columns;
        columns.push_back(store.plain(keys));
        auto side = side_of(std::move(columns));
        // The leading {false} is an InternedKeys, the same value the sweep helper passes.
        auto index = build_parquet_key_index({false}, side, {}, 4);
        ASSERT_TRUE(index.has_value());
        EXPECT_EQ(index->slots.size(), s.slots) << s.rows;
        EXPECT_EQ(index->id_bits, s.bits) << s.rows;
        EXPECT_EQ(index->keys(), s.rows);
    }
    // A null and an empty key are one key; with --trim so are "a" and "a ".
    std::vector<MappedColumn> columns;
    // Rows 0..6 hold "a", null, "b", "", "a ", "a", "b". Without trim there are four keys by first
    // row: "a" at 0 (rows 0 and 5), null at 1 (rows 1 and 3, the empty string joining it), "b" at
    // 2 (rows 2 and 6) and "a " alone at 4.
    columns.push_back(store.plain({"a", std::nullopt, "b", "", "a ", "a", "b"}));
    auto side = side_of(std::move(columns));
    auto raw = build_parquet_key_index({false}, side, {}, 1);
    EXPECT_EQ(std::vector<uint32_t>(raw->first_rows.begin(), raw->first_rows.end()),
              (std::vector<uint32_t>{0, 1, 2, 4}));
    EXPECT_EQ(std::vector<uint32_t>(raw->row_counts.begin(), raw->row_counts.end()),
              (std::vector<uint32_t>{2, 2, 2, 1}));
    // Three keys have more than one row and they hold 2+2+2 = 6 rows; the lone "a " counts in
    // neither.
    EXPECT_EQ(raw->duplicated_keys, 3u);
    EXPECT_EQ(raw->duplicated_rows, 6u);
    // Trimmed, "a " joins "a", giving counts 3, 2, 2 and 3+2+2 = 7 duplicated rows.
    auto trimmed = build_parquet_key_index({false}, side, trim_rules(), 1);
    EXPECT_EQ(std::vector<uint32_t>(trimmed->row_counts.begin(), trimmed->row_counts.end()),
              (std::vector<uint32_t>{3, 2, 2}));
    EXPECT_EQ(trimmed->duplicated_rows, 7u);
    // The tolerance normalises keys but never compares them as numbers.
    std::vector<MappedColumn> numbers;
    numbers.push_back(store.plain({"1.0", "1.00"}));
    auto numeric = side_of(std::move(numbers));
    ValueRules tolerance;
    tolerance.tolerance = 0.5;
    // "1.0" and "1.00" lie within 0.5 of each other yet stay two keys.
    EXPECT_EQ(build_parquet_key_index({false}, numeric, tolerance, 1)->keys(), 2u);
}

// Many rows hashed on several threads give the index of one thread.
TEST(PqdiffKeyIndex, ParallelHashingMatchesSerial) {
    Columns store;
    Cells keys;
    // Keys repeat every 50000 rows, so in 70000 rows the first 20000 keys occur twice: 20000 keys
    // of 2 rows give 40000 duplicated rows.
    for (int i = 0; i < 70000; ++i) keys.push_back("key-" + std::to_string(i % 50000));
    std::vector<MappedColumn> columns;
    columns.push_back(store.plain(keys));
    auto side = side_of(std::move(columns));
    auto one = build_parquet_key_index({false}, side, {}, 1);
    auto many = build_parquet_key_index({false}, side, {}, 7);
    // Slots and per-key counts are compared whole, so key ids and their order must not depend on
    // the thread count.
    EXPECT_EQ(one->slots, many->slots);
    EXPECT_EQ(one->row_counts, many->row_counts);
    EXPECT_EQ(one->duplicated_rows, 40000u);
}

// The sweep result plus B's distinct key count, which the summary case needs to check the added
// total.
struct Swept {
    MatchedKeys keys;
    uint64_t b_keys;
};

// Builds both indexes on one thread with default rules and uninterned keys, runs the sweep on
// threads and gathers its parts. The rules and InternedKeys are statics while the indexes are
// locals, so everything reading the context finishes before the return.
Swept sweep(const ParquetKeySide& a, const ParquetKeySide& b, uint64_t threads, uint64_t max_rows, bool keep_rows) {
    static const InternedKeys interned{false};
    static const ValueRules rules;
    auto index_a = build_parquet_key_index(interned, a, rules, 1);
    auto index_b = build_parquet_key_index(interned, b, rules, 1);
    MatchSweepContext c;
    c.side_a = &a;
    c.side_b = &b;
    c.index_a = &*index_a;
    c.index_b = &*index_b;
    c.interned = &interned;
    c.rules = &rules;
    c.threads = threads;
    c.max_rows = max_rows;
    c.keep_rows = keep_rows;
    auto parts = run_match_sweep_parallel(c);
    return {*gather_match_parts(std::move(*parts), c), index_b->keys()};
}

// A holds k0..k39999 in order; B holds k39990 down to k10, so B's row j is k(39990 - j), followed
// by "only-b" at row 39981.
TEST(PqdiffMatchSweep, PairsAndBoundedLists) {
    Columns store;
    Cells a_keys, b_keys;
    for (int i = 0; i < 40000; ++i) a_keys.push_back("k" + std::to_string(i));
    for (int i = 39990; i >= 10; --i) b_keys.push_back("k" + std::to_string(i));
    b_keys.push_back("only-b");
    std::vector<MappedColumn> ca, cb;
    ca.push_back(store.plain(a_keys));
    cb.push_back(store.plain(b_keys));
    auto a = side_of(std::move(ca));
    auto b = side_of(std::move(cb));
    auto one = sweep(a, b, 1, 2, true);
    auto many = sweep(a, b, 16, 2, true);
    EXPECT_EQ(one.keys.a_rows, many.keys.a_rows);
    EXPECT_EQ(one.keys.b_rows, many.keys.b_rows);
    // Keys k10..k39990 are on both sides: 39990 - 10 + 1 = 39981 pairs.
    EXPECT_EQ(one.keys.pairs(), 39981u);
    // The first pair is k10, A's row 10, which sits at B's row 39990 - 10 = 39980.
    EXPECT_EQ(one.keys.a_rows[0], 10u);
    EXPECT_EQ(one.keys.b_rows[0], 39980u);
    // The first max_rows + 1 unmatched keys in order of first occurrence, and all counted.
    EXPECT_EQ(many.keys.removed.ids, (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(many.keys.removed.total, 19u);
    // "only-b" is B's 39982nd distinct key, so its id is 39981.
    EXPECT_EQ(many.keys.added.ids, (std::vector<uint32_t>{39981}));
    EXPECT_EQ(many.keys.added.total, 1u);
    // Without keep_rows no ids are listed but the total is still counted: 39982 B keys less 39981
    // pairs is 1.
    auto summary = sweep(a, b, 8, 2, false);
    EXPECT_TRUE(summary.keys.added.ids.empty());
    EXPECT_EQ(summary.keys.added.total, summary.b_keys - summary.keys.pairs());
}

// Each pair probes one rule: 0 is null against "", which the cases expect to be equal; 1 is
// blanked and 2 filled; 3 to 5 are numbers only the 0.01 tolerance can equate; 6 differs by a
// trailing blank that trim removes; 7 is equal text; 8 to 10 differ only in letter case.
TEST(PqdiffColumnComparison, CellRulesOnBothPaths) {
    // Pair k is A's row k with B's row k.
    const TextTable a = {{std::nullopt}, {"x"},    {std::nullopt}, {"1.000"}, {"1.000"}, {"1.0"},
                         {"a "},         {"same"}, {"p"},          {"q"},     {"r"}};
    const TextTable b = {{""},  {std::nullopt}, {"x"}, {"1.005"}, {"1.02"}, {"1.00"},
                         {"a"}, {"same"},       {"P"}, {"Q"},     {"R"}};
    MatchedKeys matched;
    for (uint32_t i = 0; i < a.size(); ++i) {
        matched.a_rows.push_back(i);
        matched.b_rows.push_back(i);
    }
    // For the samples, added ids are read as B rows and removed ids as A rows: B rows 9 and 0 hold
    // "Q" and "", and A row 1 holds "x".
    matched.added.ids = {9, 0};
    matched.removed.ids = {1};
    const std::vector<std::string> names = {"v"};
    ValueRules tolerance;
    tolerance.tolerance = 0.01;
    struct Case {
        std::string name;
        ValueRules rules;
        TextEncoding encoding;
        uint64_t max_rows;
        std::vector<uint64_t> differing;
        uint64_t changed, blanked, filled;
    };
    // changed counts every differing pair, blanked and filled included, so raw gives 9 (all but 0
    // and 7); the tolerance equates 3 (off by 0.005) and 5 but not 4 (off by 0.02), giving 7; trim
    // equates only 6, giving 8. Plain and dictionary encodings must agree.
    const std::vector<Case> cases = {
        {"raw values", {}, TextEncoding::Plain, 100, {1, 2, 3, 4, 5, 6, 8, 9, 10}, 9, 1, 1},
        {"raw ids", {}, TextEncoding::Dictionary, 100, {1, 2, 3, 4, 5, 6, 8, 9, 10}, 9, 1, 1},
        {"tolerance", tolerance, TextEncoding::Dictionary, 100, {1, 2, 4, 6, 8, 9, 10}, 7, 1, 1},
        {"trim on ids", trim_rules(), TextEncoding::Dictionary, 100, {1, 2, 3, 4, 5, 8, 9, 10}, 8, 1, 1},
        {"trim on values", trim_rules(), TextEncoding::Plain, 100, {1, 2, 3, 4, 5, 8, 9, 10}, 8, 1, 1},
        {"one row kept", {}, TextEncoding::Plain, 1, {1, 2, 3, 4, 5, 6, 8, 9, 10}, 9, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file_a = build_text_parquet(a, {{{"v", true, c.encoding}}, 1, 4, 3});
        const std::string file_b = build_text_parquet(b, {{{"v", true, c.encoding}}, 0, 100, 5});
        ColumnCompareContext context;
        context.file_a = file_a;
        context.file_b = file_b;
        context.names_a = &names;
        context.names_b = &names;
        context.path_a = "a";
        context.path_b = "b";
        context.compared = &names;
        context.rows_a = a.size();
        context.rows_b = b.size();
        context.matched = &matched;
        context.rules = &c.rules;
        context.max_rows = c.max_rows;
        auto result = compare_columns_parallel(context);
        ASSERT_TRUE(result.has_value()) << result.error().message;
        const ColumnCompareResult& r = (*result)[0];
        EXPECT_EQ(r.changed, c.changed);
        EXPECT_EQ(r.blanked, c.blanked);
        EXPECT_EQ(r.filled, c.filled);
        std::vector<uint64_t> kept;
        for (const PairChange& change : r.changes) kept.push_back(change.pair);
        // The first max_rows + 1 differing pairs keep their texts.
        const size_t keep = std::min<size_t>(c.differing.size(), c.max_rows + 1);
        EXPECT_EQ(kept, std::vector<uint64_t>(c.differing.begin(), c.differing.begin() + keep));
        uint64_t bits = 0;
        // The 11 pairs fit one 64-bit word; bit k is set when pair k differs, so raw sets bits
        // 1..6 and 8..10.
        for (uint64_t k : c.differing) bits |= 1ull << k;
        EXPECT_EQ(r.bitset, std::vector<uint64_t>{bits});
        // Pair 1 is the first differing pair in every case, so changes[0] is always the blanked
        // "x".
        EXPECT_EQ(r.changes[0].a, std::optional<std::string>("x"));
        EXPECT_EQ(r.changes[0].b, std::nullopt);
        // The empty cell at B row 0 comes back as null, as it compares equal to null in pair 0.
        EXPECT_EQ(r.b_samples, (std::vector<std::optional<std::string>>{"Q", std::nullopt}));
        EXPECT_EQ(r.a_samples, (std::vector<std::optional<std::string>>{"x"}));
    }

    // A compared column shorter than its file's key columns.
    const std::string file = build_text_parquet(a, {{{"v", true, TextEncoding::Plain}}, 0, 100, 5});
    ColumnCompareContext context;
    context.file_a = file;
    context.file_b = file;
    context.names_a = &names;
    context.names_b = &names;
    context.compared = &names;
    // The file holds 11 rows but rows_a claims 12, so the comparison refuses with an error instead
    // of a result.
    context.rows_a = a.size() + 1;
    context.rows_b = a.size();
    context.matched = &matched;
    ValueRules rules;
    context.rules = &rules;
    auto refused = compare_columns_parallel(context);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "parquet columns disagree about how many rows the file has");
}

}  // namespace

namespace {

// A long pair list is walked in stretches on several threads: the same bits,
// counts and kept changes as one thread.
TEST(PqdiffColumnComparison, StretchesAgreeWithOneThread) {
    // 2^20 + 4099 = 1052675 pairs, which leaves a partial last group for both the 1 << 18 and 1 <<
    // 14 builder arguments.
    const uint32_t rows = (1u << 20) + 4099;
    TextTable a, b;
    for (uint32_t i = 0; i < rows; ++i) {
        a.push_back({"v" + std::to_string(i % 7)});
        // B's cell is null when i % 1001 == 3, and otherwise A's value with its digit raised by
        // one when i % 997 == 5.
        b.push_back({i % 1001 == 3 ? TextCell() : TextCell("v" + std::to_string((i % 7) + (i % 997 == 5)))});
    }
    const std::string file_a = build_text_parquet(a, {{{"v", true, TextEncoding::Plain}}, 1, 1u << 18, 1u << 14});
    const std::string file_b = build_text_parquet(b, {{{"v", true, TextEncoding::Plain}}, 0, 1u << 18, 1u << 14});
    MatchedKeys matched;
    for (uint32_t i = 0; i < rows; ++i) {
        matched.a_rows.push_back(i);
        // A runs forward against B backward, so pair i compares A's value for i with B's for rows
        // - 1 - i; most of these differ, spreading changes all along the list.
        matched.b_rows.push_back(rows - 1 - i);
    }
    const std::vector<std::string> names = {"v"};
    ValueRules rules;
    std::vector<ColumnCompareResult> results;
    for (uint64_t threads : {1, 8}) {
        ColumnCompareContext context;
        context.file_a = file_a;
        context.file_b = file_b;
        context.names_a = &names;
        context.names_b = &names;
        context.compared = &names;
        context.rows_a = rows;
        context.rows_b = rows;
        context.matched = &matched;
        context.rules = &rules;
        // max_rows 5 keeps six changes, which must be the same six whichever stretch found them.
        context.max_rows = 5;
        context.threads = threads;
        auto r = compare_columns_parallel(context);
        ASSERT_TRUE(r.has_value()) << r.error().message;
        results.push_back(std::move((*r)[0]));
    }
    EXPECT_GT(results[0].changed, 1000u);
    EXPECT_EQ(results[0].changed, results[1].changed);
    EXPECT_EQ(results[0].blanked, results[1].blanked);
    EXPECT_EQ(results[0].bitset, results[1].bitset);
    ASSERT_EQ(results[1].changes.size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(results[0].changes[i].pair, results[1].changes[i].pair);
        EXPECT_EQ(results[0].changes[i].b, results[1].changes[i].b);
    }
}

}  // namespace
