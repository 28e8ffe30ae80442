#include "engine/pqdiff/chunked_comparison.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <memory>

#include <emmintrin.h>

#include "base/huge_pages.h"
#include "base/parallel.h"
#include "engine/pqdiff/column_chunks.h"
#include "engine/pqdiff/parquet_values.h"
#include "input/parquet/byte_array_column.h"
#include "input/parquet/value_text.h"

namespace quorvex {

namespace {

constexpr std::string_view kLabelComparedColumns = "the compared columns";
constexpr std::string_view kLabelRecords = "the codes of the compared columns, one record per pair";
constexpr std::string_view kLabelPairOfRow = "the pair of each row, B side";
constexpr uint32_t kNoPair = 0xFFFFFFFFu;

// At most this many columns share a record: eight codes fill one cache line.
constexpr uint64_t kMaxGroupWidth = 8;
// Records this small never count against the inputs' size.
constexpr uint64_t kRecordsFloor = 64ull << 20;

// The whole of row group `group`.
RowSlice whole_group(const ColumnChunkPlan& plan, uint64_t group) { return RowSlice{group, 0, plan.rows_in(group)}; }

// One side of one compared column.
struct ChunkedSide {
    std::string_view file;
    const ParquetFooter* footer = nullptr;
    uint64_t column = 0;
    std::string_view path;
    bool release_pages = false;
    ColumnChunkPlan plan;
    ColumnCoding coding = ColumnCoding::Texts;
    // The stretches of each row group not read yet by the pass under way.
    StretchesLeft stretches_left;
};

// A row group's values as read, with the bytes they lie in.
struct ChunkView {
    const ParquetColumnValues* values = nullptr;
    const char* bytes = nullptr;
    const ParquetColumnInfo* value_bytes_of = nullptr;  // set when the values are value bytes of this column
    // Coded as numbers: value bytes as theirs; texts that read as numbers as theirs.
    bool numbers = false;

    std::optional<std::string_view> value(uint64_t row) const {
        ValueHandle h;
        if (values->dictionary_encoded) {
            const uint32_t index = values->indices[row];
            if (index == kNullDictionaryIndex) return std::nullopt;
            h = values->dictionary[index];
        } else {
            h = values->handles[row];
        }
        if (is_null_value(h)) return std::nullopt;
        return std::string_view(bytes + value_offset(h), static_cast<size_t>(value_length(h)));
    }

    // The row's value as text: `storage` holds it when the values are value bytes.
    std::optional<std::string_view> text(uint64_t row, std::string& storage) const {
        return text_of_value(value(row), value_bytes_of, storage);
    }
};

// One worker's reading of one column's stretch of a row group, with the codes of
// its dictionary. The values read may begin before the stretch (at the start of
// the page that holds its first row) and end after it.
struct ColumnChunk {
    ChunkReadBuffers buffers;
    std::vector<uint64_t> dictionary_codes;
    UninitializedVector<uint64_t> codes;  // per row of the stretch, once coded
    ChunkView view;
    uint64_t base = 0;  // the stretch's first row among the values
    bool read = false;

    // Runs `with(code)`, `code` coding a value that is not null as the chunk's
    // values are coded: texts under the run's rules; value bytes as they are (their
    // texts never change under trimming, letter case or empty-is-null) or as their
    // numbers.
    template <class With>
    void with_value_coding(const ValueCoder& coder, With&& with) const {
        if (view.value_bytes_of == nullptr) {
            if (view.numbers)
                with([&coder](std::string_view v) { return coder.code_number_or_text(v); });
            else
                with([&coder](std::string_view v) { return coder.code(v); });
        } else if (view.numbers) {
            const ParquetColumnInfo& column = *view.value_bytes_of;
            with([&column](std::string_view v) { return number_value_code(number_of_value_bytes(v, column)); });
        } else {
            with([&coder](std::string_view v) { return coder.code_of_text(v); });
        }
    }

