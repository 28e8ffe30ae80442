/*
 * Selects the list entries whose keys are the keep smallest and returns them in list order. Each
 * chunk worker turns its entries into KeyedEntry values through read_keyed_entry, reusing one
 * cells buffer, and trims its held set with cut_to_smallest whenever the set reaches room. The
 * survivors of all chunks are then joined, trimmed once more and sorted back by position.
 * KeyedBefore breaks key ties by position, which makes the order total, so the set kept does not
 * depend on the chunk plan or on how nth_element arranges ties.
 */
#include "engine/turbo/smallest_key_entries.h"

#include <algorithm>
#include <new>
#include <optional>

#include "base/alloc.h"
#include "base/mapping_faults.h"
#include "base/parallel.h"
#include "diff/key_order.h"
#include "engine/turbo/index_duplicates.h"
#include "engine/turbo/key_index.h"
#include "engine/turbo/row_workers.h"

namespace quorvex {

namespace {

constexpr std::string_view kLabelSmallestKeys = "the smallest keys of a cut section";
constexpr std::string_view kSelectionWorkerFailure = "a cut section worker";

// One entry of the list with its key as the key order reads it.
struct KeyedEntry {
    TextRow texts;
    std::optional<TextRow> bytes;  // only for a key whose texts may have been repaired
    uint64_t position = 0;         // in the list
};

struct KeyedBefore {
    // k is the number of key columns (settings.key.size()) and is passed to compare_shown_keys.
    uint64_t k = 0;
    bool operator()(const KeyedEntry& a, const KeyedEntry& b) const {
        const int r = compare_shown_keys(ShownKey{a.texts, a.bytes ? &*a.bytes : nullptr},
                                         ShownKey{b.texts, b.bytes ? &*b.bytes : nullptr}, k);
        // Equal keys fall back to list position, so no two entries compare equal. Entries at
        // positions 5 and 9 with the same key order 5 before 9.
        return r != 0 ? r < 0 : a.position < b.position;
    }
};

// Keeps the `keep` smallest of `held` (in no particular order).
void cut_to_smallest(std::vector<KeyedEntry>& held, uint64_t keep, const KeyedBefore& before) {
    if (held.size() <= keep) return;
    const auto nth = held.begin() + static_cast<std::ptrdiff_t>(keep);
    // nth_element places the keep smallest entries under before in [0, keep), and erasing from nth
    // leaves exactly keep. With 8 held and keep 4, the 4 smallest of the 8 remain.
    std::nth_element(held.begin(), nth, held.end(), before);
    held.erase(nth, held.end());
}

Result<KeyedEntry> read_keyed_entry(const LoadedSide& side, std::span<const uint64_t> offsets, uint32_t row,
                                    uint64_t position, const EngineSettings& settings,
                                    std::vector<FieldHandle>& cells) {
    const uint64_t k = settings.key.size();
    check_invariant(row < offsets.size(), "a listed row past its side's rows");
    load_key_cells(side, offsets, row, k, cells);
    KeyedEntry entry;
    entry.texts =
        TRY(key_cells_report_texts(side_slab(side), std::span<const FieldHandle>(cells.data(), k), settings.rules));
    // The raw key bytes are read only when the texts may have been repaired. Otherwise bytes stays
    // empty and the comparison is given a null pointer.
    if (key_texts_may_be_repaired(entry.texts, k))
        entry.bytes = TRY(read_key_bytes(side, offsets, row, k, settings.rules));
    entry.position = position;
    return entry;
}

}  // namespace

Result<std::vector<RowPair>> keep_smallest_key_entries(std::vector<RowPair> entries, uint64_t keep,
                                                       const LoadedSide& side, std::span<const uint64_t> offsets,
                                                       const EngineSettings& settings) {
    // No cut is needed, so the by-value list is returned whole.
    if (entries.size() <= keep) return entries;
    const KeyedBefore before{settings.key.size()};
    // A chunk holds at most twice the rows kept before it cuts to them.
    const uint64_t room = keep > UINT64_MAX / 2 ? UINT64_MAX : std::max<uint64_t>(2 * keep, 1);
    const std::vector<RowChunk> chunks =
        plan_row_chunks(entries.size(), row_builder_workers(entries.size(), settings.threads));
    auto survivors = TRY(run_shares<std::vector<KeyedEntry>>(
        chunks.size(), kSelectionWorkerFailure, kLabelSmallestKeys,
        [&](size_t c) -> Result<std::vector<KeyedEntry>> {
            check_invariant(c < chunks.size(), "a cut section chunk past the chunk list");
            const RowChunk chunk = chunks[c];
            std::vector<KeyedEntry> held;
            // Reserving min(room, length) covers the most held can reach before a cut, so it does
            // not reallocate while filling.
            TRY(try_reserve_more(held, std::min(room, chunk.length), kLabelSmallestKeys));
            // Each worker has one cells buffer, reused for every entry, with at least one slot
            // even for a zero-width side.
            std::vector<FieldHandle> cells(std::max<uint64_t>(side_width(side), 1), kNullHandle);
            for (uint64_t i = chunk.start; i < chunk.start + chunk.length; ++i) {
                // Keys read past a fault would be made of zeros.
                if (mapping_fault_noted_at(i - chunk.start)) TRY(stop_if_an_input_changed());
                // The key is read from the pair's a row. i is the global list index, used both as
                // the tie-break and to pick the RowPair back out.
                held.push_back(TRY(read_keyed_entry(side, offsets, entries[i].a, i, settings, cells)));
                if (held.size() >= room) cut_to_smallest(held, keep, before);
            }
            // A final cut is needed because the loop can end holding between keep and room
            // entries.
            cut_to_smallest(held, keep, before);
            return held;
        },
        WorkerFailure::Internal));
    std::vector<KeyedEntry> kept;
    uint64_t total = 0;
    // Each chunk returns at most keep survivors, so total is at most the chunk count times keep.
    for (const auto& chunk : survivors) total += chunk.size();
    TRY(try_reserve_more(kept, total, kLabelSmallestKeys));
    for (auto& chunk : survivors) {
        std::move(chunk.begin(), chunk.end(), std::back_inserter(kept));
        std::vector<KeyedEntry>().swap(chunk);
    }
    // Cutting the union gives the overall keep smallest, because each of them is also among the
    // keep smallest of its own chunk and so survived that chunk's cuts.
    cut_to_smallest(kept, keep, before);
    std::sort(kept.begin(), kept.end(),
              [](const KeyedEntry& a, const KeyedEntry& b) { return a.position < b.position; });
    std::vector<RowPair> out;
    TRY(try_reserve_more(out, kept.size(), kLabelSmallestKeys));
    // entries is unchanged, since only keys were read, so each kept RowPair is copied from its
    // list position.
    for (const KeyedEntry& entry : kept) out.push_back(entries[entry.position]);
    return out;
}

}  // namespace quorvex
