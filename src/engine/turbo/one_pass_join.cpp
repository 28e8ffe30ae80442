#include "engine/turbo/one_pass_join.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <new>
#include <system_error>
#include <thread>

#include "base/mapping_faults.h"
#include "base/parallel.h"
#include "base/phase_timer.h"
#include "engine/turbo/index_duplicates.h"
#include "engine/turbo/join_assembly.h"
#include "engine/turbo/turbo_engine.h"
#include "engine/turbo/two_pass_join.h"

namespace quorvex {

namespace {

constexpr uint64_t kPageBytes = 4096;
constexpr uint64_t kPrefetchBytesPerRow = 16;

// One chunk's share of the join inside A's sweep. Rows wait in a short queue
// before they are joined, so that B's slot, row and row bytes for each of them
// are fetched while the rows before it are joined.
class OnePassChunkJoiner final : public ChunkJoiner {
    const ComparePlan& plan_;
    const LookupPrefetcher& ahead_;

public:
    OnePassChunkJoiner(const ComparePlan& plan, bool capture)
        : plan_(plan),
          ahead_(plan.ahead_b),
          tally(new_join_tally(plan.compared_count)),
          scratch(new_pair_scratch(plan.cell_count, plan_group_count(plan))) {
        tally.capture = capture;
    }

    // Done in join_row, which sees further ahead.
    void prefetch(uint64_t) override {}

    void join_row(uint64_t local_row, uint64_t position, uint64_t end, uint64_t hash) override {
        check_invariant(local_row < kNoRow, "a chunk row past the 32-bit row numbers");
        // Once an input has faulted its rows are zeros and the run ends with its
        // error after the sweep: the rows left are not joined.
        if (!stopped_ && mapping_fault_noted_at(local_row)) stopped_ = true;
        if (stopped_) return;
        if (queued_ == kQueue) join_oldest();
        queue_[(first_ + queued_) % kQueue] = JoinRow{static_cast<uint32_t>(local_row), position, end, hash};
        ++queued_;
        ahead_.slot(hash);
        if (queued_ > kRowStage) ahead_.row(queue_[(first_ + queued_ - 1 - kRowStage) % kQueue].hash);
        if (queued_ > kBytesStage) ahead_.bytes(queue_[(first_ + queued_ - 1 - kBytesStage) % kQueue].hash);
        if (queued_ > kCellsStage) ahead_.cells(queue_[(first_ + queued_ - 1 - kCellsStage) % kQueue].hash);
    }

    // The queue is joined, then the row numbers of A become global.
    void finish(uint64_t first_row, uint64_t end_row) override {
        while (queued_ > 0) join_oldest();
        check_invariant(end_row < kNoRow, "a chunk row past the 32-bit row numbers");
        const uint32_t shift = static_cast<uint32_t>(first_row);
        for (RowPair& p : tally.changed_pairs) p.a += shift;
        for (RowPair& p : tally.removed_rows) p.a += shift;
        for (RawRowEntry& e : tally.captured_a.index) e.row += shift;
    }

    JoinTally tally;
    PairScratch scratch;

private:
    static constexpr uint64_t kQueue = 16;
    static constexpr uint64_t kRowStage = 8;     // rows behind the newest: B's row
    static constexpr uint64_t kBytesStage = 12;  // and its bytes
    static constexpr uint64_t kCellsStage = 14;  // and the values it repeats (laid-out sides)

    void join_oldest() {
        const JoinRow row = queue_[first_];
        first_ = (first_ + 1) % kQueue;
        --queued_;
        join_and_compare_row(plan_, tally, scratch, row, row.row, plan_.matched_b);
    }

    JoinRow queue_[kQueue];
    uint64_t first_ = 0;
    uint64_t queued_ = 0;
    bool stopped_ = false;
};

class OnePassJoinSink final : public JoinSink {
public:
    OnePassJoinSink(const ComparePlan& plan, bool capture) : plan_(plan), capture_(capture) {}

