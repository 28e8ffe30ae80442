// Small laid-out sides for the join tests: a CSV or NDJSON text in memory, laid
// out for a list of wanted columns, with its row offsets.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input/loaded_side.h"
#include "input/open_input.h"

namespace join_test {

struct TestSide {
    quorvex::LoadedSide side;
    std::vector<uint64_t> offsets;
};

inline TestSide make_side(const std::string& text, const std::vector<std::string>& wanted, uint64_t k) {
    using namespace quorvex;
    auto opened = open_input_from_slab(InputSlab::from_buffer(text), "test.csv", std::nullopt);
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().message);
    auto loaded = load_side_columns(std::move(*opened), wanted, k, 1);
    EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error().message);
    TestSide out{std::move(*loaded), {}};
    const auto& t = std::get<TextSide>(out.side);
    std::vector<FieldHandle> row(t.width, kNullHandle);
    const char* data = t.slab.data();
    uint64_t len = t.slab.size(), p = t.data_offset;
    for (;;) {
        p = skip_blank_lines(t.slab.mode(), data, len, p, len);
        if (p >= len) break;
        out.offsets.push_back(p);
        p = parse_row_fields(t.full, data, len, p, len, row.data(), row.size());
    }
    return out;
}

}  // namespace join_test
