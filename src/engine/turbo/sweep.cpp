// The sweep: row chunking, the parallel chunk sweep and the gather.
#include "engine/turbo/sweep.h"

#include <algorithm>
#include <cstring>

#include "base/alloc.h"
#include "base/huge_pages.h"
#include "base/parallel.h"
#include "engine/turbo/key_hash.h"
#include "input/csv_field.h"

namespace quorvex {

namespace {

constexpr std::string_view kLabelOffsets = "one offset per row";
constexpr std::string_view kLabelHashes = "one hash per row";
constexpr std::string_view kLabelSweep = "the sweep of the rows";

inline bool any_oversized(const FieldHandle* cells, uint64_t n) {
    for (uint64_t c = 0; c < n; ++c)
        if (cells[c] == kOversizedHandle) return true;
    return false;
}

// The first LF at or after `from` met with even quote parity (parity already
// `odd` at `from`); the offset after it, or `end`.
uint64_t after_even_parity_line_feed(const char* text, uint64_t from, uint64_t end, bool odd) {
    uint64_t p = from;
    for (;;) {
        uint64_t q = find_either_byte(text, p, end, '"', '\n');
        if (q >= end) return end;
        if (text[q] == '"') {
            odd = !odd;
        } else if (!odd) {
            return q + 1;
        }
        p = q + 1;
    }
}

// Room for the next row of a chunk. Lists start at 4 entries and double; once a
// chunk has 1,024 rows the rows up to `end` are estimated from the bytes swept so
// far and reserved at once, so that long chunks are not copied over and over.
// (For the first chunk `end` is the end of the text: its lists become the side's,
// and the other chunks' rows are then appended without moving its own.)
Status grow_chunk_lists(SweptChunk& out, uint64_t begin, uint64_t end, uint64_t position) {
    const uint64_t rows = out.offsets.size();
    uint64_t want = rows < 4 ? 4 : rows * 2;
    const uint64_t seen = position - begin;
    if (rows >= 1024 && seen > 0) {
        __extension__ using u128 = unsigned __int128;
        u128 estimate = static_cast<u128>(rows) * (end - begin) / seen;
        estimate += estimate / 16 + 64;
        if (estimate > want && estimate < (static_cast<u128>(1) << 40)) want = static_cast<uint64_t>(estimate);
    }
    for (;;) {
        auto more_offsets = try_reserve_more(out.offsets, want - rows, kLabelOffsets);
        auto more_hashes = more_offsets ? try_reserve_more(out.hashes, want - rows, kLabelHashes) : more_offsets;
        if (more_offsets && more_hashes) return {};
        if (want > rows * 2 && rows >= 4) {
            want = rows * 2;  // the estimate did not fit: plain doubling
            continue;
        }
        // The message names the room for one more entry, as the list was growing by one.
        return std::unexpected(
            make_out_of_memory_error(more_offsets ? kLabelHashes : kLabelOffsets, saturating_bytes(rows + 1, 8)));
    }
}

uint64_t after_line_feed(const char* text, uint64_t from, uint64_t end) {
    uint64_t q = find_byte(text, from, end, '\n');
    return q >= end ? end : q + 1;
}

// Did every chunk but the last stop exactly at the next bound? The first error in
// chunk order (before any disagreement) is returned.
Result<bool> chunks_agree(const std::vector<Result<SweptChunk>>& results, std::span<const uint64_t> bounds) {
    for (size_t i = 0; i < results.size(); ++i) {
        if (!results[i]) return std::unexpected(results[i].error());
        if (i + 1 < results.size() && results[i]->stop != bounds[i + 1]) return false;
    }
    return true;
}

// Chunk 0's arrays become the side's; the other chunks are appended in order.
Result<SweptRows> gather_chunks(std::vector<SweptChunk> chunks) {
    SweptRows out;
    if (chunks.empty()) return out;
    uint64_t total = 0;
    for (const auto& c : chunks) total += c.offsets.size();
    uint64_t more = total - chunks[0].offsets.size();
    out.offsets = std::move(chunks[0].offsets);
    out.hashes = std::move(chunks[0].hashes);
    TRY(try_reserve_more(out.offsets, more, kLabelOffsets));
    TRY(try_reserve_more(out.hashes, more, kLabelHashes));
    if (chunks.size() > 1) {
        std::vector<RowWords> offsets, hashes;
        offsets.reserve(chunks.size() - 1);
        hashes.reserve(chunks.size() - 1);
        for (size_t i = 1; i < chunks.size(); ++i) {
            offsets.push_back(std::move(chunks[i].offsets));
            hashes.push_back(std::move(chunks[i].hashes));
        }
        TRY(concat_chunk_arrays(out.offsets, std::move(offsets)));
        TRY(concat_chunk_arrays(out.hashes, std::move(hashes)));
    }
    return out;
}

Result<SweptRows> finish_text_sweep(const TextSide& side, std::vector<Result<SweptChunk>> results, uint64_t attempts) {
    std::vector<SweptChunk> chunks;
    chunks.reserve(results.size());
    for (auto& r : results) chunks.push_back(TRY(std::move(r)));
    InputReadNotes notes;
    bool unknown_names = false;
    for (const auto& c : chunks) {
        notes.add_later(c.notes);
        unknown_names = unknown_names || c.unknown_names;
    }
    // The joiners learn their global row ranges before the arrays move away.
    std::vector<ChunkTally> tallies;
    uint64_t first_row = 0;
    for (auto& c : chunks) {
        uint64_t end_row = first_row + c.offsets.size();
        if (c.joiner) {
            c.joiner->finish(first_row, end_row);
            tallies.push_back(ChunkTally{std::move(c.joiner), first_row, end_row});
        }
        first_row = end_row;
    }
    SweptRows gathered = TRY(gather_chunks(std::move(chunks)));
    gathered.tallies = std::move(tallies);
    gathered.attempts = attempts;
    gathered.unknown_names = unknown_names;
    if (!notes.empty()) gathered.notes = notes_at_lines(notes, side.slab.data());
    return gathered;
}

Result<SweptRows> sweep_text_side(const TextSide& side, uint64_t k, const EngineSettings& settings, uint64_t threads,
                                  const JoinSink* sink, const JsonKeyTable* header_names) {
    if (side.slab.mode() != EscapeMode::Json) header_names = nullptr;
    const char* text = side.slab.data();
    const uint64_t len = side.slab.size();
    const uint64_t start = side.data_offset;
    if (start >= len) return SweptRows{};

    // First attempt: bounds after plain line feeds.
    auto bounds = TRY(split_text_into_row_chunks(text, start, len, threads, false));
    auto results = TRY(sweep_chunks_parallel(side, bounds, k, settings, sink, header_names));
    if (TRY(chunks_agree(results, bounds))) return finish_text_sweep(side, std::move(results), 1);
    results.clear();
    if (sink) sink->discard_attempt();

    uint64_t attempts = 1;
    if (side.slab.mode() == EscapeMode::Csv) {
        // A quoted line break straddled a bound: place the bounds by quote parity.
        ++attempts;
        bounds = TRY(split_text_into_row_chunks(text, start, len, threads, true));
        results = TRY(sweep_chunks_parallel(side, bounds, k, settings, sink, header_names));
        if (TRY(chunks_agree(results, bounds))) return finish_text_sweep(side, std::move(results), attempts);
        results.clear();
        if (sink) sink->discard_attempt();
    }

    // Still no agreement (stray quotes inside unquoted fields, or an NDJSON value
    // spread over lines): one chunk, which needs no agreement.
    ++attempts;
    std::vector<uint64_t> whole{start, len};
    return finish_text_sweep(side, TRY(sweep_chunks_parallel(side, whole, k, settings, sink, header_names)), attempts);
}

Status sweep_laid_out_rows_into(const LaidOutSide& side, uint64_t lo, uint64_t hi, uint64_t k,
                                const EngineSettings& settings, ChunkJoiner* joiner, uint64_t* offsets,
                                uint64_t* hashes);

// The rows' count is known: every part writes its rows' offsets and hashes
// straight into the side's arrays.
Result<SweptRows> sweep_laid_out_side(const LaidOutSide& side, uint64_t k, const EngineSettings& settings,
                                      uint64_t threads, const JoinSink* sink) {
    const uint64_t parts = laid_out_part_count(side.rows, threads);
    SweptRows out;
    TRY(try_resize_unwritten_huge(out.offsets, side.rows, kLabelOffsets));
    TRY(try_resize_unwritten_huge(out.hashes, side.rows, kLabelHashes));
    std::vector<std::unique_ptr<ChunkJoiner>> joiners(static_cast<size_t>(parts));
    if (sink) {
        for (auto& joiner : joiners) joiner = TRY(sink->start_chunk());
    }
    auto part = [&](uint64_t p) -> Status {
        const uint64_t lo = split_point(p, side.rows, parts), hi = split_point(p + 1, side.rows, parts);
        return sweep_laid_out_rows_into(side, lo, hi, k, settings, joiners[p].get(), out.offsets.data() + lo,
                                        out.hashes.data() + lo);
    };
    if (parts == 1) {
        TRY(part(0));
    } else {
        auto done = TRY(run_shares<bool>(parts, kComparisonWorkerFailed, kLabelSweep, [&](size_t p) -> Result<bool> {
            TRY(part(p));
            return true;
        }));
        (void)done;
    }
    for (uint64_t p = 0; p < parts; ++p) {
        if (!joiners[p]) continue;
        const uint64_t lo = split_point(p, side.rows, parts), hi = split_point(p + 1, side.rows, parts);
        joiners[p]->finish(lo, hi);
        out.tallies.push_back(ChunkTally{std::move(joiners[p]), lo, hi});
    }
    out.attempts = 1;
    return out;
}

}  // namespace

RunError make_oversized_field_error(EscapeMode mode) {
    const std::string what =
        "a field larger than " + std::to_string(kMaxFieldLength) + " bytes is more than this engine packs";
    if (mode == EscapeMode::Csv) return RunError(what + "; use --engine native");
    const char* format = mode == EscapeMode::Json ? "NDJSON" : "Parquet";
    return RunError(what + "; the engines that take larger fields (native, sortmerge) take them from CSV only, not " +
                    format);
}

Result<SweptRows> sweep_side(const LoadedSide& side, uint64_t k, const EngineSettings& settings, uint64_t threads,
                             PhaseTimer& timer, const JoinSink* sink, const JsonKeyTable* header_names) {
    SweptRows out = TRY(std::visit(
        [&](const auto& s) -> Result<SweptRows> {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, TextSide>) {
                return sweep_text_side(s, k, settings, threads, sink, header_names);
            } else {
                return sweep_laid_out_side(s, k, settings, threads, sink);
            }
        },
        side));
    timer.record_phase_lap("sweep (parallel)");
    return out;
}

