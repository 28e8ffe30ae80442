// Building report rows in parallel: a list of items is cut into a few large
// consecutive chunks (one per started 4096 items, never more than the thread
// count), each chunk is built by one worker into a list of its own, and the
// chunk lists are joined in chunk order. The output, and the error reported (the
// first failing chunk in chunk order), are the same for any number of threads.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "base/alloc.h"
#include "base/error.h"
#include "base/mapping_faults.h"
#include "base/parallel.h"
#include "diff/report_rows.h"
#include "engine/turbo/changed_cells.h"
#include "engine/turbo/row_join.h"

namespace quorvex {

inline constexpr uint64_t kRowsPerWorker = 4096;
inline constexpr std::string_view kReportRowWorkerFailure = "a report row worker";

struct RowChunk {
    uint64_t start = 0;
    uint64_t length = 0;
};

// Workers for m items: 1 when threads is 0, else min(threads, max(1, ceil(m / 4096))).
uint64_t row_builder_workers(uint64_t items, uint64_t threads);
// Consecutive chunks of ceil(m / w) items (the last one may be shorter).
std::vector<RowChunk> plan_row_chunks(uint64_t items, uint64_t workers);

// Builds item i with build_item(i) -> Result<Out> for every i below `items`, in
// parallel chunks. Reservations use `label`; items use their own labels. A worker
// that fails internally makes the caller fail in turn ("a report row worker").
template <class Out, class BuildItem>
Result<std::vector<Out>> build_rows_in_chunks(uint64_t items, uint64_t threads, std::string_view label,
                                              BuildItem&& build_item) {
    auto build_range = [&](uint64_t start, uint64_t length) -> Result<std::vector<Out>> {
        auto out = TRY(try_alloc_empty<Out>(length, label));
        for (uint64_t i = start; i < start + length; ++i) {
            // Items read rows of the inputs: past a fault they would be made of zeros.
            if (mapping_fault_noted_at(i - start)) TRY(stop_if_an_input_changed());
            out.push_back(TRY(build_item(i)));
        }
        return out;
    };
    uint64_t workers = row_builder_workers(items, threads);
    if (workers < 2) return build_range(0, items);

    std::vector<RowChunk> chunks = plan_row_chunks(items, workers);
    auto combined = TRY(try_alloc_empty<Out>(items, label));
    auto parts = TRY(run_shares<std::vector<Out>>(
        chunks.size(), kReportRowWorkerFailure, label,
        [&](size_t c) -> Result<std::vector<Out>> {
            check_invariant(c < chunks.size(), "a row chunk past the chunk list");
            return build_range(chunks[c].start, chunks[c].length);
        },
        WorkerFailure::Internal));
    for (auto& part : parts) {
        for (auto& item : part) combined.push_back(std::move(item));
        std::vector<Out>().swap(part);
    }
    return combined;
}

// Replaces `rows` by the rows at index[0], index[1], ... (moved, not copied).
void take_rows_by_index(std::vector<TextRow>& rows, const std::vector<uint64_t>& index);
// The same reordering for a list of row pairs.
void take_pairs_by_index(std::vector<RowPair>& pairs, const std::vector<uint64_t>& index);

// ---------------------------------------------------------------------------
// The instances of the join result assembly.

enum class PairSide { First, Second };

// The TextRow of each entry's first (A or an added key's B) or second (a changed
// pair's B) row, read from `side`.
// Rows held in `captured` (the one-pass join's copies of `side`'s rows, or none)
// are read from there.
Result<std::vector<TextRow>> build_entry_text_rows(const LoadedSide& side, std::span<const uint64_t> offsets,
                                                   const std::vector<RowPair>& entries, PairSide which,
                                                   const EngineSettings& settings, uint64_t threads,
                                                   std::string_view label, const CapturedRows* captured = nullptr,
                                                   RowSide captured_side = RowSide::A);
// One ChangedRowParts per pair ("a changed row").
Result<std::vector<ChangedRowParts>> build_changed_row_parts(const PairSource& source,
                                                             const std::vector<RowPair>& pairs, uint64_t threads);
// One changed ReportRow per index 0..m-1 of the export path ("a changed row's cells").
Result<std::vector<ReportRow>> build_changed_row_cells(const TextPairRows& rows, uint64_t threads);
// A ReportRow of text cells per TextRow.
Result<std::vector<ReportRow>> build_text_report_rows(const std::vector<TextRow>& rows, uint64_t threads,
                                                      std::string_view label);

}  // namespace quorvex
