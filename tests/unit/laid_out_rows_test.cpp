// Rows of cells laid out one after another in one text: every kind of cell read
// back as written, rows found from checkpoints, and the walks that step over
// cells agreeing with the reads.
#include "input/laid_out_rows.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quorvex {
namespace {

using Cell = std::optional<std::string>;

// Handles over one buffer for rows of cells (nullopt: null), row-major.
struct Handles {
    std::string text;
    std::vector<FieldHandle> handles;
};
Handles handles_for(const std::vector<std::vector<Cell>>& rows) {
    Handles out;
    for (const auto& row : rows)
        for (const Cell& cell : row) {
            if (!cell) {
                out.handles.push_back(kNullHandle);
                continue;
            }
            out.handles.push_back(pack_field_handle(out.text.size(), cell->size(), false));
            out.text += *cell;
        }
    return out;
}

std::vector<Cell> cells_at(const std::string& text, const std::vector<FieldHandle>& handles, size_t from, size_t n) {
    std::vector<Cell> out;
    for (size_t i = from; i < from + n; ++i) {
        const FieldHandle h = handles[i];
        if (h == kNullHandle)
            out.push_back(std::nullopt);
        else if (h == kOversizedHandle)
            out.push_back("<oversized>");
        else
            out.push_back(text.substr(handle_offset(h), handle_length(h)));
    }
    return out;
}

TEST(LaidOutRows, EveryKindOfCellReadsBackAsWritten) {
    // Empty, short, the longest one-byte length and the first that needs three
    // bytes, a long value, nulls; enough rows for several checkpoints.
    std::vector<std::vector<Cell>> rows;
    for (int r = 0; r < 600; ++r) {
        rows.push_back({"k" + std::to_string(r), r % 5 == 0 ? Cell() : Cell(std::string(r % 3, 'a')),
                        std::string(r % 2 ? 0xF7 : 0xF8, static_cast<char>('a' + r % 26)),
                        r % 7 == 0 ? Cell(std::string(70000, 'z')) : Cell("é,\"x\"\n")});
    }
    const uint64_t width = 4;
    Handles in = handles_for(rows);
    in.handles[5 * width + 3] = kOversizedHandle;
    auto encoded = encode_rows_from_handles(in.handles, in.text, rows.size(), width);
    ASSERT_TRUE(encoded) << encoded.error().message;
    ASSERT_EQ(encoded->checkpoints.size(), 3u);  // rows 0, 256 and 512

    const std::vector<FieldHandle> back =
        read_all_laid_out_rows(encoded->text, encoded->checkpoints, rows.size(), width);
    ASSERT_EQ(back.size(), in.handles.size());
    for (size_t r = 0; r < rows.size(); ++r) {
        std::vector<Cell> want = rows[r];
        if (r == 5) want[3] = "<oversized>";
        ASSERT_EQ(cells_at(encoded->text, back, r * width, width), want) << "row " << r;
    }

    // Row by row: each row's start found from the checkpoints, its end by every walk.
    const char* text = encoded->text.data();
    uint64_t at = 0;
    for (uint64_t r = 0; r < rows.size(); ++r) {
        ASSERT_EQ(laid_out_row_start(text, encoded->checkpoints, width, r), at) << "row " << r;
        std::vector<FieldHandle> cells(width);
        const uint64_t end = read_laid_out_row(text, at, width, cells.data());
        EXPECT_EQ(skip_laid_out_row(text, at, width), end);
        bool oversized = false;
        EXPECT_EQ(skip_laid_out_cells(text, read_laid_out_row(text, at, 1, cells.data()), width - 1, oversized), end);
        EXPECT_EQ(oversized, r == 5);
        EXPECT_EQ(laid_out_row_end_without_references(text, at, width), std::optional<uint64_t>(end));
        at = end;
    }
    EXPECT_EQ(at, encoded->text.size());
}

TEST(LaidOutRows, AReferenceReadsTheValueItNames) {
    // Row 0 holds a value in place; row 1 names it (header 5 bytes back from the
    // reference's own header: "\x02id" then the value's header).
    std::string text;
    text += "\x02id";
    const uint64_t value_at = text.size();
    text += std::string(1, '\x1E') + std::string(30, 'v');
    const uint64_t row1 = text.size();
    text += "\x02jd";
    const uint64_t reference_at = text.size();
    text.resize(text.size() + 5);
    write_cell_reference(text.data() + reference_at, reference_at - value_at);
    const uint64_t end = text.size();

    std::vector<FieldHandle> cells(2);
    EXPECT_EQ(read_laid_out_row(text.data(), row1, 2, cells.data()), end);
    EXPECT_EQ(cells_at(text, cells, 0, 2), (std::vector<Cell>{"jd", std::string(30, 'v')}));
    EXPECT_EQ(skip_laid_out_row(text.data(), row1, 2), end);
    // A row holding a reference is never matched by its bytes.
    EXPECT_EQ(laid_out_row_end_without_references(text.data(), row1, 2), std::nullopt);
    EXPECT_EQ(laid_out_row_end_without_references(text.data(), 0, 2), std::optional<uint64_t>(row1));
}

}  // namespace
}  // namespace quorvex