std::vector<uint64_t> split_range_evenly(uint64_t start, uint64_t end, uint64_t parts) {
    std::vector<uint64_t> out;
    if (parts < 2 || end <= start) return out;
    out.reserve(static_cast<size_t>(parts - 1));
    for (uint64_t i = 1; i < parts; ++i) out.push_back(start + split_point(i, end - start, parts));
    return out;
}

uint64_t count_quotes_in_chunk(const char* text, uint64_t end, std::span<const uint64_t> entries, size_t i) {
    check_invariant(i + 1 < entries.size(), "a quote count past the last chunk");
    uint64_t from = std::min(entries[i], end), to = std::min(entries[i + 1], end);
    if (to <= from) return 0;
    return count_byte(text, from, to, '"');
}

Result<std::vector<uint64_t>> split_text_into_row_chunks(const char* text, uint64_t start, uint64_t end,
                                                         uint64_t threads, bool quote_aware) {
    if (threads < 2 || end <= start || end - start < kMinSplitBytes) return std::vector<uint64_t>{start, end};
    std::vector<uint64_t> candidates = split_range_evenly(start, end, threads);
    std::vector<uint64_t> moved(candidates.size(), end);
    if (!quote_aware) {
        for (size_t j = 0; j < candidates.size(); ++j) moved[j] = after_line_feed(text, candidates[j], end);
    } else {
        // The quotes of each stretch between consecutive entries, counted in parallel;
        // their running sum gives each candidate's parity.
        std::vector<uint64_t> entries;
        entries.reserve(candidates.size() + 1);
        entries.push_back(start);
        entries.insert(entries.end(), candidates.begin(), candidates.end());
        const size_t ranges = entries.size() - 1;
        auto counts =
            TRY(run_shares<uint64_t>(ranges, kComparisonWorkerFailed, kLabelSweep, [&](size_t r) -> Result<uint64_t> {
                return count_quotes_in_chunk(text, end, entries, r);
            }));
        std::vector<bool> odd(candidates.size());
        uint64_t running = 0;
        for (size_t j = 0; j < candidates.size(); ++j) {
            running += (counts)[j];
            odd[j] = (running & 1) != 0;
        }
        auto scanned = TRY(run_shares<uint64_t>(
            candidates.size(), kComparisonWorkerFailed, kLabelSweep, [&](size_t j) -> Result<uint64_t> {
                return after_even_parity_line_feed(text, candidates[j], end, odd[j]);
            }));
        moved = std::move(scanned);
    }
    std::vector<uint64_t> bounds{start};
    for (uint64_t b : moved) {
        if (b >= end || b <= bounds.back()) continue;
        bounds.push_back(b);
    }
    bounds.push_back(end);
    return bounds;
}