    // Codes every row of the stretch (`rows` of them), one column at a time in one
    // tight loop.
    void code_rows(const ValueCoder& coder, uint64_t rows) {
        codes.resize(rows);
        uint64_t* out = codes.data();
        if (view.values->dictionary_encoded) {
            const uint32_t* indices = view.values->indices.data() + base;
            const uint64_t* by_index = dictionary_codes.data();
            for (uint64_t r = 0; r < rows; ++r)
                out[r] = indices[r] == kNullDictionaryIndex ? kNullValueCode : by_index[indices[r]];
            return;
        }
        const ValueHandle* handles = view.values->handles.data() + base;
        with_value_coding(coder, [&](auto code) {
            for (uint64_t r = 0; r < rows; ++r) {
                const ValueHandle h = handles[r];
                out[r] =
                    is_null_value(h)
                        ? kNullValueCode
                        : code(std::string_view(view.bytes + value_offset(h), static_cast<size_t>(value_length(h))));
            }
        });
    }
};

}  // namespace

// One worker's readings of the row group it works on, one per column of the group.
struct ChunkWorker {
    std::vector<ColumnChunk> chunks;
};

namespace {

// Reads a stretch of a row group of one side into `chunk`; false when it does not
// read alone as the footer says. A column coded from value bytes is read as them,
// rendered only for the rows whose texts are taken.
bool read_chunk(const ChunkedSide& side, const RowSlice& slice, ColumnChunk& chunk, const ValueCoder* coder) {
    chunk.read = false;
    const bool wanted = side.coding == ColumnCoding::ValueBytes || side.coding == ColumnCoding::Numbers;
    chunk.buffers.want_value_bytes = wanted;
    if (!read_chunk_slice(side.file, *side.footer, side.column, side.path, side.plan, slice, chunk.buffers))
        return false;
    const ParquetColumnValues& v = chunk.buffers.values;
    const uint64_t group = slice.group, group_rows = side.plan.rows_in(group);
    chunk.base = slice.from - chunk.buffers.first_row;
    // Both files' chunks of the column are coded alike, or the column goes the
    // reference way (a chunk asked for value bytes may come as texts in part);
    // a chunk read for its texts alone may come either way.
    const bool value_bytes = chunk.buffers.value_bytes;
    if (coder != nullptr && value_bytes != wanted) return false;
    // A whole row group is its own last stretch (and goes uncounted: the number
    // tally reads groups whole after the passes).
    const bool last = slice.rows() == group_rows || side.stretches_left.read_one(group);
    if (side.release_pages && last) release_chunk_pages(side.file, side.footer->row_groups[group][side.column]);
    chunk.view = ChunkView{&v, v.expanded.empty() ? side.file.data() : v.expanded.data(),
                           value_bytes ? &*side.footer->columns[side.column] : nullptr,
                           side.coding == (value_bytes ? ColumnCoding::Numbers : ColumnCoding::TextNumbers)};
    chunk.dictionary_codes.clear();
    if (coder != nullptr && v.dictionary_encoded) {
        chunk.dictionary_codes.reserve(v.dictionary.size());
        chunk.with_value_coding(*coder, [&](auto code) {
            for (ValueHandle h : v.dictionary) {
                chunk.dictionary_codes.push_back(is_null_value(h)
                                                     ? kNullValueCode
                                                     : code(std::string_view(chunk.view.bytes + value_offset(h),
                                                                             static_cast<size_t>(value_length(h)))));
            }
        });
    }
    chunk.read = true;
    return true;
}

// The texts of the requested rows among rows [from, to) of the file, read from
// values whose first is the file's row `values_first`.
void take_texts(const ChunkView& chunk, uint64_t values_first, uint64_t from, uint64_t to, RowTextRequests& requests,
                const ValueRules& rules) {
    auto [begin, end] = requests.within(from, to);
    std::string storage;
    for (size_t i = begin; i < end; ++i) {
        const auto [row, slot] = requests.rows[i];
        requests.texts[slot] = shown_parquet_value(chunk.text(row - values_first, storage), rules);
    }
}

// Runs `work(task, worker)` for tasks 0 .. tasks - 1, claimed one at a time by up
// to `threads` workers; each worker keeps its buffers from one pass to the next.
template <class Work>
Status for_each_task(ChunkedComparison& run, uint64_t tasks, Work&& work) {
    const uint64_t workers = workers_for(tasks, run.context->threads);
    while (run.workers.size() < workers) run.workers.push_back(std::make_unique<ChunkWorker>());
    TRY(run_claimed_blocks_with(
        tasks, workers, kComparisonWorkerFailed, kLabelComparedColumns,
        [&](size_t share) { return run.workers[share].get(); },
        [&](uint64_t task, ChunkWorker* worker) { work(task, *worker); }));
    return {};
}

// A differing pair whose A value reads as a number: its B value is read once more
// to tell whether the two are one number written two ways.
struct NumberCandidate {
    uint64_t pair = 0;
    double a_value = 0;
};

// Per stretch of A of one column: its counts and its first differing pairs.
struct GroupTally {
    uint64_t changed = 0;
    uint64_t blanked = 0;
    uint64_t filled = 0;
    std::vector<uint64_t> differing;  // at most max_rows + 1
    std::vector<NumberCandidate> numbers;
    NumberTally number_tally;  // of the differing pairs of a column coded as numbers
};

// One compared column of the group.
struct GroupColumn {
    uint64_t job = 0;
    NumberRule rule;
    ChunkedSide a;
    ChunkedSide b;
    std::atomic<bool> failed{false};  // a chunk did not read alone: the reference way
    std::vector<GroupTally> tallies;  // per stretch of A
    ColumnCompareResult out;
    RowTextRequests added;  // this column's texts of the listed rows
    RowTextRequests removed;
};

// The kept differing pairs' texts: their row groups read once more, those of every
// column of the group at once. False when a chunk no longer reads.
Status fetch_kept_texts(ChunkedComparison& run, std::vector<std::unique_ptr<GroupColumn>>& columns,
                        std::vector<std::vector<uint64_t>>& kept) {
    const ColumnCompareContext& c = *run.context;
    struct SideTexts {
        const ChunkedSide* side;
        RowTextRequests requests;
        size_t column;
    };
    std::vector<SideTexts> sides;
    for (size_t j = 0; j < columns.size(); ++j) {
        if (kept[j].empty()) continue;
        SideTexts a{&columns[j]->a, {}, j}, b{&columns[j]->b, {}, j};
        for (uint32_t slot = 0; slot < kept[j].size(); ++slot) {
            a.requests.add(c.matched->a_rows[kept[j][slot]], slot);
            b.requests.add(c.matched->b_rows[kept[j][slot]], slot);
        }
        a.requests.finish(kept[j].size());
        b.requests.finish(kept[j].size());
        sides.push_back(std::move(a));
        sides.push_back(std::move(b));
    }
    std::vector<std::pair<size_t, uint64_t>> tasks;  // (side, row group) holding a wanted row
    for (size_t s = 0; s < sides.size(); ++s) {
        const ColumnChunkPlan& plan = sides[s].side->plan;
        for (uint64_t group = 0; group < plan.groups; ++group) {
            auto [from, to] = sides[s].requests.within(plan.row_base[group], plan.row_base[group + 1]);
            if (from < to) tasks.emplace_back(s, group);
        }
    }
    TRY(for_each_task(run, tasks.size(), [&](uint64_t t, ChunkWorker& worker) {
        worker.chunks.resize(std::max<size_t>(worker.chunks.size(), 1));
        ColumnChunk& chunk = worker.chunks[0];
        auto& [s, group] = tasks[t];
        SideTexts& side = sides[s];
        GroupColumn& column = *columns[side.column];
        if (column.failed.load(std::memory_order_relaxed)) return;
        const ColumnChunkPlan& plan = side.side->plan;
        if (!read_chunk(*side.side, whole_group(plan, group), chunk, nullptr)) {
            column.failed.store(true);
            return;
        }
        take_texts(chunk.view, plan.row_base[group], plan.row_base[group], plan.row_base[group + 1], side.requests,
                   *c.rules);
    }));
    for (size_t s = 0; s + 1 < sides.size(); s += 2) {
        GroupColumn& column = *columns[sides[s].column];
        const std::vector<uint64_t>& pairs = kept[sides[s].column];
        column.out.changes.reserve(pairs.size());
        for (uint32_t slot = 0; slot < pairs.size(); ++slot)
            column.out.changes.push_back(PairChange{std::move(sides[s].requests.texts[slot]), pairs[slot],
                                                    std::move(sides[s + 1].requests.texts[slot])});
    }
    return {};
}

// Writes one record of `width` codes. Records of four codes or more (half a cache
// line or a whole one) are written past the caches: nothing reads them before the
// whole of B is done, and a write that first reads its line would cost a second
// trip to memory.
inline void store_record(uint64_t* at, const uint64_t* record, uint64_t width) {
    if (width >= 4) {
        for (uint64_t i = 0; i < width / 2; ++i)
            _mm_stream_si128(reinterpret_cast<__m128i*>(at) + i,
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(record) + i));
        return;
    }
    // One or two codes: plain stores, not a call to copy a few bytes.
    at[0] = record[0];
    if (width == 2) at[1] = record[1];
}

}  // namespace

