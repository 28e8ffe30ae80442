// The columns of an NDJSON input: the union of the member names of its rows, in
// the order they first appear, whatever the blocks and threads it is read with.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "input/column_limit.h"
#include "input/json_column_union.h"
#include "input/open_input.h"
#include "input/slab.h"

using namespace quorvex;

namespace {

TextInput open_text(const std::string& bytes) {
    auto opened = open_input_from_slab(InputSlab::from_buffer(bytes), "mem.json", std::nullopt);
    EXPECT_TRUE(opened.has_value()) << opened.error().message;
    return std::move(std::get<TextInput>(*opened));
}

std::vector<std::string> union_of(const std::string& bytes, uint64_t threads, uint64_t block_bytes) {
    TextInput input = open_text(bytes);
    auto done = complete_json_header(input, threads, block_bytes);
    EXPECT_TRUE(done.has_value()) << done.error().message;
    return input.header;
}

using Names = std::vector<std::string>;

}  // namespace

TEST(NdjsonUnion, NamesInOrderOfFirstAppearance) {
    struct Case {
        std::string text;
        Names names;
    };
    const std::vector<Case> cases = {
        {"{\"id\":1}\n{\"id\":2,\"x\":\"old\"}\n", {"id", "x"}},
        {"{\"b\":1,\"a\":2}\n{\"c\":1,\"a\":2,\"d\":[1,{\"e\":2}]}\n \n{\"f\":{\"g\":1},\"b\":0}\n",
         {"b", "a", "c", "d", "f"}},
        // A repeated name of the first row stays as it is; later repeats add nothing.
        {"{\"a\":1,\"a\":2}\n{\"z\":1,\"z\":2,\"a\":3}\n", {"a", "a", "z"}},
        // Escaped names are their decoded text, matched against the known ones.
        {"{\"a\\u0062\":1}\n{\"ab\":1,\"c\\\"d\":2}\n", {"ab", "c\"d"}},
        // Lines that are no objects hold no names; a byte-order mark is no part of one.
        {"\xEF\xBB\xBF{\"k\":1}\n[1,2]\nnot json\n{\"k\":2,\"v\":3}", {"k", "v"}},
        // A member list ends at its closing brace: what follows on its line is no member.
        {"{\"k\":1}\n{\"k\":2,\"late\":1} {\"lost\":2}\n{\"after\":1}\n", {"k", "late", "after"}},
        // A string holding a line feed keeps its row whole across the line.
        {"{\"k\":1}\n{\"k\":\"two\nlines\",\"m\":1}\n{\"n\":1}\n", {"k", "m", "n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Names whole = union_of(c.text, 1, kJsonUnionBlockBytes);
        EXPECT_EQ(whole, c.names);
        // Blocks of every small size and any thread count give the same names.
        for (uint64_t block : {1, 2, 3, 5, 8, 13}) {
            for (uint64_t threads : {1, 3, 8}) {
                SCOPED_TRACE("block " + std::to_string(block) + ", threads " + std::to_string(threads));
                EXPECT_EQ(union_of(c.text, threads, block), c.names);
            }
        }
    }
}

TEST(NdjsonUnion, ManyRowsWithNewNamesSpreadOverBlocks) {
    std::string text;
    Names expected;
    for (int i = 0; i < 2000; ++i) {
        text += "{\"id\":" + std::to_string(i);
        if (i % 97 == 5) {
            const std::string name = "n" + std::to_string(i % 13);
            text += ",\"" + name + "\":1";
            if (std::find(expected.begin(), expected.end(), name) == expected.end()) expected.push_back(name);
        }
        text += "}\n";
    }
    expected.insert(expected.begin(), "id");
    for (uint64_t threads : {1, 2, 8})
        for (uint64_t block : {64, 1000, 1 << 20}) EXPECT_EQ(union_of(text, threads, block), expected);
}

TEST(NdjsonUnion, OverRowsStopsAtTheRowsShown) {
    const std::string text = "{\"id\":1}\n\n{\"id\":2,\"x\":1}\n{\"y\":1}\n";
    const std::vector<Names> by_rows = {{"id"}, {"id"}, {"id", "x"}, {"id", "x", "y"}, {"id", "x", "y"}};
    for (uint64_t rows = 0; rows < by_rows.size(); ++rows) {
        TextInput input = open_text(text);
        ASSERT_TRUE(extend_json_header_over_rows(input, rows).has_value());
        EXPECT_EQ(input.header, by_rows[rows]) << rows;
    }
}

// Like a CSV header, the union may hold more names than one read can want.
TEST(NdjsonUnion, MoreNamesThanOneReadCanWant) {
    std::string text = "{\"a\":1}\n";
    for (uint64_t i = 0; i <= kMaxWantedColumns; ++i) text += "{\"k" + std::to_string(i) + "\":1}\n";
    TextInput input = open_text(text);
    ASSERT_TRUE(complete_json_header(input, 2).has_value());
    ASSERT_EQ(input.header.size(), kMaxWantedColumns + 2);
    EXPECT_EQ(input.header.back(), "k" + std::to_string(kMaxWantedColumns));
}

TEST(NdjsonUnion, CsvIsLeftAsItIs) {
    auto opened = open_input_from_slab(InputSlab::from_buffer("a,b\n1,2\n"), "mem.csv", std::nullopt);
    ASSERT_TRUE(opened.has_value());
    TextInput& input = std::get<TextInput>(*opened);
    ASSERT_TRUE(complete_json_header(input, 2).has_value());
    EXPECT_EQ(input.header, (Names{"a", "b"}));
}
