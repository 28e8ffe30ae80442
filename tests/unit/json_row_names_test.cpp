// An NDJSON row's member names checked against its side's header while the row is
// scanned for its key: a flat row's names are read off its blocks, any other row's
// by the member walk. A row holding a name the header lacks must always be told.
#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "input/json_row_end.h"
#include "input/json_row_scan.h"
#include "input/slab.h"
#include "test_scale.h"

using namespace quorvex;

namespace {

JsonKeyTable table_of(const std::vector<std::string>& names, uint64_t k) {
    std::vector<std::optional<std::string>> slots(names.begin(), names.end());
    auto t = build_json_key_table(slots, k);
    EXPECT_TRUE(t);
    return std::move(*t);
}

std::vector<std::string> noted_names(const std::string& text, uint64_t from) {
    FlatRowNames names;
    if (!flat_json_row_end_noting_names(text.data(), from, text.size(), names)) return {{"(walked)"}};
    std::vector<std::string> out;
    for (uint64_t i = 0; i < names.count; ++i)
        out.push_back(text.substr(names.start[i], names.end[i] - names.start[i]));
    return out;
}

}  // namespace

TEST(JsonRowNames, AFlatRowsNamesAreReadOffItsBlocks) {
    const std::string id = "{\"id\":1";
    struct Case {
        std::string rest;
        std::vector<std::string> names;
    };
    const std::vector<Case> cases = {
        {",\"a\":\"x\",\"b\":2}\n", {"a", "b"}},
        {", \"a\": \"x:y\", \"b\\\"c\": true}\n", {"a", "b\\\"c"}},  // a colon in a value; an escaped name
        {"}\n", {}},
        {",\"a\":[1]}\n", {"(walked)"}},
        // A name across the block's end, and more names than are kept: walked.
        {",\"" + std::string(70, 'n') + "\":1}\n", {std::string(70, 'n')}},
    };
    for (const Case& c : cases) EXPECT_EQ(noted_names(id + c.rest, id.size()), c.names) << c.rest;
    std::string many = id;
    for (uint64_t i = 0; i <= FlatRowNames::kCapacity; ++i) many += ",\"k" + std::to_string(i) + "\":1";
    EXPECT_EQ(noted_names(many + "}\n", id.size()), std::vector<std::string>{"(walked)"});
}

// Random rows, some damaged, some with names the header lacks (also escaped or
// spread over blocks): the check says so of every row in which the member walk
// that widens the header finds a new name, ends each row where the plain scan
// does, and holds its tongue for rows of header names only.
TEST(JsonRowNames, EveryRowWithANewNameIsTold) {
    const std::vector<std::string> header = {"id", "m0", "m1", "a_longer_member_name"};
    const JsonKeyTable key_table = table_of({"id"}, 1);
    const JsonKeyTable header_table = table_of(header, 0);
    const KnownJsonNames known = make_known_json_names(header);
    const std::string names[] = {"m0", "m1", "a_longer_member_name", "m\\u0031",
                                 "zz", "m2", std::string(60, 'w'),   "a_longer_member_namf"};
    const std::string pieces[] = {"\"", ":", ",", "{", "}", "[", " ", "\\", "\n", "a"};
    std::mt19937_64 random(5);
    auto pick = [&](uint64_t n) { return random() % n; };
    uint64_t told = 0, clean_rows = 0;
    for (uint64_t t = 0, cases = scaled_cases(3000); t < cases; ++t) {
        std::string row = "{\"id\":" + std::string(pick(2) ? "\"k\"" : "7");
        bool new_name = false;
        for (int m = 0, members = static_cast<int>(pick(6)); m < members; ++m) {
            const uint64_t which = pick(pick(3) ? 3 : std::size(names));
            new_name = new_name || which >= 4;
            row += pick(3) ? ",\"" : ", \"";
            row += names[which] + "\":";
            row += pick(2) ? "\"v " + std::string(pick(40), 'x') + "\"" : (pick(4) ? "12.5" : "[1,{\"q\":2}]");
        }
        row += "}";
        const bool damaged = pick(4) == 0;
        if (damaged) row.insert(8 + pick(row.size() - 7), pieces[pick(std::size(pieces))]);
        const std::string text = row + "\n{\"id\":8}\n";
        SCOPED_TRACE(text);

        NewJsonNames walked;
        InputSlab slab = InputSlab::from_buffer(text);
        slab.set_mode(EscapeMode::Json);
        const uint64_t walk_end = note_new_json_names(known, slab, text.size(), 0, walked);
        FieldHandle key = kNullHandle, plain_key = kNullHandle;
        bool unknown = false;
        const uint64_t end =
            parse_json_row_noting_unknown_names(key_table, header_table, text.data(), text.size(), 0, &key, 1, unknown);
        EXPECT_EQ(end, walk_end);
        EXPECT_EQ(end, parse_json_row<true>(key_table, text.data(), text.size(), 0, &plain_key, 1));
        EXPECT_EQ(key, plain_key);
        if (!walked.names.empty()) {
            EXPECT_TRUE(unknown);
            ++told;
        }
        if (!damaged && !new_name) {
            EXPECT_FALSE(unknown);
            ++clean_rows;
        }
    }
    EXPECT_GT(told, 0u);
    EXPECT_GT(clean_rows, 0u);
}

// Both ways of reading the blocks note the same names from every offset.
TEST(JsonRowNames, BothBlockReadersNoteTheSameNames) {
    if (!flat_json_row_end_has_avx2()) GTEST_SKIP() << "no AVX2";
    std::mt19937_64 random(9);
    const std::string pieces[] = {"\"", ":", ",", "{", "}", " ", "\\", "\n", "ab", "\"n\":", "\"v\""};
    for (uint64_t t = 0, cases = scaled_cases(400); t < cases; ++t) {
        std::string text = "{";
        for (int i = 0, n = 4 + static_cast<int>(random() % 60); i < n; ++i)
            text += pieces[random() % std::size(pieces)];
        for (uint64_t from = 0; from <= text.size(); ++from) {
            FlatRowNames a, b;
            const auto end_a = flat_json_row_end_noting_names_sse2(text.data(), from, text.size(), a);
            const auto end_b = flat_json_row_end_noting_names_avx2(text.data(), from, text.size(), b);
            ASSERT_EQ(end_a, end_b) << text << " @" << from;
            if (!end_a) continue;
            ASSERT_EQ(end_a, flat_json_row_end(text.data(), from, text.size())) << text << " @" << from;
            ASSERT_EQ(a.count, b.count) << text << " @" << from;
            for (uint64_t i = 0; i < a.count; ++i) {
                ASSERT_EQ(a.start[i], b.start[i]);
                ASSERT_EQ(a.end[i], b.end[i]);
            }
        }
    }
}