void RowTextRequests::finish(size_t slots) {
    std::sort(rows.begin(), rows.end());
    texts.assign(slots, std::nullopt);
}

std::pair<size_t, size_t> RowTextRequests::within(uint64_t from, uint64_t to) const {
    auto at = [&](uint64_t row) {
        if (row > UINT32_MAX) return rows.end();
        return std::lower_bound(rows.begin(), rows.end(), std::make_pair(static_cast<uint32_t>(row), 0u));
    };
    return {static_cast<size_t>(at(from) - rows.begin()), static_cast<size_t>(at(to) - rows.begin())};
}

ChunkedComparison::ChunkedComparison() = default;
ChunkedComparison::ChunkedComparison(ChunkedComparison&&) noexcept = default;
ChunkedComparison::~ChunkedComparison() = default;

ColumnCoding column_coding(const ParquetFooter& footer_a, uint64_t column_a, const ParquetFooter& footer_b,
                           uint64_t column_b, const NumberRule& rule) {
    if (!columns_share_value_bytes(footer_a, column_a, footer_b, column_b)) {
        if (!rule.by_value) return ColumnCoding::Texts;
        return rule.abs_tolerance == 0 && rule.rel_tolerance == 0 ? ColumnCoding::TextNumbers : ColumnCoding::None;
    }
    return rule.by_value && value_bytes_are_numbers(*footer_a.columns[column_a]) ? ColumnCoding::Numbers
                                                                                 : ColumnCoding::ValueBytes;
}

