// The native engine's row store: packed rows, the keyed table of distinct keys,
// and what a store keeps of the rows given to it.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "diff/encoded_row.h"
#include "engine/native/key_table.h"
#include "engine/native/row_store.h"

using namespace quorvex;

namespace {

std::string pack(const std::vector<StoredCell>& cells) {
    std::string out;
    for (const auto& cell : cells) append_encoded_cell(out, cell);
    return out;
}

std::vector<StoredCell> unpack(std::string_view packed) {
    std::vector<StoredCell> cells;
    CellCursor cursor(packed);
    while (!cursor.done()) cells.push_back(cursor.next());
    return cells;
}

TEST(NativeRowStore, PackedCellsReadBack) {
    const std::string long_cell(300, 'x');
    const std::vector<StoredCell> cells = {std::nullopt, "", "a", long_cell, std::string_view("\0\xff", 2)};
    EXPECT_EQ(unpack(pack(cells)), cells);
    // Key tuples pack to equal bytes exactly when they are the same key.
    EXPECT_NE(pack({std::nullopt}), pack({""}));
    EXPECT_NE(pack({"ab", "c"}), pack({"a", "bc"}));
    EXPECT_NE(pack({"a", std::nullopt}), pack({std::nullopt, "a"}));
    EXPECT_EQ(pack({"a", std::nullopt}), pack({"a", std::nullopt}));
}

TEST(NativeRowStore, KeyTableFindsEveryKeyAndNoOther) {
    // The keys' rows in an arena, found through a table that grows as they come.
    RowArena rows;
    KeyTable table;
    std::vector<std::string> keys;
    std::vector<RowRef> refs;
    for (int i = 0; i < 100000; ++i) keys.push_back(pack({"key " + std::to_string(i * 7919)}));
    for (const auto& key : keys) {
        const uint64_t hash = table.hash(key);
        ASSERT_FALSE(table.find(key, hash, rows));
        ASSERT_TRUE(table.make_room(rows));
        auto ref = rows.store(hash, key, key.size());
        ASSERT_TRUE(ref);
        table.insert(*ref, hash);
        refs.push_back(*ref);
    }
    EXPECT_EQ(table.size(), keys.size());
    for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(table.find(keys[i], table.hash(keys[i]), rows), refs[i]);
    for (int i = 0; i < 1000; ++i) {
        std::string absent = pack({"absent " + std::to_string(i)});
        EXPECT_FALSE(table.find(absent, table.hash(absent), rows));
    }
    // Each table draws its own hash key.
    KeyTable other;
    int same = 0;
    for (int i = 0; i < 64; ++i) same += table.hash(keys[i]) == other.hash(keys[i]);
    EXPECT_LT(same, 2);
}

TEST(NativeRowStore, KeepsTheFirstRowOfEachKeyAndCountsTheRest) {
    EngineSettings settings;
    settings.key = {"k"};
    RowStore store = new_row_store(settings, {"v"});
    const std::vector<std::vector<StoredCell>> rows = {
        {"b", "1"}, {"a", "2"}, {"b", "3"}, {std::nullopt, "4"}, {"", "5"}, {"b", "6"}, {std::nullopt, "7"},
    };
    for (const auto& row : rows) {
        std::string packed = pack(row);
        ASSERT_TRUE(insert_rowstore_row(store, packed, pack({row[0]}).size()));
    }
    EXPECT_EQ(store.rows_read, rows.size());
    EXPECT_EQ(store.rows.size(), 4u);
    const std::vector<std::vector<StoredCell>> kept = {{"b", "1"}, {"a", "2"}, {std::nullopt, "4"}, {"", "5"}};
    const std::vector<uint64_t> counts = {3, 1, 2, 1};
    size_t i = 0;
    store.rows.for_each([&](RowRef ref, const StoredRow& row) {
        ASSERT_LT(i, kept.size());
        EXPECT_EQ(unpack(row.cells), kept[i]);
        EXPECT_EQ(row.key, pack({kept[i][0]}));
        EXPECT_EQ(row.count, counts[i]);
        EXPECT_EQ(find_rowstore_key(store, row.key), ref);
        ++i;
    });
    EXPECT_EQ(i, kept.size());
    EXPECT_FALSE(find_rowstore_key(store, pack({"c"})));
}

// Rows larger than a block of the store, between ordinary ones.
TEST(NativeRowStore, HoldsRowsOfAnySize) {
    EngineSettings settings;
    settings.key = {"k"};
    RowStore store = new_row_store(settings, {"v"});
    std::vector<std::string> values;
    // Some rows need a block of their own, handed out in whole pages: the short
    // rows after them still start where a reference can name them.
    for (int i = 0; i < 40; ++i) values.push_back(std::string(i % 7 == 3 ? (5u << 20) + i : 100 + i, 'a' + i % 26));
    for (int i = 0; i < 40; ++i) {
        std::string key = std::to_string(i);
        ASSERT_TRUE(insert_rowstore_row(store, pack({key, values[i]}), pack({key}).size()));
    }
    int i = 0;
    store.rows.for_each([&](RowRef, const StoredRow& row) {
        EXPECT_TRUE(unpack(row.cells) == (std::vector<StoredCell>{std::to_string(i), values[i]})) << i;
        ++i;
    });
    EXPECT_EQ(i, 40);
}

}  // namespace
