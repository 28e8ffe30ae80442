/*
 * Plans how many workers and which consecutive chunks a parallel row build uses, reorders row
 * lists by an index by moving their elements, and gives the join result assembly four parallel
 * builders. Each builder is a thin call of build_rows_in_chunks with a lambda that builds item i
 * from entry i of its input. The chunk plan therefore decides only which worker builds an item,
 * not where the item lands in the output.
 */
#include "engine/turbo/row_workers.h"

#include "engine/turbo/index_duplicates.h"

namespace quorvex {

uint64_t row_builder_workers(uint64_t items, uint64_t threads) {
    if (threads == 0) return 1;
    // Ceiling division: 4096 items want 1 worker and 4097 want 2. Zero items give 0, which is
    // raised to 1 below.
    uint64_t wanted = items / kRowsPerWorker + (items % kRowsPerWorker != 0 ? 1 : 0);
    if (wanted < 1) wanted = 1;
    // With 8 threads and 10,000 items, wanted is 3 (two full blocks of 4096 plus a partial one),
    // so 3 workers are used.
    return threads < wanted ? threads : wanted;
}

std::vector<RowChunk> plan_row_chunks(uint64_t items, uint64_t workers) {
    std::vector<RowChunk> chunks;
    if (items == 0) return chunks;
    if (workers == 0) workers = 1;
    // Chunk size is ceil(items / workers). With 10 items and 4 workers the size is 3 and the
    // chunks are 0+3, 3+3, 6+3 and 9+1. Fewer chunks than workers can result: 9 items over 4
    // workers give size 3 and only 3 chunks.
    uint64_t size = items / workers + (items % workers != 0 ? 1 : 0);
    for (uint64_t start = 0; start < items; start += size)
        chunks.push_back({start, items - start < size ? items - start : size});
    return chunks;
}

namespace {

template <class T>
void take_by_index(std::vector<T>& items, const std::vector<uint64_t>& index) {
    // The elements are moved from old into taken in the order of index, so index need not be
    // sorted and the result has index.size() elements.
    std::vector<T> old = std::move(items);
    items = std::vector<T>();
    std::vector<T> taken;
    taken.reserve(index.size());
    for (uint64_t i : index) {
        // An index at or past the old size stops with an invariant failure instead of reading past
        // the list.
        check_invariant(i < old.size(), "a row index past its rows");
        taken.push_back(std::move(old[static_cast<size_t>(i)]));
    }
    items = std::move(taken);
}

}  // namespace

void take_rows_by_index(std::vector<TextRow>& rows, const std::vector<uint64_t>& index) { take_by_index(rows, index); }
void take_pairs_by_index(std::vector<RowPair>& pairs, const std::vector<uint64_t>& index) {
    take_by_index(pairs, index);
}

Result<std::vector<TextRow>> build_entry_text_rows(const LoadedSide& side, std::span<const uint64_t> offsets,
                                                   const std::vector<RowPair>& entries, PairSide which,
                                                   const EngineSettings& settings, uint64_t threads,
                                                   std::string_view label, const CapturedRows* captured,
                                                   RowSide captured_side) {
    return build_rows_in_chunks<TextRow>(entries.size(), threads, label, [&](uint64_t i) -> Result<TextRow> {
        const RowPair& entry = entries[static_cast<size_t>(i)];
        // PairSide::First reads the pair's a row, and Second reads its b row.
        const uint32_t row = which == PairSide::First ? entry.a : entry.b;
        TextRow texts;
        std::optional<TextRow> copy;
        // When captured is set, the texts come from it if the call yields a row. Otherwise the row
        // is read from side at its offset on the next line.
        if (captured != nullptr) copy = TRY(build_text_row_from_capture(*captured, side, captured_side, row, settings));
        texts = copy ? std::move(*copy) : TRY(build_text_row_at(side, offsets, row, settings));
        // The texts of the not-compared columns are read from side whichever source gave the key
        // texts, and are appended after them.
        TRY(append_not_compared_texts(side, offsets, row, settings, texts));
        return texts;
    });
}

Result<std::vector<ChangedRowParts>> build_changed_row_parts(const PairSource& source,
                                                             const std::vector<RowPair>& pairs, uint64_t threads) {
    PairSource from_inputs = source;
    // Clearing captured makes the retry in the lambda read the pair's rows from the inputs rather
    // than the copies.
    from_inputs.captured = nullptr;
    return build_rows_in_chunks<ChangedRowParts>(pairs.size(), threads, "a changed row", [&](uint64_t i) {
        const RowPair pair = pairs[static_cast<size_t>(i)];
        if (source.captured == nullptr) return diff_changed_row(source, pair);
        // From the copies first; should that fail, from the inputs.
        auto parts = diff_changed_row(source, pair);
        // An error from the copies is dropped. Only the retry's result, success or error, reaches
        // the caller.
        if (parts) return parts;
        return diff_changed_row(from_inputs, pair);
    });
}

Result<std::vector<ReportRow>> build_changed_row_cells(const TextPairRows& rows, uint64_t threads) {
    // The item count is the number of a_rows, and each index i is passed to diff_changed_text_row
    // together with the whole TextPairRows.
    return build_rows_in_chunks<ReportRow>(rows.a_rows->size(), threads, "a changed row's cells",
                                           [&](uint64_t i) { return diff_changed_text_row(rows, i); });
}

Result<std::vector<ReportRow>> build_text_report_rows(const std::vector<TextRow>& rows, uint64_t threads,
                                                      std::string_view label) {
    return build_rows_in_chunks<ReportRow>(
        rows.size(), threads, label, [&](uint64_t i) { return build_text_report_row(rows[static_cast<size_t>(i)]); });
}

}  // namespace quorvex
