/*
 * Reads one side into a SpillRunSet and hands it on as one sorted source. spill_side_to_runs makes
 * the side folder, fixes the row width, key count and batch limit, then picks the CSV or NDJSON
 * reader. Each reader has its encoder append a record's bytes straight onto the batch, and
 * push_encoded_row then adds the row, counts it and grows the size estimate. When the estimate
 * reaches the limit, write_sorted_run writes the batch out. open_run_source comes last and
 * consumes the set: it keeps the rows in memory or merges the side's run files.
 */
#include "engine/sortmerge/spill_runs.h"

#include <new>
#include <optional>

#include "base/alloc.h"
#include "diff/record_encoder.h"
#include "engine/sortmerge/batch_limit.h"
#include "engine/sortmerge/memory_run_source.h"
#include "engine/sortmerge/ndjson_row_encoder.h"
#include "engine/sortmerge/run_file.h"
#include "engine/sortmerge/run_merger.h"
#include "input/csv_record.h"

namespace quorvex {

namespace {

// Labels for out-of-memory errors, naming what was being grown.
constexpr std::string_view kLabelBatch = "the rows of a sort batch";
constexpr std::string_view kLabelRuns = "the list of spilled runs";

// Caps at UINT64_MAX instead of wrapping, so a huge estimate still reaches the limit: UINT64_MAX -
// 1 plus 5 gives UINT64_MAX, never 3.
uint64_t add_saturating(uint64_t a, uint64_t b) {
    uint64_t sum;
    return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}

// Takes the row encoded onto the batch from `start` and writes the batch as a
// run once it is full.
Status push_encoded_row(SpillRunSet& set, uint64_t start, const EncodedRecord& encoded) {
    // Per-row cost plus per-text-cell cost plus the text itself; a row of 3 texts totalling 10
    // bytes adds kBatchBytesPerRow + 3 * kBatchBytesPerCell + 10.
    const uint64_t estimate = kBatchBytesPerRow + encoded.texts * kBatchBytesPerCell + encoded.text_bytes;
    // The bytes are already on the batch; `start` marks where this row's bytes begin.
    TRY(set.batch.push_row(start, set.key_count));
    ++set.rows_read;
    set.batch_bytes = add_saturating(set.batch_bytes, estimate);
    // Checked after adding, so a batch can pass the limit by one row; reaching the limit exactly
    // also writes it.
    if (set.batch_bytes >= set.batch_limit) TRY(write_sorted_run(set));
    return {};
}

Status spill_csv_rows(SpillRunSet& set, const std::string& path, const std::vector<std::string>& header,
                      const std::vector<std::string>& keys, const std::vector<std::string>& compared,
                      const std::vector<std::string>& not_compared, const EngineSettings& settings) {
    const RecordEncoder encoder(header, keys, compared, settings.rules, not_compared);
    // The encoder's width must match set.width, which spill_side_to_runs set from the same three
    // lists.
    check_invariant(encoder.width() == set.width, "a row width that is not the key, compared and shown columns");
    auto reader = TRY(open_csv_reader(path, settings.delimiter));
    CsvRecord record;
    while (TRY(reader.next_record(record))) {
        // Taken anew for each record because the previous push may have written and cleared the
        // batch; `start` is its size before this record's bytes.
        std::string& bytes = set.batch.bytes();
        const uint64_t start = bytes.size();
        TRY(push_encoded_row(set, start, encoder.encode(record, bytes)));
    }
    // The reader's notes are taken only after the last record.
    set.notes = TRY(reader.notes_at_lines());
    return {};
}

Status spill_ndjson_rows(SpillRunSet& set, const SortmergeSide& side, const std::vector<std::string>& keys,
                         const std::vector<std::string>& compared, const std::vector<std::string>& not_compared,
                         const EngineSettings& settings) {
    NdjsonRowEncoder encoder =
        TRY(NdjsonRowEncoder::create(*side.ndjson, side.name, keys, compared, not_compared, settings.rules));
    // Ends when encode_next yields no row; an error stops the loop through TRY.
    for (;;) {
        std::string& bytes = set.batch.bytes();
        const uint64_t start = bytes.size();
        const std::optional<EncodedRecord> encoded = TRY(encoder.encode_next(bytes));
        if (!encoded) break;
        TRY(push_encoded_row(set, start, *encoded));
    }
    set.notes = encoder.notes_at_lines();
    return {};
}

}  // namespace

Result<SpillRunSet> spill_side_to_runs(const SpillDirGuard& scratch, std::string_view side_name,
                                       const SortmergeSide& side, const std::vector<std::string>& header,
                                       const std::vector<std::string>& keys, const std::vector<std::string>& compared,
                                       const std::vector<std::string>& not_compared, const EngineSettings& settings) {
    // The side folder is made before any row is read, so even an empty side has one.
    SpillRunSet set;
    set.side_folder = TRY(scratch.create_side(side_name));
    set.width = keys.size() + compared.size() + not_compared.size();
    set.key_count = keys.size();
    set.batch_limit = batch_limit(settings);
    // An allocation failure while reading becomes an out-of-memory error, its size worked out by
    // saturating_bytes from the batch's byte count and 2.
    try {
        if (side.ndjson)
            TRY(spill_ndjson_rows(set, side, keys, compared, not_compared, settings));
        else
            TRY(spill_csv_rows(set, side.path, header, keys, compared, not_compared, settings));
    } catch (const std::bad_alloc&) {
        return std::unexpected(make_out_of_memory_error(kLabelBatch, saturating_bytes(set.batch.bytes().size(), 2)));
    }
    return set;
}

Status write_sorted_run(SpillRunSet& set) {
    // No run number is taken and no empty file is made for an empty batch.
    if (set.batch.empty()) return {};
    set.batch.sort(set.key_count);
    // The number is taken before the file is made, so removal by name already covers a file left
    // half-written.
    const uint64_t number = set.side_folder.next_run_number();
    RunWriter writer = TRY(RunWriter::create(set.side_folder, number));
    for (uint64_t i = 0; i < set.batch.size(); ++i) TRY(writer.write_row(set.batch.row(i).bytes));
    TRY(writer.finish());
    // The number is listed only after finish succeeds.
    TRY(try_push(set.runs, number, kLabelRuns));
    set.batch.clear();
    // The estimate restarts with the emptied batch.
    set.batch_bytes = 0;
    return {};
}

Result<std::unique_ptr<RunSource>> open_run_source(SpillRunSet set, uint64_t fan_in) {
    // Nothing spilled: the batch is sorted and served from memory, with no files.
    if (set.runs.empty()) {
        set.batch.sort(set.key_count);
        std::unique_ptr<RunSource> source(new (std::nothrow) MemoryRunSource(std::move(set.batch)));
        // A failed nothrow allocation gives an out-of-memory error sized by the source object.
        if (!source) return std::unexpected(make_out_of_memory_error(kLabelBatch, sizeof(MemoryRunSource)));
        return source;
    }
    // The last batch joins the runs, so every row is on disk before merging; an empty one adds
    // nothing.
    TRY(write_sorted_run(set));
    set.batch = RowBatch();  // its memory goes before the merge starts
    // The run list is reduced by merges of at most fan_in runs before the final merger opens.
    TRY(reduce_runs(set.side_folder, set.runs, set.width, set.key_count, fan_in));
    std::unique_ptr<RunSource> merger = TRY(RunMerger::open(set.side_folder, set.runs, set.width, set.key_count));
    return merger;
}

}  // namespace quorvex
