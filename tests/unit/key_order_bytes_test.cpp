// The key order's second step: keys that show the same texts (bytes that are not
// UTF-8, shown repaired) come in the order of their bytes; rows of one key, and
// keys that carry no bytes, keep their order.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "diff/encoded_row.h"
#include "diff/key_order.h"

using namespace quorvex;

namespace {

const std::string kShown = "\xef\xbf\xbd";  // U+FFFD

TEST(KeyOrderBytes, KeysShownAlikeSortByTheirBytes) {
    // Rows: key texts, then a value naming the row.
    const std::vector<TextRow> rows = {
        {kShown, "ff"},       {kShown, "efbfbd"},     {kShown, "c3"},       {"a", "a"},
        {kShown, "ff again"}, {std::nullopt, "null"}, {kShown, "c3 again"},
    };
    RepairedKeyBytes bytes;
    bytes.insert_or_assign(0, TextRow{"\xff"});
    bytes.insert_or_assign(2, TextRow{"\xc3"});
    bytes.insert_or_assign(4, TextRow{"\xff"});
    bytes.insert_or_assign(6, TextRow{"\xc3"});
    auto order = key_sorted_order(rows, 1, bytes);
    ASSERT_TRUE(order.has_value());
    EXPECT_EQ(*order, (std::vector<uint64_t>{3, 2, 6, 1, 0, 4, 5}));
    // Without bytes the texts alone decide, and equal texts keep their order.
    order = key_sorted_order(rows, 1, RepairedKeyBytes{});
    ASSERT_TRUE(order.has_value());
    EXPECT_EQ(*order, (std::vector<uint64_t>{3, 0, 1, 2, 4, 6, 5}));
}

TEST(KeyOrderBytes, ComparesCellByCellShorterFirstNullLast) {
    struct Case {
        TextRow texts_a, bytes_a, texts_b, bytes_b;
        uint64_t k;
        int expected;
    };
    const std::vector<Case> cases = {
        {{kShown, "x"}, {"\xfe", "x"}, {kShown, "x"}, {"\xfe\xff", "x"}, 2, -1},
        {{kShown, "x"}, {"\xfe", "y"}, {kShown, "x"}, {"\xfe", "x"}, 2, 1},  // texts first, bytes after
        {{kShown, "x"}, {"\xfe", "x"}, {kShown, "x"}, {"\xfe", "x"}, 2, 0},
        {{kShown, "b"}, {"\xfe", "b"}, {kShown, "a"}, {"\xfe", "a"}, 2, 1},
        {{kShown}, {std::nullopt}, {kShown}, {"\xc0"}, 1, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(compare_shown_keys(ShownKey{c.texts_a, &c.bytes_a}, ShownKey{c.texts_b, &c.bytes_b}, c.k),
                  c.expected);
    }
    // A key without bytes stands for its texts.
    const TextRow repaired = {"\xff"}, texts = {kShown};
    EXPECT_LT(compare_shown_keys(ShownKey{texts, nullptr}, ShownKey{texts, &repaired}, 1), 0);
}

TEST(KeyOrderBytes, ReadsAPackedKeysBytesAndSeesRepairedTexts) {
    std::string packed;
    append_encoded_cell(packed, std::string_view("\xff"));
    append_encoded_cell(packed, std::nullopt);
    append_encoded_cell(packed, std::string_view("rest"));
    auto bytes = encoded_key_bytes(packed, 2);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(*bytes, (TextRow{"\xff", std::nullopt}));
    EXPECT_TRUE(key_texts_may_be_repaired(TextRow{"a", "b" + kShown}, 2));
    EXPECT_FALSE(key_texts_may_be_repaired(TextRow{"a", std::nullopt, kShown}, 2));
}

}  // namespace