    Result<std::unique_ptr<ChunkJoiner>> start_chunk() const override {
        try {
            return std::unique_ptr<ChunkJoiner>(new OnePassChunkJoiner(plan_, capture_));
        } catch (const std::bad_alloc&) {
            return std::unexpected(make_out_of_memory_error("a join chunk", plan_.compared_count * 24));
        }
    }
    // Only the rows of the accepted sweep may mark B's rows.
    void discard_attempt() const override { plan_.matched_b.clear(); }

private:
    const ComparePlan& plan_;
    bool capture_;
};

uint64_t side_end(const LoadedSide& side) {
    if (const auto* text = std::get_if<TextSide>(&side)) return text->slab.size();
    return std::get<LaidOutSide>(side).slab.size();
}

bool is_repeated_row(const KeyIndex& index_a, uint64_t row) {
    return std::binary_search(index_a.repeated_rows.begin(), index_a.repeated_rows.end(), row);
}

std::vector<RowPair>& list_of(JoinTally& tally, OnePassList which) {
    return which == OnePassList::ChangedPairs ? tally.changed_pairs : tally.removed_rows;
}
const std::vector<RowPair>& list_of(const JoinTally& tally, OnePassList which) {
    return which == OnePassList::ChangedPairs ? tally.changed_pairs : tally.removed_rows;
}
uint64_t count_of(const JoinTally& tally, OnePassList which) {
    return which == OnePassList::ChangedPairs ? tally.changed : tally.removed;
}

// The accepted sweep's chunk tallies, taken out of their joiners.
Result<std::vector<OnePassChunk>> take_one_pass_chunks(KeyIndex& index_a) {
    std::vector<OnePassChunk> chunks;
    chunks.reserve(index_a.tallies.size());
    for (ChunkTally& t : index_a.tallies) {
        auto* joiner = static_cast<OnePassChunkJoiner*>(t.joiner.get());
        check_invariant(joiner != nullptr, "a chunk tally without its joiner");
        if (joiner->tally.failure) return std::unexpected(std::move(*joiner->tally.failure));
        chunks.push_back(OnePassChunk{std::move(joiner->tally), t.first_row, t.end_row});
    }
    index_a.tallies.clear();
    return chunks;
}

// The rows of A whose key was seen on an earlier row, joined once more: what
// the sweep counted for them beyond the two-pass join.
JoinTally join_repeated_rows(const ComparePlan& plan, const KeyIndex& index_a, uint64_t end_of_a) {
    JoinTally correction = new_join_tally(plan.compared_count);
    PairScratch scratch = new_pair_scratch(plan.cell_count, plan_group_count(plan));
    const auto& rows = index_a.repeated_rows;
    for (uint64_t i = 0; i < rows.size() && !mapping_fault_noted_at(i); ++i) {
        const uint64_t r = rows[i];
        check_invariant(r < index_a.offsets.size(), "a repeated row past A's rows");
        join_and_compare_row(
            plan, correction, scratch,
            JoinRow{kNoRow, index_a.offsets[r], text_row_end(index_a.offsets, r, end_of_a), index_a.hashes[r]}, i,
            plan.matched_b);
    }
    return correction;
}

// The chunks' counters summed, minus the correction's.
JoinTally total_of(const ComparePlan& plan, const std::vector<OnePassChunk>& chunks, const JoinTally& correction) {
    const uint64_t n = plan.compared_count;
    JoinTally total = new_join_tally(n);
    for (const OnePassChunk& c : chunks) {
        total.matched += c.tally.matched;
        total.changed += c.tally.changed;
        total.removed += c.tally.removed;
        for (uint64_t j = 0; j < n; ++j) {
            total.column_changed[j] += c.tally.column_changed[j];
            total.column_blanked[j] += c.tally.column_blanked[j];
            total.column_filled[j] += c.tally.column_filled[j];
            total.column_numbers[j].add(c.tally.column_numbers[j]);
        }
    }
    auto take_off = [](uint64_t& value, uint64_t by) {
        check_invariant(value >= by, "a repeated row counted more than the sweep did");
        value -= by;
    };
    take_off(total.matched, correction.matched);
    take_off(total.changed, correction.changed);
    take_off(total.removed, correction.removed);
    for (uint64_t j = 0; j < n; ++j) {
        take_off(total.column_changed[j], correction.column_changed[j]);
        take_off(total.column_blanked[j], correction.column_blanked[j]);
        take_off(total.column_filled[j], correction.column_filled[j]);
        // Only raw equality joins in one pass: numbers are never compared by value here.
        take_off(total.column_numbers[j].written_differently, correction.column_numbers[j].written_differently);
    }
    return total;
}

// Every chunk's copies, in chunk order. A set that cannot grow keeps the chunks
// added so far; the other rows are read from the inputs.
CapturedRows build_captured_rows(std::vector<OnePassChunk>& chunks, const LoadedSide& side_a,
                                 const LoadedSide& side_b) {
    CapturedRows captured;
    const EscapeMode mode_a = side_slab(side_a).mode(), mode_b = side_slab(side_b).mode();
    bool room_a = true, room_b = true;
    for (OnePassChunk& c : chunks) {
        if (room_a) room_a = captured.add_chunk(RowSide::A, std::move(c.tally.captured_a), mode_a);
        if (room_b) room_b = captured.add_chunk(RowSide::B, std::move(c.tally.captured_b), mode_b);
        c.tally.captured_a = RawRowStore{};
        c.tally.captured_b = RawRowStore{};
    }
    return captured;
}

bool same_outcome(const DiffRows& one_pass, const DiffRows& after) {
    return one_pass.counts == after.counts && one_pass.columns == after.columns && one_pass.changed == after.changed &&
           one_pass.added == after.added && one_pass.removed == after.removed;
}

}  // namespace

// ---------------------------------------------------------------------------
// The prefetch.

void RowCountChannel::send(uint64_t count) {
    {
        std::lock_guard guard(lock_);
        if (closed_ || count_) return;
        count_ = count;
    }
    ready_.notify_all();
}

void RowCountChannel::close() {
    {
        std::lock_guard guard(lock_);
        closed_ = true;
    }
    ready_.notify_all();
}

std::optional<uint64_t> RowCountChannel::receive() {
    std::unique_lock guard(lock_);
    ready_.wait(guard, [this] { return count_.has_value() || closed_; });
    return count_;
}

uint64_t touch_pages_until_stopped(const std::atomic<bool>& stop, const char* text, uint64_t begin, uint64_t end) {
    uint64_t pages = 0;
    unsigned char seen = 0;
    for (uint64_t offset = begin; offset < end; offset += kPageBytes) {
        if (stop.load(std::memory_order_relaxed)) break;
        // A volatile read really happens: it faults the page in.
        seen ^= *static_cast<const volatile unsigned char*>(static_cast<const void*>(text + offset));
        ++pages;
    }
    asm volatile("" : : "r"(seen));
    return pages;
}

uint64_t prefetch_mapped_input(RowCountChannel& channel, const LoadedSide& side_a, const std::atomic<bool>& stop,
                               uint64_t threads) {
    const std::optional<uint64_t> rows_b = channel.receive();
    if (!rows_b) return 0;
    const auto* text = std::get_if<TextSide>(&side_a);
    if (text == nullptr) return 0;
    const uint64_t start = text->data_offset, length = text->slab.size();
    if (length <= start) return 0;
    const uint64_t rest = length - start;
    const uint64_t bytes = std::min(saturating_bytes(kPrefetchBytesPerRow, *rows_b), rest / 2);
    const uint64_t workers = std::max<uint64_t>(threads, 1);
    const uint64_t per = bytes / workers;
    if (per == 0) return 0;
    std::vector<std::atomic<uint64_t>> touched(static_cast<size_t>(workers));
    {
        std::vector<OptionalThread> started(static_cast<size_t>(workers));
        for (uint64_t i = 0; i < workers; ++i) {
            const uint64_t begin = start + split_point(i, rest, workers);
            const uint64_t end = std::min(begin + per, length);
            started[i].start([&stop, &pages = touched[i], data = text->slab.data(), begin, end] {
                pages.store(touch_pages_until_stopped(stop, data, begin, end), std::memory_order_relaxed);
            });
        }
        // Every worker is joined here, as `started` goes.
    }
    uint64_t pages = 0;
    for (const auto& t : touched) pages += t.load(std::memory_order_relaxed);
    return pages;
}

// ---------------------------------------------------------------------------
// Gathering the row lists.

std::vector<RowPair> gather_one_pass_row_list(const ComparePlan& plan, const KeyIndex& index_a,
                                              const std::vector<OnePassChunk>& chunks, OnePassList which) {
    const uint64_t target = plan.row_cap < UINT64_MAX ? plan.row_cap + 1 : UINT64_MAX;
    const uint64_t end_of_a = side_end(*plan.side_a);
    std::vector<RowPair> out;
    for (const OnePassChunk& chunk : chunks) {
        if (out.size() >= target) break;
        const std::vector<RowPair>& list = list_of(chunk.tally, which);
        for (const RowPair& entry : list) {
            if (out.size() >= target) break;
            if (!is_repeated_row(index_a, entry.a)) out.push_back(entry);
        }
        if (count_of(chunk.tally, which) <= list.size() || out.size() >= target) continue;
        // The chunk's list was cut while repeated rows held places in it: join the
        // rest of the chunk again.
        JoinTally again = new_join_tally(plan.compared_count);
        PairScratch scratch = new_pair_scratch(plan.cell_count, plan_group_count(plan));
        const uint64_t from = list.empty() ? chunk.first_row : uint64_t{list.back().a} + 1;
        check_invariant(chunk.end_row <= index_a.offsets.size(), "a chunk past A's rows");
        for (uint64_t r = from; r < chunk.end_row && out.size() < target && !mapping_fault_noted_at(r - from); ++r) {
            if (is_repeated_row(index_a, r)) continue;
            join_and_compare_row(plan, again, scratch,
                                 JoinRow{static_cast<uint32_t>(r), index_a.offsets[r],
                                         text_row_end(index_a.offsets, r, end_of_a), index_a.hashes[r]},
                                 r - chunk.first_row, plan.matched_b);
            std::vector<RowPair>& found = list_of(again, which);
            for (const RowPair& entry : found) {
                if (out.size() >= target) break;
                out.push_back(entry);
            }
            found.clear();
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// The cross-check.

bool column_counts_disagree(uint64_t from, uint64_t to, const JoinTally& total, const std::vector<ColumnStats>& stats) {
    for (uint64_t j = from; j < to; ++j) {
        if (j >= stats.size() || j >= total.column_changed.size()) return true;
        if (total.column_changed[j] != stats[j].changed || total.column_blanked[j] != stats[j].blanked ||
            total.column_filled[j] != stats[j].filled)
            return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// The join.

Result<EngineResult> run_one_pass_join(OnePassInputs inputs, const EngineSettings& settings) {
    const uint64_t threads = std::max<uint64_t>(settings.threads, 1);
    const uint64_t k = settings.key.size();
    const std::vector<std::string>& compared = inputs.columns.compared;

    // B, then A, laid out with every thread.
    const std::vector<std::string> extra_a = side_not_compared_names(inputs.not_compared, true);
    const std::vector<std::string> extra_b = side_not_compared_names(inputs.not_compared, false);
    auto side_b = TRY(lay_out_side(std::move(inputs.b), inputs.wanted_b, k, threads, "B ", extra_b));
    auto side_a = TRY(lay_out_side(std::move(inputs.a), inputs.wanted, k, threads, "A ", extra_a));

    // B's index, while A's first pages are warmed.
    KeyIndex index_b;
    {
        std::atomic<bool> stop{false};
        RowCountChannel channel;
        OptionalThread prefetcher;
        prefetcher.start([&] { prefetch_mapped_input(channel, side_a, stop, threads); });
        KeyIndexHooks hooks;
        hooks.send_row_count = [&channel](uint64_t rows) { channel.send(rows); };
        auto built = build_key_index(side_b, k, settings, threads, "B ", hooks);
        stop.store(true, std::memory_order_relaxed);
        channel.close();
        prefetcher.join();
        index_b = TRY(std::move(built));
    }

    // A's sweep joins every row of A against B's index.
    auto plan = TRY(build_compare_plan(side_a, side_b, index_b, settings, compared.size(), false));
    // With --export-dir the exports come from the two-pass join: nothing to copy.
    const bool keep_lists = plan.rows_wanted && !settings.exporting;
    OnePassJoinSink sink(plan, keep_lists);
    KeyIndexHooks hooks_a;
    hooks_a.join_sink = &sink;
    KeyIndex index_a = TRY(build_key_index(side_a, k, settings, threads, "A ", hooks_a));
    // The sweep stopped joining at a fault: its counts mean nothing.
    TRY(stop_if_an_input_changed());
    std::vector<OnePassChunk> chunks = TRY(take_one_pass_chunks(index_a));

    // The counts of the two-pass join: the sweep's minus the repeated rows'.
    const JoinTally correction = join_repeated_rows(plan, index_a, side_end(side_a));
    TRY(stop_if_an_input_changed());
    JoinTally total = total_of(plan, chunks, correction);

    // The row lists and the copies of their rows.
    std::optional<CapturedRows> captured;
    if (keep_lists) {
        total.changed_pairs = gather_one_pass_row_list(plan, index_a, chunks, OnePassList::ChangedPairs);
        total.removed_rows = gather_one_pass_row_list(plan, index_a, chunks, OnePassList::RemovedRows);
        captured = build_captured_rows(chunks, side_a, side_b);
        TRY(stop_if_an_input_changed());
    }
    std::vector<OnePassChunk>().swap(chunks);

    // The driver's clock.
    PhaseTimer timer;
    const JoinInputs join{side_a, index_a, side_b, index_b, settings, compared, captured ? &*captured : nullptr};
    DiffRows diff;
    if (settings.exporting) {
        // The exports need every row: the two-pass join builds them once the
        // counters agree.
        DiffRows after = TRY(run_two_pass_join(join, true));
        if (after.counts.matched != total.matched || after.counts.changed != total.changed ||
            after.counts.removed != total.removed || column_counts_disagree(0, compared.size(), total, after.columns))
            return fail(std::string(kOnePassJoinDisagrees));
        diff = std::move(after);
    } else {
        // The assembly of the one-pass lists, checked against the two-pass join when forced.
        std::vector<JoinTally> tallies;
        tallies.push_back(std::move(total));
        diff = TRY(assemble_join_results(join, false, plan, std::move(tallies)));
        if (settings.one_pass_join_forced) {
            const JoinInputs plain{side_a, index_a, side_b, index_b, settings, compared};
            DiffRows after = TRY(run_two_pass_join(plain, false));
            if (!same_outcome(diff, after)) return fail(std::string(kOnePassJoinDisagrees));
        }
    }
    timer.record_phase_lap("fused join");
    diff.notes_a = index_a.notes;
    diff.notes_b = index_b.notes;
    diff.not_compared = inputs.not_compared;

    // Duplicate sections.
    auto duplicates = TRY(build_duplicate_sections(side_a, index_a, side_b, index_b, settings));
    timer.record_phase_lap("duplicate sections");

    // The engine's result.
    ContractBlock contract = build_contract_block(settings.key, inputs.columns, inputs.a_cols, inputs.b_cols);
    auto result = assemble_engine_result(std::move(contract), std::move(diff), std::move(duplicates.a),
                                         std::move(duplicates.b), settings, compared);
    timer.record_phase_lap("assemble");
    return result;
}

}  // namespace quorvex
