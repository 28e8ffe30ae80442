/*
 * Converts between row-major field handles and the laid-out cell text. encode_rows_from_handles
 * first sums every cell's size, then allocates the text once. It then writes each cell's header
 * and bytes in order, noting a checkpoint at every kCheckpointRows-th row. read_all_laid_out_rows
 * walks the rows in order and takes each row's start from a checkpoint when one names that row.
 */
#include "input/laid_out_rows.h"

#include <new>
#include <stdexcept>

#include "base/alloc.h"

namespace quorvex {

Result<EncodedRows> encode_rows_from_handles(std::span<const FieldHandle> handles, std::string_view text, uint64_t rows,
                                             uint64_t width) {
    // Checking width first avoids a division by zero; the check keeps every index below rows ×
    // width inside handles.
    check_invariant(width == 0 || handles.size() / width >= rows, "fewer handles than rows");
    EncodedRows out;
    uint64_t bytes = 0;
    for (uint64_t i = 0; i < rows * width; ++i) {
        const FieldHandle h = handles[i];
        // A null or oversized cell takes one byte; an inline cell of 10 bytes takes 11, and one of
        // 300 takes 304.
        bytes += is_special_handle(h) ? 1 : inline_cell_bytes(handle_length(h));
    }
    if (bytes > kMaxSlabBytes) return fail("the Parquet columns render to more text than field handles can address");
    try {
        out.text.resize(static_cast<size_t>(bytes));
    } catch (const std::exception&) {
        return std::unexpected(make_out_of_memory_error("the decoded Parquet text", bytes));
    }
    // Room for every checkpoint: 600 rows need 600 / 256 + 1 = 3, for rows 0, 256 and 512.
    TRY(try_reserve_more(out.checkpoints, rows / kCheckpointRows + 1, "the decoded Parquet text"));
    char* at = out.text.data();
    for (uint64_t r = 0; r < rows; ++r) {
        if (r % kCheckpointRows == 0)
            out.checkpoints.push_back(RowCheckpoint{r, static_cast<uint64_t>(at - out.text.data())});
        for (uint64_t c = 0; c < width; ++c) {
            const FieldHandle h = handles[r * width + c];
            if (h == kNullHandle) {
                *at++ = static_cast<char>(kCellNull);
            } else if (h == kOversizedHandle) {
                *at++ = static_cast<char>(kCellOversized);
            } else {
                const uint64_t offset = handle_offset(h), length = handle_length(h);
                check_invariant(offset <= text.size() && length <= text.size() - offset, "a handle outside its text");
                at = write_inline_cell_header(at, length);
                if (length > 0) std::memcpy(at, text.data() + offset, static_cast<size_t>(length));
                at += length;
            }
        }
    }
    // An empty result still gets one checkpoint, because laid_out_row_start requires one at or
    // before any row.
    if (rows == 0) out.checkpoints.push_back(RowCheckpoint{0, 0});
    return out;
}

std::vector<FieldHandle> read_all_laid_out_rows(std::string_view text, std::span<const RowCheckpoint> checkpoints,
                                                uint64_t rows, uint64_t width) {
    std::vector<FieldHandle> out(static_cast<size_t>(rows * width), kNullHandle);
    if (rows == 0 || width == 0) return out;
    size_t next = 0;
    uint64_t at = 0;
    for (uint64_t r = 0; r < rows; ++r) {
        // Between checkpoints, each row starts where read_laid_out_row left the one before.
        if (next < checkpoints.size() && checkpoints[next].row == r) at = checkpoints[next++].offset;
        check_invariant(at < text.size(), "a laid-out row outside its text");
        at = read_laid_out_row(text.data(), at, width, out.data() + r * width);
    }
    return out;
}

}  // namespace quorvex