bool chunked_comparison_applies(const ColumnCompareContext& c) {
    const auto& rows = c.matched->a_rows;
    if (c.matched->b_rows.size() != rows.size() || rows.size() >= kNoPair) return false;
    for (size_t k = 1; k < rows.size(); ++k)
        if (rows[k] <= rows[k - 1]) return false;
    return true;
}

Result<std::optional<ChunkedComparison>> start_chunked_comparison(const ColumnCompareContext& c,
                                                                  const ParquetFooter* footer_a,
                                                                  const ParquetFooter* footer_b) {
    std::optional<ChunkedComparison> run(std::in_place);
    run->context = &c;
    run->footer_a = footer_a;
    run->footer_b = footer_b;
    run->indices =
        c.indices != nullptr ? *c.indices : TRY(find_columns_in_both(*c.compared, *c.compared, *c.names_a, *c.names_b));
    run->coder = ValueCoder(*c.rules);
    const uint64_t pairs = c.matched->pairs();
    // Every B row of a pair, the place of its record: filled, then each pair put
    // in, then read back (a B row in two pairs keeps only one of them), each step
    // on every thread.
    const uint32_t* b_rows = c.matched->b_rows.data();
    for (uint64_t k = 0; k < pairs; ++k)
        if (b_rows[k] >= c.rows_b) return std::optional<ChunkedComparison>();
    TRY(try_resize_unwritten_huge(run->pair_of_b_row, c.rows_b, kLabelPairOfRow));
    uint32_t* pair_of_b_row = run->pair_of_b_row.data();
    const uint64_t parts = workers_for(std::max(c.rows_b, pairs) / 65536 + 1, c.threads);
    auto in_parts = [&](auto&& step) {
        return run_shares<int>(static_cast<size_t>(parts), kComparisonWorkerFailed, kLabelPairOfRow,
                               [&](size_t p) -> Result<int> { return step(p) ? 0 : 1; });
    };
    TRY(in_parts([&](size_t p) {
        std::fill(pair_of_b_row + split_point(p, c.rows_b, parts), pair_of_b_row + split_point(p + 1, c.rows_b, parts),
                  kNoPair);
        return true;
    }));
    TRY(in_parts([&](size_t p) {
        for (uint64_t k = split_point(p, pairs, parts), end = split_point(p + 1, pairs, parts); k < end; ++k)
            std::atomic_ref<uint32_t>(pair_of_b_row[b_rows[k]])
                .store(static_cast<uint32_t>(k), std::memory_order_relaxed);
        return true;
    }));
    auto each_once = TRY(in_parts([&](size_t p) {
        for (uint64_t k = split_point(p, pairs, parts), end = split_point(p + 1, pairs, parts); k < end; ++k)
            if (std::atomic_ref<uint32_t>(pair_of_b_row[b_rows[k]]).load(std::memory_order_relaxed) != k) return false;
        return true;
    }));
    for (int failed : each_once)
        if (failed) return std::optional<ChunkedComparison>();
    // The records take at most about three eighths of the two files' bytes, or 64
    // MiB (and at least one code per pair): a group is as many columns as fit, a power of two
    // up to eight. Fewer columns a group cost another pass over the pairs; the
    // records' fresh pages cost more than that pass saves beyond this.
    const uint64_t columns = c.compared->size();
    const uint64_t allowance = std::max<uint64_t>((c.file_a.size() + c.file_b.size()) / 8 * 3, kRecordsFloor);
    uint64_t width = 1;
    while (width < kMaxGroupWidth && width < columns && saturating_bytes(pairs, 16 * width) <= allowance) width *= 2;
    run->max_width = width;
    // Room to start the records on a cache line.
    TRY(try_resize_unwritten_huge(run->records, saturating_bytes(pairs, width) + kMaxGroupWidth, kLabelRecords));
    if (c.keep_rows) {
        const auto& added = c.matched->added.ids;
        const auto& removed = c.matched->removed.ids;
        for (uint32_t slot = 0; slot < added.size(); ++slot) run->added.add(added[slot], slot);
        for (uint32_t slot = 0; slot < removed.size(); ++slot) run->removed.add(removed[slot], slot);
        run->added.finish(added.size());
        run->removed.finish(removed.size());
    }
    return run;
}

