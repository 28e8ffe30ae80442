#include "engine/pqdiff/key_cells.h"

#include <algorithm>
#include <atomic>

#include "base/parallel.h"
#include "engine/pqdiff/column_chunks.h"
#include "engine/pqdiff/parquet_values.h"
#include "engine/pqdiff/result_assembly.h"
#include "input/parquet/byte_array_column.h"
#include "input/parquet/value_text.h"

namespace quorvex {

namespace {

constexpr std::string_view kLabelKeyCells = "the key cells of the report";

// One key column's cells of the wanted rows, read by row groups; false when a row
// group does not read alone as the footer says.
Result<bool> fetch_column_by_chunks(const KeyColumnsInFile& source, size_t key, const std::vector<uint32_t>& rows,
                                    const ValueRules& rules, uint64_t threads, std::vector<TextRow>& out) {
    const uint64_t column = source.columns[key];
    const ColumnChunkPlan plan = plan_column_chunks(*source.footer, column, source.file.size());
    if (!plan.usable) return false;
    std::vector<uint64_t> groups;
    for (uint64_t g = 0; g < plan.groups; ++g) {
        auto lo = std::lower_bound(rows.begin(), rows.end(), plan.row_base[g]);
        if (lo != rows.end() && *lo < plan.row_base[g + 1]) groups.push_back(g);
    }
    if (!rows.empty() && rows.back() >= plan.rows()) return false;
    std::atomic<bool> failed{false};
    // A typed column is read as value bytes: only the wanted rows are rendered.
    const ParquetColumnInfo* info = source.footer->columns[column] ? &*source.footer->columns[column] : nullptr;
    const bool value_bytes = info != nullptr && has_value_bytes(*info);
    TRY(run_claimed_blocks_with(
        groups.size(), threads, kComparisonWorkerFailed, kLabelKeyCells, [](size_t) { return ChunkReadBuffers(); },
        [&](uint64_t task, ChunkReadBuffers& buffers) {
            const uint64_t g = groups[task];
            buffers.want_value_bytes = value_bytes;
            if (!read_parquet_column_chunk(source.file, *source.footer, column, g, source.path, buffers) ||
                buffers.values.rows() != plan.rows_in(g)) {
                failed.store(true);
                return Claiming::Stop;
            }
            if (source.release_pages) release_chunk_pages(source.file, source.footer->row_groups[g][column]);
            auto lo = std::lower_bound(rows.begin(), rows.end(), plan.row_base[g]);
            auto hi = std::lower_bound(lo, rows.end(), plan.row_base[g + 1]);
            const ParquetColumnInfo* bytes_of = buffers.value_bytes ? info : nullptr;
            std::string storage;
            for (auto it = lo; it != hi; ++it) {
                auto value = value_in(buffers.values, source.file, *it - plan.row_base[g]);
                out[static_cast<size_t>(it - rows.begin())][key] =
                    normalize_parquet_value(text_of_value(value, bytes_of, storage), rules);
            }
            return Claiming::GoOn;
        }));
    return !failed.load();
}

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
    out.assign(rows.size(), TextRow(source.columns.size()));
    if (rows.empty()) return out;
    for (size_t key = 0; key < source.columns.size(); ++key) {
        if (TRY(fetch_column_by_chunks(source, key, rows, rules, threads, out))) continue;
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
    auto at = std::lower_bound(rows.begin(), rows.end(), row);
    check_invariant(at != rows.end() && *at == row, "a key row not fetched");
    return cells[static_cast<size_t>(at - rows.begin())];
}

}  // namespace quorvex
