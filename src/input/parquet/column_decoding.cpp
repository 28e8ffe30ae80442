// Whole Parquet columns as a table of text cells: per-column decoding on worker
// threads, then a merge into row-major handles over one text buffer.
//
// The columns are decoded a batch at a time (as many as there are threads).
// After each batch its handles are moved into the shared array, offset by where
// their column's text will lie in the shared text; the texts themselves are kept
// and joined once at the end, so the shared text is allocated and written once.
#include "input/parquet/column_decoding.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <stdexcept>
#include <unordered_map>

#include "base/alloc.h"
#include "base/parallel.h"
#include "input/column_limit.h"
#include "input/parquet/file_metadata.h"
#include "input/parquet/schema_leaves.h"

namespace quorvex {

namespace {

// Rows are merged in blocks, so that a block of destination rows stays in cache
// while every column of the batch is written into it.
constexpr uint64_t kMergeBlockRows = 1024;
// Below these sizes a merge step runs on the calling thread alone.
constexpr uint64_t kRowsPerMergeShare = 65536;
constexpr uint64_t kBytesPerCopyShare = 8u << 20;

uint64_t ceil_div(uint64_t a, uint64_t b) { return a / b + (a % b != 0); }

// One decoded column's text, waiting to be joined, and where it goes.
struct PendingText {
    std::string text;
    uint64_t base = 0;
};

// Moves the handles of one batch of decoded columns into the shared array. `first`
// is the batch's first position in the work list; `bases[s]` where the text of
// batch column s will start in the shared text.
Status merge_batch_handles(const ParquetColumnWork& work, size_t first, const std::vector<DecodedColumn>& batch,
                           const std::vector<uint64_t>& bases, uint64_t threads, DecodedColumns& out) {
    const uint64_t rows = out.rows, width = out.width;
    std::vector<const FieldHandle*> from(batch.size());
    std::vector<uint64_t> counts(batch.size()), slots(batch.size());
    for (size_t s = 0; s < batch.size(); ++s) {
        from[s] = batch[s].handles.data();
        counts[s] = std::min<uint64_t>(batch[s].handles.size(), rows);
        slots[s] = work.columns[first + s].first;
    }
    FieldHandle* cells = out.handles.data();
    const uint64_t shares = workers_for(ceil_div(rows, kRowsPerMergeShare), threads);
    auto merged = run_shares<bool>(
        static_cast<size_t>(shares), kParquetDecoderFailed, kLabelDecodedText, [&](size_t share) -> Result<bool> {
            const uint64_t lo = split_point(share, rows, shares), hi = split_point(share + 1, rows, shares);
            for (uint64_t block = lo; block < hi; block += kMergeBlockRows) {
                const uint64_t block_end = std::min(hi, block + kMergeBlockRows);
                for (size_t s = 0; s < from.size(); ++s) {
                    const uint64_t end = std::min(block_end, counts[s]);
                    const FieldHandle* source = from[s];
                    const uint64_t base = bases[s];
                    FieldHandle* to = cells + block * width + slots[s];
                    for (uint64_t r = block; r < end; ++r, to += width) {
                        const FieldHandle h = source[r];
                        // The shared text stays below 2^40 bytes (checked before), so
                        // adding the base never carries into the length bits.
                        *to = is_special_handle(h) ? h : h + base;
                    }
                }
            }
            return true;
        });
    TRY(std::move(merged));
    return {};
}

// Joins the columns' texts into the shared text, in parallel slices.
Status join_texts(std::vector<PendingText>& pending, uint64_t total, uint64_t threads, std::string& text) {
    if (total == 0) return {};
    try {
        text.reserve(static_cast<size_t>(total));
    } catch (const std::exception&) {
        return std::unexpected(make_out_of_memory_error(kLabelDecodedText, total));
    }
    const uint64_t shares = workers_for(ceil_div(total, kBytesPerCopyShare), threads);
    std::optional<RunError> failed;
    // The capacity is already there, so the string itself allocates nothing; the
    // callback must not throw.
    text.resize_and_overwrite(static_cast<size_t>(total), [&](char* bytes, size_t size) noexcept {
        auto copy_share = [&](size_t share) -> Result<bool> {
            const uint64_t lo = split_point(share, size, shares), hi = split_point(share + 1, size, shares);
            for (const PendingText& p : pending) {
                const uint64_t begin = std::max(lo, p.base), end = std::min<uint64_t>(hi, p.base + p.text.size());
                if (begin < end)
                    std::memcpy(bytes + begin, p.text.data() + (begin - p.base), static_cast<size_t>(end - begin));
            }
            return true;
        };
        try {
            auto copied =
                run_shares<bool>(static_cast<size_t>(shares), kParquetDecoderFailed, kLabelDecodedText, copy_share);
            if (!copied) failed = std::move(copied.error());
        } catch (const std::exception&) {
            failed = make_out_of_memory_error(kLabelDecodedText, total);
        }
        return size;
    });
    if (failed) return std::unexpected(std::move(*failed));
    return {};
}

}  // namespace

Result<uint64_t> add_merged_text(uint64_t merged, uint64_t bytes) {
    if (merged <= kMaxSlabBytes && bytes <= kMaxSlabBytes - merged) return merged + bytes;
    uint64_t wanted;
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
    const uint64_t index = work.columns[position].second;
    check_invariant(index < meta.columns.size(), "a Parquet column index outside the schema");
    const ParquetColumnInfo& column = meta.columns[index];

    DecodedColumn out;
    const uint64_t limit = work.row_limit;
    const uint64_t expected_rows = std::min(limit, meta.total_rows);
    TRY(try_reserve_more(out.handles, expected_rows, kLabelRowHandles));
    try {
        out.text.reserve(64);
    } catch (const std::exception&) {
        return std::unexpected(make_out_of_memory_error("a Parquet column's text", 64));
    }

    uint64_t rows = 0;
    for (const RowGroupInfo& group : meta.row_groups) {
        if (rows >= limit) break;
        check_invariant(index < group.chunks.size(), "a row group without a chunk for a schema column");
        const uint64_t group_rows = static_cast<uint64_t>(group.num_rows);
        auto added = TRY(decode_column_chunk(work.file, column, group.chunks[index], group_rows, limit - rows, out));
        // A chunk never adds more than its group's rows, whose sum is total_rows.
        rows += added;
        if (rows >= limit) break;
        if (added != group_rows) return std::unexpected(make_row_group_yield_error(column.name, added, group_rows));
    }
    return out;
}

Status refuse_nested_columns(const ParquetInput& input, std::span<const std::optional<uint64_t>> columns) {
    for (const std::optional<uint64_t>& c : columns)
        if (c && *c < input.meta->columns.size() && input.meta->columns[*c].nested)
            return fail(nested_column_message(input.meta->columns[*c].name, input.path));
    return {};
}

Result<DecodedColumns> decode_parquet_column_indices(const ParquetInput& input,
                                                     std::span<const std::optional<uint64_t>> columns, uint64_t threads,
                                                     uint64_t row_limit) {
    check_invariant(input.meta != nullptr, "a Parquet input without its metadata");
    TRY(check_wanted_column_count(columns.size()));
    TRY(refuse_nested_columns(input, columns));
    const ParquetFileMeta& meta = *input.meta;

    DecodedColumns out;
    out.width = columns.size();
    out.rows = std::min(row_limit, meta.total_rows);

    ParquetColumnWork work;
    work.file = input.slab.bytes();
    work.meta = &meta;
    work.row_limit = row_limit;
    for (uint64_t c = 0; c < columns.size(); ++c) {
        if (!columns[c]) continue;
        check_invariant(*columns[c] < meta.columns.size(), "a wanted Parquet column outside the schema");
        TRY(try_push(work.columns, std::pair<uint64_t, uint64_t>(c, *columns[c]), kLabelFieldPerCell));
    }

    uint64_t cells;
    if (__builtin_mul_overflow(out.rows, out.width, &cells))
        return std::unexpected(make_out_of_memory_error(kLabelFieldPerCell, UINT64_MAX));
    auto handles = TRY(try_alloc_empty<FieldHandle>(cells, kLabelFieldPerCell));
    out.handles = std::move(handles);
    // Every cell starts null. The first decoder of the first batch to finish
    // fills the array while the others are still decoding.
    std::atomic<bool> filled = false;
    auto fill_once = [&filled, &out, cells] {
        if (!filled.exchange(true)) out.handles.assign(static_cast<size_t>(cells), kNullHandle);
    };

    const uint64_t found = work.columns.size();
    std::vector<PendingText> pending;
    TRY(try_reserve_more(pending, found, kLabelDecodedText));
    uint64_t text_size = 0;
    const uint64_t per_batch = std::max<uint64_t>(1, std::min<uint64_t>(threads, found));
    for (uint64_t first = 0; first < found; first += per_batch) {
        const uint64_t count = std::min(per_batch, found - first);
        auto batch = TRY(run_shares<DecodedColumn>(static_cast<size_t>(count), kParquetDecoderFailed, kLabelDecodedText,
                                                   [&work, first, &fill_once](size_t share) {
                                                       auto column = decode_parquet_column(work, first + share);
                                                       fill_once();
                                                       return column;
                                                   }));
        // Each column's text goes after the texts of the columns before it.
        std::vector<uint64_t> bases(batch.size());
        for (size_t s = 0; s < batch.size(); ++s) {
            bases[s] = text_size;
            auto total = TRY(add_merged_text(text_size, (batch)[s].text.size()));
            text_size = total;
        }
        TRY(merge_batch_handles(work, static_cast<size_t>(first), batch, bases, threads, out));
        for (size_t s = 0; s < batch.size(); ++s) {
            DecodedColumn& column = (batch)[s];
            std::vector<FieldHandle>().swap(column.handles);
            pending.push_back(PendingText{std::move(column.text), bases[s]});
        }
    }
    fill_once();
    TRY(join_texts(pending, text_size, threads, out.text));
    return out;
}

Result<DecodedColumns> decode_parquet_columns(const ParquetInput& input, std::span<const std::string> wanted,
                                              uint64_t threads, uint64_t row_limit) {
    check_invariant(input.meta != nullptr, "a Parquet input without its metadata");
    TRY(check_wanted_column_count(wanted.size()));
    const std::vector<ParquetColumnInfo>& schema = input.meta->columns;
    // Each wanted name reads the first column of the schema with that name.
    std::unordered_map<std::string_view, uint64_t> first_index;
    first_index.reserve(schema.size());
    for (uint64_t i = 0; i < schema.size(); ++i) first_index.try_emplace(schema[i].name, i);
    std::vector<std::optional<uint64_t>> columns;
    TRY(try_reserve_more(columns, wanted.size(), kLabelFieldPerCell));
    for (const std::string& name : wanted) {
        auto it = first_index.find(name);
        columns.push_back(it == first_index.end() ? std::nullopt : std::optional<uint64_t>(it->second));
    }
    return decode_parquet_column_indices(input, columns, threads, row_limit);
}

}  // namespace quorvex
