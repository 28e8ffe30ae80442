#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "input/json_row_end.h"
#include "input/row_scan.h"

using namespace quorvex;

namespace {

// The row end read off the bytes after `prefix` (where a walk would stand
// between members), or nothing; the same whichever way the blocks are read.
std::optional<uint64_t> end_after(const std::string& text, const std::string& prefix) {
    const auto got = flat_json_row_end_sse2(text.data(), prefix.size(), text.size());
    if (flat_json_row_end_has_avx2()) {
        EXPECT_EQ(flat_json_row_end_avx2(text.data(), prefix.size(), text.size()), got) << text;
    }
    EXPECT_EQ(flat_json_row_end(text.data(), prefix.size(), text.size()), got) << text;
    return got;
}

ColumnLayout key_layout(const char* key) {
    std::vector<std::optional<std::string>> names = {std::string(key)};
    auto t = build_json_key_table(names, 1);
    EXPECT_TRUE(t);
    return ColumnLayout(std::move(*t));
}

// The row starts of a whole text, as parse_row_fields cuts it with `layout`.
std::vector<uint64_t> row_starts(const ColumnLayout& layout, const std::string& text) {
    std::vector<uint64_t> starts;
    FieldHandle cell = kNullHandle;
    for (uint64_t p = 0;;) {
        p = skip_blank_lines(EscapeMode::Json, text.data(), text.size(), p, text.size());
        if (p >= text.size()) break;
        starts.push_back(p);
        cell = kNullHandle;
        const uint64_t next = parse_row_fields(layout, text.data(), text.size(), p, text.size(), &cell, 1);
        EXPECT_GT(next, p);
        p = next;
    }
    return starts;
}

}  // namespace

TEST(FlatJsonRowEnd, ReadsFlatRowsAndLeavesTheRestToTheWalk) {
    const std::string id = "{\"id\":1";
    struct Case {
        std::string rest;
        std::optional<uint64_t> end;  // from the start of `rest`; nothing: walked
    };
    std::vector<Case> cases = {
        {",\"a\":\"x\",\"b\":2}\n{", 16},
        {", \"a\": \"x y\", \"b\": true}\r\n", 26},
        {",\"a\":\"{[:,\"} \t\r\n", 16},        // brackets and colons inside a string
        {",\"a\":\"x\"}", 9},                   // no LF: the row runs to the limit
        {",\"a\":\"x\\\"y\"}\n", 13},           // an escaped quote inside a string
        {",\"a\":\"x\\\\\"}\n", 12},            // an escaped backslash before the closing quote
        {",\"a\":\"x\\\\\\\"}\"}\n", 15},       // three backslashes: the quote after them is text
        {",\"a\":\"x\\\n\"}\n", std::nullopt},  // an escaped LF: the string goes on past it
        {",\"a\":x\\\"y\"}\n", std::nullopt},   // a backslash outside a string
        {",\"a\":[1,2]}\n", std::nullopt},      // a nested value
        {",\"a\":{\"b\":1}}\n", std::nullopt},
        {",\"a\":x\"y\"}\n", std::nullopt},  // a string opened inside a bare value
        // A bare value swallowing a quote after ':' would put the walk out of step
        // with the strings: its last string would run past the LF.
        {",\"x\":a:\"b, \" \":\"c}\n", std::nullopt},
        {",\"a\" :1}\n", std::nullopt},           // a colon not right after a quote
        {",\"a\":\"x\n\"}\n", std::nullopt},      // an LF inside a string
        {",\"a\":1\n,\"b\":2}\n", std::nullopt},  // the object goes on after the LF
        {",\"a\":1 \n", std::nullopt},            // no '}' before the LF
        {"}\n", 2},
        {" }\n", 3},
    };
    // A backslash as a block's last byte escapes the next block's first.
    const std::string across = ",\"a\":\"" + std::string(57, 'v') + "\\\"\"}\n";
    ASSERT_EQ(across[63], '\\');
    cases.push_back({across, across.size()});
    for (const Case& c : cases) {
        const std::string text = id + c.rest;
        std::optional<uint64_t> want;
        if (c.end) want = id.size() + *c.end;
        EXPECT_EQ(end_after(text, id), want) << c.rest;
    }
    // Rows longer than a block, and a limit inside the block: nothing past it is read.
    std::string long_row = id;
    for (int i = 0; i < 40; ++i) long_row += ",\"k" + std::to_string(i) + "\":\"" + std::string(i, 'v') + "\"";
    long_row += "}\n";
    EXPECT_EQ(end_after(long_row + "{\"id\":2}\n", id), long_row.size());
    const std::string cut = long_row.substr(0, long_row.size() - 2);
    EXPECT_EQ(end_after(cut, id), cut.size());
}

