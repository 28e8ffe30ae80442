/*
 * Renders the key cells of a sorted list of rows, from the side's key columns while they are held,
 * otherwise from the file. In the file case each key column's row groups are cut into slices, each
 * slice holding wanted rows becomes a task narrowed to them, and all columns' tasks share one
 * parallel run; a column that cannot be planned or read by slices is marked failed and read whole
 * afterwards.
 */
#include "engine/pqdiff/key_cells.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include "base/parallel.h"
#include "engine/pqdiff/column_chunks.h"
#include "engine/pqdiff/parquet_values.h"
#include "engine/pqdiff/result_assembly.h"
#include "input/parquet/byte_array_column.h"
#include "input/parquet/value_text.h"

namespace quorvex {

namespace {

constexpr std::string_view kLabelKeyCells = "the key cells of the report";

// One column's stretch of a row group that holds wanted rows: from the first of
// them to the last, which are rows[begin, end).
struct CellTask {
    size_t key = 0;
    RowSlice slice;
    size_t begin = 0;
    size_t end = 0;
};

}  // namespace

Result<std::vector<TextRow>> fetch_key_cells(const ParquetKeySide& side, const KeyColumnsInFile& source,
                                             const std::vector<uint32_t>& rows, const ValueRules& rules,
                                             uint64_t threads) {
    std::vector<TextRow> out;
    out.reserve(rows.size());
    if (!side.columns.empty()) {
        for (uint32_t row : rows) out.push_back(key_bytes_of_row(side, row, rules));
        return out;
    }
    const size_t keys = source.columns.size();
    // One cell per key column for each wanted row, so tasks for different columns write disjoint
    // cells of `out`.
    out.assign(rows.size(), TextRow(keys));
    if (rows.empty()) return out;
    // Every column's stretches at once, so that one column of few row groups does
    // not leave the threads idle; a column whose chunks do not read alone as the
    // footer says is read whole afterwards.
    std::vector<ColumnChunkPlan> plans(keys);
    auto failed = std::make_unique<std::atomic<bool>[]>(keys);
    std::vector<StretchesLeft> left(keys);
    std::vector<CellTask> tasks;
    for (size_t key = 0; key < keys; ++key) {
        const ColumnChunkPlan& plan = plans[key] =
            plan_column_chunks(*source.footer, source.columns[key], source.file.size());
        // `rows` is sorted, so a last row past the plan's rows means some wanted row lies outside
        // the planned chunks; that column gets no tasks and is read whole later.
        if (!plan.usable || rows.back() >= plan.rows()) {
            failed[key].store(true);
            continue;
        }
        left[key] = StretchesLeft(plan.groups);
        for (const RowSlice& slice : slice_row_groups(plan, threads, source.min_slice_rows)) {
            const uint64_t base = plan.row_base[slice.group];
            // The wanted rows inside this slice; the stretch is narrowed to them. Example: base
            // 1000, slice rows 0 to 500, wanted rows 1010 and 1200: the task reads group rows 10
            // to 201.
            auto lo = std::lower_bound(rows.begin(), rows.end(), base + slice.from);
            auto hi = std::lower_bound(lo, rows.end(), base + slice.to);
            if (lo == hi) continue;
            tasks.push_back(CellTask{key, RowSlice{slice.group, *lo - base, *(hi - 1) - base + 1},
                                     static_cast<size_t>(lo - rows.begin()), static_cast<size_t>(hi - rows.begin())});
            left[key].add(slice.group);
        }
    }
    TRY(run_claimed_blocks_with(
        tasks.size(), threads, kComparisonWorkerFailed, kLabelKeyCells, [](size_t) { return ChunkReadBuffers(); },
        [&](uint64_t task, ChunkReadBuffers& buffers) {
            const auto& [key, slice, begin, end] = tasks[task];
            // A failed column is re-read whole after the run, so its remaining tasks do nothing.
            if (failed[key].load(std::memory_order_relaxed)) return Claiming::GoOn;
            const uint64_t column = source.columns[key];
            const ColumnChunkPlan& plan = plans[key];
            // A typed column is read as value bytes: only the wanted rows are rendered.
            const ParquetColumnInfo* info = source.footer->columns[column] ? &*source.footer->columns[column] : nullptr;
            buffers.want_value_bytes = info != nullptr && has_value_bytes(*info);
            if (!read_chunk_slice(source.file, *source.footer, column, source.path, plan, slice, buffers)) {
                failed[key].store(true);
                return Claiming::GoOn;
            }
            // `first` is the group row the read buffers start at, so a wanted row sits at rows[i]
            // - base - first in them.
            const uint64_t g = slice.group, first = buffers.first_row;
            if (left[key].read_one(g) && source.release_pages)
                release_chunk_pages(source.file, source.footer->row_groups[g][column]);
            const uint64_t base = plan.row_base[g];
            const ParquetColumnInfo* bytes_of = buffers.value_bytes ? info : nullptr;
            std::string storage;
            for (size_t i = begin; i < end; ++i) {
                auto value = value_in(buffers.values, source.file, rows[i] - base - first);
                out[i][key] = normalize_parquet_value(text_of_value(value, bytes_of, storage), rules);
            }
            return Claiming::GoOn;
        }));
    // Runs after every task has finished; cells that a failed column's earlier tasks wrote are
    // overwritten with the whole column's values.
    for (size_t key = 0; key < keys; ++key) {
        if (!failed[key].load()) continue;
        // Read whole, as the key columns were read at first.
        auto values = TRY(read_parquet_column_values(source.file, source.columns[key], source.path));
        const MappedColumn column{std::move(values), source.file};
        for (size_t i = 0; i < rows.size(); ++i) {
            check_invariant(rows[i] < column.rows(), "a key row past its column");
            out[i][key] = normalize_parquet_value(column.value(rows[i]), rules);
        }
    }
    return out;
}

const TextRow& key_cells_of(const std::vector<uint32_t>& rows, const std::vector<TextRow>& cells, uint32_t row) {
    // `rows` must be the sorted list given to fetch_key_cells; a row's position in it is the
    // position of its cells.
    auto at = std::lower_bound(rows.begin(), rows.end(), row);
    check_invariant(at != rows.end() && *at == row, "a key row not fetched");
    return cells[static_cast<size_t>(at - rows.begin())];
}

}  // namespace quorvex
