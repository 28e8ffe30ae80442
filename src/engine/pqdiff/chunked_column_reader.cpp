#include "engine/pqdiff/chunked_column_reader.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include "base/alloc.h"
#include "base/huge_pages.h"
#include "base/page_release.h"
#include "base/parallel.h"
#include "engine/pqdiff/column_chunks.h"

namespace quorvex {

namespace {

constexpr std::string_view kLabelKeyColumns = "the key columns";
constexpr std::string_view kLabelIndexPerRow = "one dictionary index per row";
constexpr std::string_view kLabelHandlePerRow = "one handle per row";
constexpr std::string_view kLabelUncompressedColumn = "the uncompressed column";
constexpr std::string_view kLabelRenderedColumn = "the rendered column";

// One column being read.
struct ColumnState {
    const ColumnToRead* source = nullptr;
    ColumnChunkPlan plan;
    std::atomic<bool> failed{false};  // a chunk did not read alone: read the column whole
    ParquetColumnValues values;       // expanded: every chunk's window; rows at their place
    std::once_flag indices_sized;
    std::once_flag handles_sized;
    std::optional<RunError> sizing_error;  // a row list that could not be had
    std::mutex sizing_lock;
    std::vector<std::vector<ValueHandle>> dictionaries;  // per row group
    std::vector<uint8_t> rows_in_indices;                // per row group: its rows are dictionary indices
    std::vector<uint8_t> went_plain;                     // per row group
    std::vector<uint64_t> window_used;                   // per row group: the bytes its chunk wrote to its window
    // Per row group rendered by the full reader: its text, which its handles name.
    std::vector<UninitializedVector<char>> rendered;
    std::vector<uint8_t> was_rendered;
    std::optional<Result<ParquetColumnValues>> whole;  // read whole instead
};

// Sizes a row list on first use; false when it cannot be had.
template <class Vec>
bool size_rows(ColumnState& column, std::once_flag& once, Vec& rows, std::string_view label) {
    std::call_once(once, [&] {
        auto sized = column.source->read_at_random ? try_resize_unwritten_huge(rows, column.plan.rows(), label)
                                                   : try_resize_unwritten(rows, column.plan.rows(), label);
        if (!sized) {
            std::lock_guard lock(column.sizing_lock);
            column.sizing_error = std::move(sized.error());
        }
    });
    return rows.size() == column.plan.rows();
}

void read_one_chunk(ColumnState& column, uint64_t group, ChunkReadBuffers& buffers) {
    if (column.failed.load(std::memory_order_relaxed)) return;
    const ColumnToRead& source = *column.source;
    const ColumnChunkPlan& plan = column.plan;
    ExpandedWindow window;
    if (plan.expands) window = plan.window(column.values.expanded.data(), group);
    buffers.want_value_bytes = source.want_value_bytes;
    if (!read_parquet_column_chunk(source.file, *source.footer, source.column, group, source.path, buffers,
                                   plan.expands ? &window : nullptr) ||
        buffers.values.rows() != plan.rows_in(group) || buffers.value_bytes != source.want_value_bytes) {
        column.failed.store(true);
        return;
    }
    if (source.release_pages && plan.expands)
        release_chunk_pages(source.file, source.footer->row_groups[group][source.column]);
    const ParquetColumnValues& v = buffers.values;
    const uint64_t first = plan.row_base[group];
    if (v.dictionary_encoded) {
        if (!size_rows(column, column.indices_sized, column.values.indices, kLabelIndexPerRow)) {
            column.failed.store(true);
            return;
        }
        std::copy(v.indices.begin(), v.indices.end(), column.values.indices.begin() + static_cast<ptrdiff_t>(first));
        column.rows_in_indices[group] = 1;
    } else if (!v.handles.empty()) {
        if (!size_rows(column, column.handles_sized, column.values.handles, kLabelHandlePerRow)) {
            column.failed.store(true);
            return;
        }
        std::copy(v.handles.begin(), v.handles.end(), column.values.handles.begin() + static_cast<ptrdiff_t>(first));
    }
    column.dictionaries[group] = v.dictionary;
    column.went_plain[group] = buffers.went_plain;
    column.window_used[group] = buffers.expanded_bytes;
    if (buffers.rendered) {
        column.rendered[group] = std::move(buffers.values.expanded);
        column.was_rendered[group] = 1;
    }
}

// A column whose row groups the full reader rendered: their texts put end to
// end, each group's handles moved by where its text now starts. False when only
// some were rendered (the others' handles name the file or the windows).
bool join_rendered_texts(ColumnState& column) {
    const ColumnChunkPlan& plan = column.plan;
    uint64_t rendered = 0, bytes = 0;
    for (uint64_t g = 0; g < plan.groups; ++g) {
        rendered += column.was_rendered[g];
        bytes += column.rendered[g].size();
    }
    if (rendered == 0) return true;
    if (rendered != plan.groups || bytes > kMaxValueOffset) return false;
    ParquetColumnValues& v = column.values;
    // Any windows were never written: they go, not copied.
    UninitializedVector<char>().swap(v.expanded);
    if (!try_resize_unwritten(v.expanded, bytes, kLabelRenderedColumn)) return false;
    uint64_t base = 0;
    for (uint64_t g = 0; g < plan.groups; ++g) {
        UninitializedVector<char>& text = column.rendered[g];
        if (!text.empty()) std::memcpy(v.expanded.data() + base, text.data(), text.size());
        if (base > 0) {
            for (uint64_t r = plan.row_base[g]; r < plan.row_base[g + 1]; ++r)
                if (!is_null_value(v.handles[r])) v.handles[r] += base;
        }
        base += text.size();
        UninitializedVector<char>().swap(text);
    }
    return true;
}

// A column whose chunks filled a good part less than their windows (values of
// pages decompressed apart, their lengths and levels left out): each chunk's bytes
// moved down to follow the one before, its handles with them, and the pages past
// the end given back, so that the column holds no more than its values' bytes.
void close_window_gaps(ColumnState& column) {
    const ColumnChunkPlan& plan = column.plan;
    ParquetColumnValues& v = column.values;
    uint64_t used = 0;
    for (uint64_t g = 0; g < plan.groups; ++g) {
        if (column.was_rendered[g] || column.window_used[g] > plan.window_base[g + 1] - plan.window_base[g]) return;
        used += column.window_used[g];
    }
    const uint64_t windows = plan.window_base.back();
    if (windows - used < windows / 16) return;
    uint64_t to = 0;
    for (uint64_t g = 0; g < plan.groups; ++g) {
        const uint64_t from = plan.window_base[g], bytes = column.window_used[g], shift = from - to;
        if (bytes > 0 && shift > 0) std::memmove(v.expanded.data() + to, v.expanded.data() + from, bytes);
        if (shift > 0) {
            for (ValueHandle& h : column.dictionaries[g])
                if (!is_null_value(h)) h -= shift;
            if (!column.rows_in_indices[g] && v.handles.size() == plan.rows()) {
                for (uint64_t r = plan.row_base[g]; r < plan.row_base[g + 1]; ++r)
                    if (!is_null_value(v.handles[r])) v.handles[r] -= shift;
            }
        }
        to += bytes;
    }
    // The bytes past `to` are no longer read: their pages go back to the system.
    release_mapped_pages(std::string_view(v.expanded.data() + to, windows - to));
    v.expanded.resize(to);
}

// The chunks' results put together as the whole-column reader gives them; false
// when the whole column would meet a limit that no chunk meets alone.
bool assemble_column(ColumnState& column) {
    ParquetColumnValues& v = column.values;
    const ColumnChunkPlan& plan = column.plan;
    uint64_t dictionary_size = 0;
    bool any_plain = false;
    for (uint64_t g = 0; g < plan.groups; ++g) {
        dictionary_size += column.dictionaries[g].size();
        any_plain = any_plain || column.went_plain[g];
    }
    // Dictionary indices are 32 bits wide, one value of which marks a null row.
    if (dictionary_size > kNullDictionaryIndex) return false;
    if (plan.expands) close_window_gaps(column);
    std::vector<uint64_t> base(plan.groups, 0);
    v.dictionary.reserve(dictionary_size);
    for (uint64_t g = 0; g < plan.groups; ++g) {
        base[g] = v.dictionary.size();
        v.dictionary.insert(v.dictionary.end(), column.dictionaries[g].begin(), column.dictionaries[g].end());
        std::vector<ValueHandle>().swap(column.dictionaries[g]);
    }
    v.dictionary_encoded = !any_plain && (dictionary_size > 0 || plan.rows() > 0);
    if (v.dictionary_encoded) {
        if (plan.rows() > 0 && v.indices.size() != plan.rows()) return false;
        for (uint64_t g = 0; g < plan.groups; ++g) {
            const uint32_t shift = static_cast<uint32_t>(base[g]);
            if (shift == 0) continue;
            for (uint64_t r = plan.row_base[g]; r < plan.row_base[g + 1]; ++r)
                if (v.indices[r] != kNullDictionaryIndex) v.indices[r] += shift;
        }
        std::vector<ValueHandle>().swap(v.handles);
    } else {
        if (plan.rows() > 0 && v.handles.size() != plan.rows()) {
            // Every row group's rows were indices, yet one group went plain with no row.
            if (!size_rows(column, column.handles_sized, v.handles, kLabelHandlePerRow)) return false;
        }
        for (uint64_t g = 0; g < plan.groups; ++g) {
            if (!column.rows_in_indices[g]) continue;
            for (uint64_t r = plan.row_base[g]; r < plan.row_base[g + 1]; ++r) {
                const uint32_t index = v.indices[r];
                v.handles[r] = index == kNullDictionaryIndex ? kNullValueHandle : v.dictionary[base[g] + index];
            }
        }
        std::vector<uint32_t>().swap(v.indices);
    }
    if (!plan.expands) v.expanded.clear();
    // Every chunk gave what was asked for.
    v.value_bytes = column.source->want_value_bytes;
    return join_rendered_texts(column);
}

}  // namespace

Result<std::vector<Result<ParquetColumnValues>>> read_columns_by_chunks(const std::vector<ColumnToRead>& columns,
                                                                        uint64_t threads) {
    std::vector<std::unique_ptr<ColumnState>> states;
    // Tasks: (column, row group), or (column, whole) for a column read whole.
    constexpr uint64_t kWhole = UINT64_MAX;
    std::vector<std::pair<size_t, uint64_t>> tasks;
    for (size_t i = 0; i < columns.size(); ++i) {
        auto state = std::make_unique<ColumnState>();
        state->source = &columns[i];
        state->plan = plan_column_chunks(*columns[i].footer, columns[i].column, columns[i].file.size());
        if (state->plan.usable && state->plan.expands) {
            const uint64_t bytes = state->plan.window_base.back();
            auto sized = columns[i].read_at_random
                             ? try_resize_unwritten_huge(state->values.expanded, bytes, kLabelUncompressedColumn)
                             : try_resize_unwritten(state->values.expanded, bytes, kLabelUncompressedColumn);
            if (!sized) state->plan.usable = false;
        }
        if (state->plan.usable) {
            state->dictionaries.resize(state->plan.groups);
            state->rows_in_indices.assign(state->plan.groups, 0);
            state->went_plain.assign(state->plan.groups, 0);
            state->window_used.assign(state->plan.groups, 0);
            state->rendered.resize(state->plan.groups);
            state->was_rendered.assign(state->plan.groups, 0);
            for (uint64_t g = 0; g < state->plan.groups; ++g) tasks.emplace_back(i, g);
        } else {
            tasks.emplace_back(i, kWhole);
        }
        states.push_back(std::move(state));
    }

    auto read_whole = [&](ColumnState& state) {
        state.whole.emplace(read_parquet_column_values(state.source->file, state.source->column, state.source->path));
    };
    TRY(run_claimed_blocks_with(
        tasks.size(), threads, kComparisonWorkerFailed, kLabelKeyColumns, [](size_t) { return ChunkReadBuffers(); },
        [&](uint64_t task, ChunkReadBuffers& buffers) {
            auto [i, group] = tasks[task];
            if (group == kWhole)
                read_whole(*states[i]);
            else
                read_one_chunk(*states[i], group, buffers);
        }));

    // The columns read by chunks are put together side by side; those that did not
    // read so are read whole, side by side.
    std::vector<uint8_t> assembled(states.size(), 0);
    TRY(run_claimed_blocks_with(states.size(), threads, kComparisonWorkerFailed, kLabelKeyColumns, no_claim_state,
                                [&](uint64_t i, NoClaimState&) {
                                    ColumnState& state = *states[i];
                                    assembled[i] = state.whole || (!state.failed.load() && assemble_column(state));
                                }));
    std::vector<size_t> again;
    for (size_t i = 0; i < states.size(); ++i) {
        if (assembled[i]) continue;
        states[i]->values = ParquetColumnValues();
        again.push_back(i);
    }
    if (!again.empty()) {
        TRY(run_claimed_blocks_with(again.size(), threads, kComparisonWorkerFailed, kLabelKeyColumns, no_claim_state,
                                    [&](uint64_t task, NoClaimState&) { read_whole(*states[again[task]]); }));
    }
    std::vector<Result<ParquetColumnValues>> out;
    out.reserve(states.size());
    for (auto& state : states) {
        if (state->whole)
            out.push_back(std::move(*state->whole));
        else
            out.push_back(std::move(state->values));
    }
    return out;
}

}  // namespace quorvex
