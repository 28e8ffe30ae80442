// Whole Parquet columns as a table of text cells: per-column decoding on worker
// threads, then a merge into row-major handles over one text buffer.
#include "engine/turbo/parquet_columns.h"

#include <algorithm>
#include <new>
#include <stdexcept>

#include "alloc.h"
#include "parallel.h"

namespace quorvex {

namespace {

// Rows are merged in blocks, so that a block of destination rows stays in cache
// while every column of the batch is written into it.
constexpr uint64_t kMergeBlockRows = 1024;

// Room for `more` further bytes in the shared text, growing geometrically.
Status reserve_text(std::string& text, uint64_t more) {
    // need is the current length plus more; if that sum overflows or exceeds max_size the call
    // fails at once with an out-of-memory error, before any allocation is tried.
    uint64_t need;
    if (__builtin_add_overflow(static_cast<uint64_t>(text.size()), more, &need) || need > text.max_size())
        return std::unexpected(make_out_of_memory_error(kLabelDecodedText, need));
    // Enough capacity is already there, so nothing is reallocated and handles into the text keep
    // their offsets.
    if (need <= text.capacity()) return {};
    // The target is the larger of need and twice the current capacity, capped at max_size; with
    // capacity 100, need 150 reserves 200, while need 300 reserves 300.
    uint64_t grow = std::min<uint64_t>(std::max<uint64_t>(need, saturating_bytes(text.capacity(), 2)),
                                       text.max_size());
    try {
        text.reserve(static_cast<size_t>(grow));
        return {};
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    // The doubled reservation failed, so only the exact need is tried before out of memory is
    // reported, letting a buffer near its memory limit still grow by what is asked.
    try {
        text.reserve(static_cast<size_t>(need));
    } catch (const std::exception&) {
        return std::unexpected(make_out_of_memory_error(kLabelDecodedText, need));
    }
    return {};
}

// Moves one batch of decoded columns into the shared array and text. `first` is
// the batch's first position in the work list.
Status merge_batch(const ParquetColumnWork& work, size_t first, std::vector<DecodedColumn>& batch,
                   DecodedColumns& out) {
    // Every column's text goes after the text already merged; its handles move by
    // the length of the text before it.
    uint64_t merged = out.text.size();
    // Every column's length is added through add_merged_text before anything is appended, so a
    // batch that would pass the handle limit fails with out.text and out.handles untouched.
    for (const DecodedColumn& column : batch) {
        auto total = add_merged_text(merged, column.text.size());
        if (!total) return std::unexpected(total.error());
        merged = *total;
    }
    // The whole batch is reserved in one step so the appends below do not each reallocate the
    // shared text.
    const uint64_t batch_text = merged - out.text.size();
    if (auto ok = reserve_text(out.text, batch_text); !ok) return ok;

    // bases[s] is where column s's text starts in out.text; with 1000 bytes already merged and
    // column texts of 30 and 50 bytes, the bases are 1000 and 1030.
    std::vector<uint64_t> bases(batch.size()), counts(batch.size());
    for (size_t s = 0; s < batch.size(); ++s) {
        bases[s] = out.text.size();
        out.text.append(batch[s].text);
        // Swapping with an empty string frees the column's text right after it is copied, so both
        // copies exist for only one column at a time.
        std::string().swap(batch[s].text);
        // The count is clamped to out.rows so no column writes past the table; a column with fewer
        // handles leaves its remaining cells at the kNullHandle they were allocated with.
        counts[s] = std::min<uint64_t>(batch[s].handles.size(), out.rows);
    }

    const uint64_t width = out.width;
    FieldHandle* cells = out.handles.data();
    for (uint64_t block = 0; block < out.rows; block += kMergeBlockRows) {
        const uint64_t block_end = std::min(out.rows, block + kMergeBlockRows);
        for (size_t s = 0; s < batch.size(); ++s) {
            // The pair's first member is the output column position, not the schema index, so each
            // column lands where the caller listed it even when other wanted columns were skipped.
            const uint64_t slot = work.columns[first + s].first;
            const uint64_t end = std::min(block_end, counts[s]);
            const FieldHandle* from = batch[s].handles.data();
            const uint64_t base = bases[s];
            // Cells are row-major: cell (r, slot) sits at r * width + slot, and the pointer steps
            // down one row by adding width.
            FieldHandle* to = cells + block * width + slot;
            for (uint64_t r = block; r < end; ++r, to += width) {
                FieldHandle h = from[r];
                // Offsets stay below 2^40 (checked above), so adding never
                // carries into the length bits.
                *to = is_special_handle(h) ? h : h + base;
            }
        }
    }
    // Handle arrays are freed only here because each column is read again in every row block
    // above.
    for (DecodedColumn& column : batch) std::vector<FieldHandle>().swap(column.handles);
    return {};
}

}  // namespace

Result<uint64_t> add_merged_text(uint64_t merged, uint64_t bytes) {
    // Written as bytes <= kMaxSlabBytes - merged so the check itself cannot overflow; the sum is
    // returned only when it stays within the limit.
    if (merged <= kMaxSlabBytes && bytes <= kMaxSlabBytes - merged) return merged + bytes;
    uint64_t wanted;
    // The error reports the true sum, or UINT64_MAX when the sum does not fit in 64 bits.
    if (__builtin_add_overflow(merged, bytes, &wanted)) wanted = UINT64_MAX;
    return std::unexpected(make_parquet_text_too_large_error(wanted));
}

RunError make_parquet_text_too_large_error(uint64_t bytes) {
    return RunError("the Parquet columns render to " + std::to_string(bytes) +
                    " bytes of text, more than field handles can address (" + std::to_string(kMaxSlabBytes) +
                    " bytes)");
}

Result<DecodedColumn> decode_parquet_column(const ParquetColumnWork& work, size_t position) {
    check_invariant(work.meta != nullptr && position < work.columns.size(), "a Parquet column outside the work list");
    const ParquetFileMeta& meta = *work.meta;
    // The pair's second member is the column's index in the file schema.
    const uint64_t index = work.columns[position].second;
    check_invariant(index < meta.columns.size(), "a Parquet column index outside the schema");
    const ParquetColumnInfo& column = meta.columns[index];

    DecodedColumn out;
    const uint64_t limit = work.row_limit;
    // Handles are reserved for at most min(row_limit, total_rows) rows up front.
    if (auto ok = try_reserve_more(out.handles, std::min(limit, meta.total_rows), kLabelRowHandles); !ok)
        return std::unexpected(ok.error());
    try {
        // A failed reservation becomes an out-of-memory error value instead of an exception
        // leaving the function.
        out.text.reserve(64);
    } catch (const std::exception&) {
        return std::unexpected(make_out_of_memory_error("a Parquet column's text", 64));
    }

    uint64_t rows = 0;
    for (const RowGroupInfo& group : meta.row_groups) {
        if (rows >= limit) break;
        check_invariant(index < group.chunks.size(), "a row group without a chunk for a schema column");
        const uint64_t group_rows = static_cast<uint64_t>(group.num_rows);
        // limit - rows is the remaining row budget, so the group that reaches the limit is cut
        // short; with limit 150 and groups of 100 rows, the second group gets a budget of 50.
        auto added = decode_column_chunk(work.file, column, group.chunks[index], group_rows, limit - rows, out);
        if (!added) return std::unexpected(std::move(added.error()));
        // A chunk never adds more than its group's rows, whose sum is total_rows.
        rows += *added;
        // Reaching the limit ends decoding before the yield check, since a group cut short by the
        // budget legitimately adds fewer than its rows.
        if (rows >= limit) break;
        // Otherwise a group that yields fewer rows than its num_rows is an error naming the
        // column.
        if (*added != group_rows) return std::unexpected(make_row_group_yield_error(column.name, *added, group_rows));
    }
    return out;
}

Result<DecodedColumns> decode_parquet_column_indices(const ParquetInput& input,
                                                     std::span<const std::optional<uint64_t>> columns,
                                                     uint64_t threads, uint64_t row_limit) {
    check_invariant(input.meta != nullptr, "a Parquet input without its metadata");
    const ParquetFileMeta& meta = *input.meta;

    DecodedColumns out;
    out.width = columns.size();
    // The table has min(row_limit, total_rows) rows whatever each column decodes.
    out.rows = std::min(row_limit, meta.total_rows);

    ParquetColumnWork work;
    work.file = input.slab.bytes();
    work.meta = &meta;
    work.row_limit = row_limit;
    for (uint64_t c = 0; c < columns.size(); ++c) {
        // An empty entry gets no work item; its output column keeps kNullHandle in every row.
        if (!columns[c]) continue;
        check_invariant(*columns[c] < meta.columns.size(), "a wanted Parquet column outside the schema");
        if (auto ok = try_push(work.columns, std::pair<uint64_t, uint64_t>(c, *columns[c]), kLabelFieldPerCell); !ok)
            return std::unexpected(ok.error());
    }

    uint64_t cells;
    // rows * width must fit in 64 bits before the cell array is allocated.
    if (__builtin_mul_overflow(out.rows, out.width, &cells))
        return std::unexpected(make_out_of_memory_error(kLabelFieldPerCell, UINT64_MAX));
    // Every cell starts as kNullHandle, so absent columns and short columns need no writes.
    auto handles = try_alloc_filled<FieldHandle>(cells, kNullHandle, kLabelFieldPerCell);
    if (!handles) return std::unexpected(handles.error());
    out.handles = std::move(*handles);

    const uint64_t found = work.columns.size();
    // Batches hold threads columns, clamped to 1..found; 8 threads and 20 columns give batches of
    // 8, 8 and 4, and merging each batch before the next is decoded bounds decoded memory to one
    // batch.
    const uint64_t per_batch = std::max<uint64_t>(1, std::min<uint64_t>(threads, found));
    for (uint64_t first = 0; first < found; first += per_batch) {
        const uint64_t count = std::min(per_batch, found - first);
        // Share s decodes position first + s, so batch[s] matches work.columns[first + s], the
        // pairing merge_batch relies on.
        auto batch = run_shares<DecodedColumn>(static_cast<size_t>(count), kParquetDecoderPanicked,
                                               [&work, first](size_t share) {
                                                   return decode_parquet_column(work, first + share);
                                               });
        if (!batch) return std::unexpected(std::move(batch.error()));
        if (auto ok = merge_batch(work, static_cast<size_t>(first), *batch, out); !ok)
            return std::unexpected(ok.error());
    }
    return out;
}

Result<DecodedColumns> decode_parquet_columns(const ParquetInput& input, std::span<const std::string> wanted,
                                              uint64_t threads, uint64_t row_limit) {
    check_invariant(input.meta != nullptr, "a Parquet input without its metadata");
    const std::vector<ParquetColumnInfo>& schema = input.meta->columns;
    std::vector<std::optional<uint64_t>> columns;
    if (auto ok = try_reserve_more(columns, wanted.size(), kLabelFieldPerCell); !ok)
        return std::unexpected(ok.error());
    for (const std::string& name : wanted) {
        std::optional<uint64_t> index;
        // Each name maps to the first schema column with that exact name; a name found nowhere
        // becomes an empty entry and so an all-null output column.
        for (uint64_t i = 0; i < schema.size(); ++i) {
            if (schema[i].name == name) {
                index = i;
                break;
            }
        }
        // Capacity for every name was reserved above, so this push_back does not reallocate.
        columns.push_back(index);
    }
    return decode_parquet_column_indices(input, columns, threads, row_limit);
}

}  // namespace quorvex