// Rows whose key comes first take the shortcut once the key is read; the same rows
// read for a key no row has are walked member by member to their end. Both must
// cut any text into the same rows.
TEST(FlatJsonRowEnd, CutsTextsLikeTheMemberWalk) {
    const ColumnLayout shortcut = key_layout("id");
    const ColumnLayout walked = key_layout("absent");
    std::mt19937_64 random(11);
    const std::string pieces[] = {"\"", ":", ",", "{", "}", "[", "]", " ", "\\", "\n", "\r", "\t", "a", "1", "\"s\""};
    auto pick = [&](uint64_t n) { return random() % n; };
    int shortcut_rows = 0;
    for (int t = 0; t < 4000; ++t) {
        std::string text;
        for (int r = 0, rows = 1 + static_cast<int>(pick(6)); r < rows; ++r) {
            std::string row = "{\"id\":" + std::string(pick(2) ? "\"k\"" : "7");
            for (int m = 0, members = static_cast<int>(pick(5)); m < members; ++m) {
                row += pick(3) ? "," : ", ";
                row += "\"m" + std::to_string(m) + "\"" + (pick(4) ? ":" : ": ");
                switch (pick(4)) {
                    case 0:
                        row += pick(3) ? "\"v w\"" : "\"v\\\"\\\\w\\n\\u00e9\"";
                        break;
                    case 1:
                        row += "12.5";
                        break;
                    case 2:
                        row += "[1,{\"x\":\"]\"}]";
                        break;
                    default:
                        row += "null";
                        break;
                }
            }
            row += pick(5) ? "}" : "} \r";
            // Damage: bytes of JSON's grammar put anywhere after the first eight bytes.
            for (int d = 0, damage = pick(3) ? 0 : 1 + static_cast<int>(pick(3)); d < damage; ++d) {
                const uint64_t at = 8 + pick(row.size() - 7);
                row.insert(at, pieces[pick(std::size(pieces))]);
            }
            text += row + (pick(8) ? "\n" : "\n\n");
        }
        if (pick(4) == 0) text.pop_back();  // no LF at the end
        // Both block readers give the same answer from every offset.
        if (flat_json_row_end_has_avx2()) {
            for (uint64_t from = 0; from <= text.size(); ++from)
                ASSERT_EQ(flat_json_row_end_sse2(text.data(), from, text.size()),
                          flat_json_row_end_avx2(text.data(), from, text.size()))
                    << text << " @" << from;
        }
        const std::vector<uint64_t> starts = row_starts(shortcut, text);
        ASSERT_EQ(starts, row_starts(walked, text)) << text;
        for (uint64_t s : starts) {
            for (const std::string key : {"{\"id\":7", "{\"id\":\"k\""}) {
                if (text.compare(s, key.size(), key) == 0 &&
                    flat_json_row_end(text.data(), s + key.size(), text.size()))
                    ++shortcut_rows;
            }
        }
    }
    // The shortcut was taken often enough for the comparison to mean something.
    EXPECT_GT(shortcut_rows, 2000);
}
