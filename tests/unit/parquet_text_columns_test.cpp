// Which Parquet columns hold text, and how the footer's lists are read: the
// narrow reader reads a column's bytes as text exactly when the full reader
// renders that column as its bytes, and both read the footer's list counts in
// full.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "input/parquet/file_metadata.h"
#include "input/parquet/narrow_footer.h"
#include "parquet_test_writer.h"

using namespace quorvex;
using namespace quorvex::testing;

namespace {

// FileMetaData with a root and the given leaves (the schema list declaring
// `count` elements), and no row groups.
std::string footer_bytes(const std::vector<TestColumn>& leaves, uint64_t count) {
    ThriftWriter w;
    w.list(2, 12, count);
    w.begin_element();
    w.binary(4, "schema");
    w.i32(5, static_cast<int64_t>(leaves.size()));
    w.end_struct();
    for (const auto& c : leaves) write_schema_element(w, c);
    w.i64(3, 0);
    w.stop();
    return w.out;
}

std::string file_of(const std::string& meta) {
    return "PAR1" + meta + le32(static_cast<uint32_t>(meta.size())) + "PAR1";
}

template <int Id>
void logical_member(ThriftWriter& w) {
    w.begin_struct(Id);
    w.end_struct();
}

}  // namespace

TEST(ParquetTextColumns, NarrowReaderReadsWhatTheFullReaderShowsAsStored) {
    struct Case {
        const char* name;
        TestColumn column;
    };
    auto byte_array = [](std::optional<int> converted, void (*logical)(ThriftWriter&)) {
        TestColumn c = string_column("v");
        c.converted = converted;
        c.logical = logical;
        return c;
    };
    TestColumn int32 = string_column("v");
    int32.type = 1;
    const std::vector<Case> cases = {
        {"no annotation", byte_array(std::nullopt, nullptr)},
        {"UTF8", byte_array(0, nullptr)},
        {"ENUM", byte_array(4, nullptr)},
        {"DECIMAL", byte_array(5, nullptr)},
        {"JSON", byte_array(19, nullptr)},
        {"BSON", byte_array(20, nullptr)},
        {"STRING", byte_array(std::nullopt, logical_member<1>)},
        {"logical ENUM", byte_array(std::nullopt, logical_member<4>)},
        {"logical DECIMAL", byte_array(std::nullopt, logical_member<5>)},
        {"logical JSON", byte_array(std::nullopt, logical_member<12>)},
        {"logical BSON", byte_array(std::nullopt, logical_member<13>)},
        {"logical INTEGER on bytes", byte_array(std::nullopt, logical_member<10>)},
        {"INT32", int32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string meta = footer_bytes({c.column}, 2);
        auto full = read_parquet_metadata(meta);
        ASSERT_TRUE(full.has_value()) << full.error().message;
        auto narrow = read_parquet_footer(file_of(meta), "p.parquet");
        ASSERT_TRUE(narrow.has_value()) << narrow.error().message;
        EXPECT_EQ(narrow->text, std::vector<bool>{full->columns[0].rendering.kind == RenderKind::Text});
    }
}

TEST(ParquetTextColumns, ListCountsAreReadInFull) {
    // A count past 32 bits must not be cut to its low bits (here 2, which the
    // bytes would satisfy): the list runs out of bytes instead.
    const std::string meta = footer_bytes({string_column("v")}, (uint64_t{1} << 32) + 2);
    auto narrow = read_parquet_footer(file_of(meta), "p.parquet");
    ASSERT_FALSE(narrow.has_value());
    EXPECT_EQ(narrow.error().message, "parquet metadata ends early: p.parquet");
    EXPECT_FALSE(narrow.error().fallback);
    EXPECT_FALSE(read_parquet_metadata(meta).has_value());
}