Result<SweptChunk> sweep_text_chunk(const TextSide& side, std::span<const uint64_t> bounds, size_t i, uint64_t k,
                                    const EngineSettings& settings, const JoinSink* sink,
                                    const JsonKeyTable* header_names) {
    check_invariant(i + 1 < bounds.size(), "a chunk past the last bound");
    const char* text = side.slab.data();
    const uint64_t len = side.slab.size();
    const uint64_t begin = bounds[i], end = bounds[i + 1];
    check_invariant(begin <= end && end <= len, "a chunk outside its text");
    check_invariant(k <= side.width, "more key columns than wanted columns");
    const EscapeMode mode = side.slab.mode();
    const bool raw = settings.rules.raw_keys();
    const NarrowHashMask mask = narrow_hash_mask();
    const WordMixKey& mix = process_word_mix_key();

    const uint64_t key_slots = std::max<uint64_t>(k, 1);
    std::vector<FieldHandle> keys(key_slots, kNullHandle);
    std::vector<FieldHandle> full;

    SweptChunk out;
    if (sink) {
        auto joiner = TRY(sink->start_chunk());
        out.joiner = std::move(joiner);
    }
    ChunkJoiner* joiner = out.joiner.get();
    // The member names are checked until the first one the header lacks: the
    // side is then swept again anyway.
    const JsonKeyTable* key_table = header_names != nullptr ? std::get_if<JsonKeyTable>(&side.key_only) : nullptr;
    bool unknown_names = false;

    uint64_t p = begin;
    uint64_t previous_position = 0, previous_hash = 0;
    while (p < end) {
        // (skip_blank_lines never returns past its limit; p is below it here.)
        p = skip_blank_lines(mode, text, len, p, end);
        if (p >= end) break;
        uint64_t fields = 0;
        const uint64_t q =
            key_table != nullptr && !unknown_names
                ? parse_json_row_noting_unknown_names(*key_table, *header_names, text, len, p, keys.data(), key_slots,
                                                      unknown_names)
                : parse_row_fields_counting(side.key_only, text, len, p, len, keys.data(), key_slots, fields);
        if (any_oversized(keys.data(), k)) return std::unexpected(make_oversized_field_error(mode));
        if (q - p > kMaxFieldLength && side.width > 0) {
            // Only a row this long can hold a field too large for a handle.
            if (full.empty()) full.resize(static_cast<size_t>(side.width));
            std::fill(full.begin(), full.end(), kNullHandle);
            parse_row_fields(side.full, text, len, p, len, full.data(), full.size());
            if (any_oversized(full.data(), full.size())) return std::unexpected(make_oversized_field_error(mode));
        }
        note_text_row(side.fit, text, p, q, fields, p, out.notes);
        const uint64_t h = hash_row_key_with(mix, side.slab, keys.data(), k, raw, settings.rules, mask);
        if (out.offsets.size() == out.offsets.capacity() || out.hashes.size() == out.hashes.capacity()) {
            TRY(grow_chunk_lists(out, begin, i == 0 ? len : end, p));
        }
        out.offsets.push_back(p);
        out.hashes.push_back(h);
        if (joiner && out.offsets.size() >= 2) {
            joiner->prefetch(h);
            joiner->join_row(out.offsets.size() - 2, previous_position, p, previous_hash);
        }
        previous_position = p;
        previous_hash = h;
        if (q <= p) break;  // no progress: cannot happen below the limit
        p = q;
    }
    out.stop = p;
    out.unknown_names = unknown_names;
    if (joiner && !out.offsets.empty())
        joiner->join_row(out.offsets.size() - 1, previous_position, out.stop, previous_hash);
    return out;
}