namespace {

using GroupColumns = std::vector<std::unique_ptr<GroupColumn>>;

// The columns of jobs from .. to - 1 that can be read by row groups, all laid out
// alike on each side (so that one row group of A meets one stretch of pairs in all).
Result<GroupColumns> group_columns_by_chunks(ChunkedComparison& run, uint64_t from, uint64_t to) {
    const ColumnCompareContext& c = *run.context;
    const uint64_t pairs = c.matched->pairs();
    GroupColumns columns;
    for (uint64_t job = from; job < to; ++job) {
        auto column = std::make_unique<GroupColumn>();
        column->job = job;
        column->a = ChunkedSide{c.file_a, run.footer_a, run.indices.a[job], c.path_a, c.mapped_footer_a != nullptr, {}};
        column->b = ChunkedSide{c.file_b, run.footer_b, run.indices.b[job], c.path_b, c.mapped_footer_b != nullptr, {}};
        column->rule = c.rules->number_rule(job);
        column->a.coding = column->b.coding =
            column_coding(*run.footer_a, column->a.column, *run.footer_b, column->b.column, column->rule);
        if (column->a.coding == ColumnCoding::None) continue;
        column->a.plan = plan_column_chunks(*run.footer_a, column->a.column, c.file_a.size());
        column->b.plan = plan_column_chunks(*run.footer_b, column->b.column, c.file_b.size());
        if (!column->a.plan.usable || !column->b.plan.usable || column->a.plan.rows() != c.rows_a ||
            column->b.plan.rows() != c.rows_b)
            continue;
        if (!columns.empty() && (column->a.plan.row_base != columns[0]->a.plan.row_base ||
                                 column->b.plan.row_base != columns[0]->b.plan.row_base))
            continue;
        column->out.bitset = TRY(try_alloc_filled<uint64_t>((pairs + 63) / 64, 0, "one bit per pair in the column"));
        if (c.keep_rows) {
            column->added.rows = run.added.rows;
            column->added.texts.assign(run.added.texts.size(), std::nullopt);
            column->removed.rows = run.removed.rows;
            column->removed.texts.assign(run.removed.texts.size(), std::nullopt);
        }
        columns.push_back(std::move(column));
    }
    return columns;
}

// Reads a stretch of a row group of every column of the group on one side into
// the worker's chunks, and its listed rows' texts; `live` gets the columns read
// and `codes` their value codes, one per row of the stretch.
void read_group_chunks(ChunkedComparison& run, GroupColumns& columns, bool side_a, const RowSlice& slice,
                       ChunkWorker& worker, std::vector<size_t>& live, const uint64_t* (&codes)[kMaxGroupWidth]) {
    const ColumnCompareContext& c = *run.context;
    worker.chunks.resize(std::max(worker.chunks.size(), columns.size()));
    live.clear();
    for (size_t j = 0; j < columns.size(); ++j) {
        GroupColumn& column = *columns[j];
        if (column.failed.load(std::memory_order_relaxed)) continue;
        if (!read_chunk(side_a ? column.a : column.b, slice, worker.chunks[j], &run.coder)) {
            column.failed.store(true);
            continue;
        }
        live.push_back(j);
    }
    const ColumnChunkPlan& plan = side_a ? columns[0]->a.plan : columns[0]->b.plan;
    const uint64_t first = plan.row_base[slice.group];
    for (size_t j : live)
        if (c.keep_rows)
            take_texts(worker.chunks[j].view, first + worker.chunks[j].buffers.first_row, first + slice.from,
                       first + slice.to, side_a ? columns[j]->removed : columns[j]->added, *c.rules);
    for (size_t j : live) {
        worker.chunks[j].code_rows(run.coder, slice.rows());
        codes[j] = worker.chunks[j].codes.data();
    }
}

// B: each paired row's codes into its pair's record, and the listed added rows' texts.
Status store_b_records(ChunkedComparison& run, GroupColumns& columns, const std::vector<RowSlice>& slices,
                       uint64_t* records, uint64_t width) {
    const uint32_t* pair_of_b_row = run.pair_of_b_row.data();
    const ColumnChunkPlan& plan_b = columns[0]->b.plan;
    return for_each_task(run, slices.size(), [&](uint64_t task, ChunkWorker& worker) {
        const RowSlice& slice = slices[task];
        std::vector<size_t> live;
        const uint64_t* codes[kMaxGroupWidth] = {};
        read_group_chunks(run, columns, false, slice, worker, live, codes);
        const uint64_t first = plan_b.row_base[slice.group] + slice.from, rows = slice.rows();
        uint64_t record[kMaxGroupWidth] = {};
        for (uint64_t r = 0; r < rows; ++r) {
            const uint32_t k = pair_of_b_row[first + r];
            if (k == kNoPair) continue;
            for (size_t j : live) record[j] = codes[j][r];
            store_record(records + static_cast<uint64_t>(k) * width, record, width);
        }
        _mm_sfence();
    });
}

// A: each pair's codes set against its record, stretch by stretch.
Status compare_a_with_records(ChunkedComparison& run, GroupColumns& columns, const std::vector<RowSlice>& slices,
                              const uint64_t* records, uint64_t width) {
    const ColumnCompareContext& c = *run.context;
    const uint64_t pairs = c.matched->pairs();
    const uint32_t* a_rows = c.matched->a_rows.data();
    const ColumnChunkPlan& plan_a = columns[0]->a.plan;
    return for_each_task(run, slices.size(), [&](uint64_t task, ChunkWorker& worker) {
        const RowSlice& slice = slices[task];
        std::vector<size_t> live;
        const uint64_t* codes[kMaxGroupWidth] = {};
        read_group_chunks(run, columns, true, slice, worker, live, codes);
        const uint64_t first = plan_a.row_base[slice.group] + slice.from, rows = slice.rows();
        const uint64_t k_from = static_cast<uint64_t>(std::lower_bound(a_rows, a_rows + pairs, first) - a_rows);
        const uint64_t k_to =
            static_cast<uint64_t>(std::lower_bound(a_rows + k_from, a_rows + pairs, first + rows) - a_rows);
        std::string text;
        for (uint64_t k = k_from; k < k_to; ++k) {
            const uint64_t* record = records + k * width;
            const uint64_t row = a_rows[k] - first;
            for (size_t j : live) {
                const uint64_t code_a = codes[j][row];
                const uint64_t code_b = record[j];
                if (code_a == code_b) continue;
                GroupColumn& column = *columns[j];
                const bool numbers = column.a.coding == ColumnCoding::Numbers;
                const bool both_values = code_a != kNullValueCode && code_b != kNullValueCode;
                if (numbers && both_values && number_codes_equal(code_a, code_b, column.rule)) continue;
                GroupTally& tally = column.tallies[task];
                ++tally.changed;
                tally.blanked += code_b == kNullValueCode;
                tally.filled += code_a == kNullValueCode;
                std::atomic_ref<uint64_t>(column.out.bitset[k / 64])
                    .fetch_or(1ull << (k % 64), std::memory_order_relaxed);
                if (c.keep_rows && tally.differing.size() <= c.max_rows) tally.differing.push_back(k);
                if (!both_values) continue;
                if (numbers) {
                    const double a = number_of_code(code_a), b = number_of_code(code_b);
                    tally.number_tally.add_changed_numbers(NumericCell{std::isfinite(a), a},
                                                           NumericCell{std::isfinite(b), b}, column.rule);
                    continue;
                }
                const ColumnChunk& chunk = worker.chunks[j];
                const NumericCell a_number =
                    is_numeric_cell(normalize_parquet_value(chunk.view.text(chunk.base + row, text), *c.rules));
                if (a_number.numeric) tally.numbers.push_back(NumberCandidate{k, a_number.value});
            }
        }
    });
}

// Each group of `side` cut into stretches counts them, so that the last stretch
// read hands back the group's pages.
void count_slices(ChunkedSide& side, const std::vector<RowSlice>& slices) {
    side.stretches_left = StretchesLeft(side.plan.groups);
    for (const RowSlice& slice : slices) side.stretches_left.add(slice.group);
}

// Each column's counts summed over its stretches, and its first differing pairs
// (none for a column that did not read by chunks).
std::vector<std::vector<uint64_t>> sum_group_tallies(const ColumnCompareContext& c, GroupColumns& columns) {
    std::vector<std::vector<uint64_t>> kept(columns.size());
    for (size_t j = 0; j < columns.size(); ++j) {
        GroupColumn& column = *columns[j];
        for (const GroupTally& tally : column.tallies) {
            column.out.changed += tally.changed;
            column.out.blanked += tally.blanked;
            column.out.filled += tally.filled;
            column.out.numbers.add(tally.number_tally);
            for (uint64_t k : tally.differing)
                if (kept[j].size() <= c.max_rows) kept[j].push_back(k);
        }
        if (column.failed.load()) kept[j].clear();
    }
    return kept;
}

// The changed cells that are one number written two ways (NumberTally), from the
// differing pairs whose A value reads as a number: their B values are read once
// more, the row groups of every column of the group at once.
Status tally_numbers(ChunkedComparison& run, GroupColumns& columns) {
    const ColumnCompareContext& c = *run.context;
    struct ColumnNumbers {
        std::vector<double> a_values;  // per slot
        RowTextRequests b_rows;        // (B row, slot); only the rows are used
    };
    std::vector<ColumnNumbers> wanted(columns.size());
    std::vector<std::pair<size_t, uint64_t>> tasks;  // (column, B row group) holding a wanted row
    for (size_t j = 0; j < columns.size(); ++j) {
        GroupColumn& column = *columns[j];
        if (column.failed.load()) continue;
        ColumnNumbers& numbers = wanted[j];
        for (GroupTally& tally : column.tallies) {
            for (const NumberCandidate& candidate : tally.numbers) {
                numbers.b_rows.add(c.matched->b_rows[candidate.pair], static_cast<uint32_t>(numbers.a_values.size()));
                numbers.a_values.push_back(candidate.a_value);
            }
            tally.numbers = {};
        }
        if (numbers.a_values.empty()) continue;
        std::sort(numbers.b_rows.rows.begin(), numbers.b_rows.rows.end());
        const ColumnChunkPlan& plan = column.b.plan;
        for (uint64_t group = 0; group < plan.groups; ++group) {
            auto [from, to] = numbers.b_rows.within(plan.row_base[group], plan.row_base[group + 1]);
            if (from < to) tasks.emplace_back(j, group);
        }
    }
    std::vector<NumberTally> found(tasks.size());
    TRY(for_each_task(run, tasks.size(), [&](uint64_t t, ChunkWorker& worker) {
        worker.chunks.resize(std::max<size_t>(worker.chunks.size(), 1));
        ColumnChunk& chunk = worker.chunks[0];
        const auto [j, group] = tasks[t];
        GroupColumn& column = *columns[j];
        if (column.failed.load(std::memory_order_relaxed)) return;
        if (!read_chunk(column.b, whole_group(column.b.plan, group), chunk, nullptr)) {
            column.failed.store(true);
            return;
        }
        const uint64_t first = column.b.plan.row_base[group];
        const ColumnNumbers& numbers = wanted[j];
        const NumberRule& rule = column.rule;
        auto [from, to] = numbers.b_rows.within(first, first + column.b.plan.rows_in(group));
        std::string text;
        for (size_t i = from; i < to; ++i) {
            const auto [row, slot] = numbers.b_rows.rows[i];
            const NumericCell b_number =
                is_numeric_cell(normalize_parquet_value(chunk.view.text(row - first, text), *c.rules));
            found[t].add_changed_numbers(NumericCell{true, numbers.a_values[slot]}, b_number, rule);
        }
    }));
    for (size_t t = 0; t < tasks.size(); ++t) columns[tasks[t].first]->out.numbers.add(found[t]);
    return {};
}

}  // namespace

Result<std::vector<std::optional<ColumnCompareResult>>> compare_column_group_by_chunks(ChunkedComparison& run,
                                                                                       uint64_t from, uint64_t to) {
    const ColumnCompareContext& c = *run.context;
    std::vector<std::optional<ColumnCompareResult>> results(to - from);
    GroupColumns columns = TRY(group_columns_by_chunks(run, from, to));
    if (columns.empty()) return results;
    const uint64_t width = std::bit_ceil(columns.size());
    check_invariant(width <= run.max_width, "a group of compared columns wider than its records");
    uint64_t* records = run.record_base();
    const std::vector<RowSlice> slices_a = slice_row_groups(columns[0]->a.plan, c.threads, c.min_slice_rows);
    const std::vector<RowSlice> slices_b = slice_row_groups(columns[0]->b.plan, c.threads, c.min_slice_rows);
    for (auto& column : columns) {
        column->tallies.resize(slices_a.size());
        count_slices(column->a, slices_a);
        count_slices(column->b, slices_b);
    }
    TRY(store_b_records(run, columns, slices_b, records, width));
    TRY(compare_a_with_records(run, columns, slices_a, records, width));
    std::vector<std::vector<uint64_t>> kept = sum_group_tallies(c, columns);
    TRY(tally_numbers(run, columns));
    TRY(fetch_kept_texts(run, columns, kept));
    for (auto& column : columns) {
        if (column->failed.load()) continue;
        if (c.keep_rows) {
            column->out.b_samples = std::move(column->added.texts);
            column->out.a_samples = std::move(column->removed.texts);
        }
        results[column->job - from] = std::move(column->out);
    }
    return results;
}

}  // namespace quorvex