Result<std::vector<Result<SweptChunk>>> sweep_chunks_parallel(const TextSide& side, std::span<const uint64_t> bounds,
                                                              uint64_t k, const EngineSettings& settings,
                                                              const JoinSink* sink, const JsonKeyTable* header_names) {
    check_invariant(bounds.size() >= 2, "a sweep without chunks");
    const size_t chunks = bounds.size() - 1;
    return run_shares<Result<SweptChunk>>(
        chunks, kComparisonWorkerFailed, kLabelSweep, [&](size_t i) -> Result<Result<SweptChunk>> {
            return Result<Result<SweptChunk>>(std::in_place,
                                              sweep_text_chunk(side, bounds, i, k, settings, sink, header_names));
        });
}

uint64_t laid_out_part_count(uint64_t rows, uint64_t threads) {
    if (threads == 0) return 1;
    uint64_t by_rows = std::max<uint64_t>(1, (rows + kLaidOutRowsPerPart - 1) / kLaidOutRowsPerPart);
    return std::min(threads, by_rows);
}

namespace {

// Rows [lo, hi) of a laid-out side into offsets[0 .. hi − lo) and hashes[...], each
// row joined as it is hashed when there is a joiner.
Status sweep_laid_out_rows_into(const LaidOutSide& side, uint64_t lo, uint64_t hi, uint64_t k,
                                const EngineSettings& settings, ChunkJoiner* joiner, uint64_t* offsets,
                                uint64_t* hashes) {
    check_invariant(k <= side.width, "more key columns than wanted columns");
    if (lo >= hi) return {};
    const bool raw = settings.rules.raw_keys();
    const NarrowHashMask mask = narrow_hash_mask();
    const WordMixKey& mix = process_word_mix_key();
    std::vector<FieldHandle> cells(static_cast<size_t>(std::max<uint64_t>(side.width, 1)), kNullHandle);
    const char* text = side.slab.data();
    const std::span<const RowCheckpoint> checkpoints(side.checkpoints);
    // Row lo is found from the checkpoint before it; each piece starts at a checkpoint.
    auto after = std::upper_bound(checkpoints.begin(), checkpoints.end(), lo,
                                  [](uint64_t r, const RowCheckpoint& c) { return r < c.row; });
    check_invariant(after != checkpoints.begin(), "a laid-out row before the first checkpoint");
    size_t next_checkpoint = static_cast<size_t>(after - checkpoints.begin());
    uint64_t position = laid_out_row_start(text, checkpoints, side.width, lo);
    for (uint64_t r = lo; r < hi; ++r) {
        if (next_checkpoint < checkpoints.size() && checkpoints[next_checkpoint].row == r)
            position = checkpoints[next_checkpoint++].offset;
        check_invariant(position < side.slab.size() || side.width == 0, "a laid-out row outside its text");
        // The key's cells are read; the others only stepped over. Every wanted
        // field, not only the key: a field too large to pack must not compare as
        // empty later.
        bool oversized = false;
        const uint64_t end =
            skip_laid_out_cells(text, read_laid_out_row(text, position, k, cells.data()), side.width - k, oversized);
        if (oversized || any_oversized(cells.data(), k))
            return std::unexpected(make_oversized_field_error(EscapeMode::None));
        const uint64_t h = hash_row_key_with(mix, side.slab, cells.data(), k, raw, settings.rules, mask);
        offsets[r - lo] = position;
        hashes[r - lo] = h;
        if (joiner) {
            joiner->prefetch(h);
            joiner->join_row(r - lo, position, end, h);
        }
        position = end;
    }
    return {};
}

}  // namespace

Status concat_chunk_arrays(RowWords& dest, std::vector<RowWords> chunks) {
    uint64_t total = 0;
    for (const auto& c : chunks) total += c.size();
    if (dest.capacity() - dest.size() < total) return fail("no room to join the sweep's chunks");
    if (total == 0) return {};
    const uint64_t base = dest.size();
    if (chunks.size() == 1) {
        dest.insert(dest.end(), chunks[0].begin(), chunks[0].end());
        return {};
    }
    std::vector<uint64_t> at;
    at.reserve(chunks.size());
    uint64_t next = base;
    for (const auto& c : chunks) {
        at.push_back(next);
        next += c.size();
    }
    dest.resize(static_cast<size_t>(base + total));
    uint64_t* out = dest.data();
    TakeOnceSlots<RowWords> slots(std::move(chunks));
    // Each share takes chunk i's array, copies it into its region and releases it.
    TRY(run_shares<bool>(slots.size(), kComparisonWorkerFailed, kLabelSweep, [&](size_t i) -> Result<bool> {
        std::optional<RowWords> array = slots.take(i);
        if (!array) return fail("a chunk taken twice");
        if (!array->empty()) std::memcpy(out + at[i], array->data(), array->size() * sizeof(uint64_t));
        array.reset();
        return true;
    }));
    return {};
}

}  // namespace quorvex
