// The key index: build, serial insert and key cells.
#include "engine/turbo/key_index.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "base/alloc.h"
#include "base/parallel.h"
#include "engine/turbo/key_hash.h"
#include "engine/turbo/parallel_insert.h"
#include "input/csv_field.h"

namespace quorvex {

namespace {

constexpr std::string_view kLabelRepeatedRow = "a repeated key's row";
// Each slot value must fit its id or first row + 1 in b id bits, and key_index_id_bits caps b at
// 32. So n can be at most 2^32 − 2: at that n, b = 32 and no tag bits remain.
constexpr uint64_t kMaxIndexedRows = (1ull << 32) - 2;  // n + 2 <= 2^32
// While row i is inserted, the home slot of row i + 32 is prefetched.
constexpr uint64_t kPrefetchDistance = 32;
// Each renaming share covers at least this many slots. A minimum table of 4096 slots gets a single
// share.
constexpr uint64_t kSlotsPerRenameShare = 1 << 20;

}  // namespace

namespace {

// Serial insert: place a new key in the first empty slot from its home slot.
void place_key(SlotTable& slots, uint64_t mask, uint64_t hash, uint32_t value) {
    // No equality check is made, because the keys placed here are already distinct. The loop stops
    // at the first zero slot.
    uint64_t s = home_slot(hash, mask);
    while (slots[s] != 0) s = next_probe_slot(s, mask);
    slots[s] = value;
}

// Doubles the table and re-places every key by the hash of its first row, as key id + 1 with its
// tag. The tag stays valid because id_bits depends only on the row count, not on the table size.
// Both masks become size − 1, so probing after a grow is plain linear probing.
Status grow_slot_table(KeyIndex& index) {
    const uint64_t size = index.slots.size() * 2;
    auto table = TRY(alloc_slot_table(size));
    const uint64_t mask = size - 1;
    for (uint32_t id = 0; id < index.first_rows.size(); ++id) {
        uint64_t h = index.hashes[index.first_rows[id]];
        place_key(table, mask, h, (id + 1) | slot_tag_bits(h, index.id_bits));
    }
    index.slots = std::move(table);
    index.home_mask = mask;
    index.probe_mask = mask;
    return {};
}

}  // namespace

// ---------------------------------------------------------------------------
// Sizing.

uint64_t key_index_slot_count(uint64_t rows) {
    __extension__ using u128 = unsigned __int128;
    // 128-bit arithmetic keeps 3n + 16 from overflowing for any 64-bit row count. For example, n =
    // 10000 gives need = 30016: slots grows 4096 → 8192 → 16384 and stops, because 2 × 16384 =
    // 32768 ≥ 30016.
    const u128 need = static_cast<u128>(rows) * 3 + 16;
    uint64_t slots = kMinSlotCount;
    while (static_cast<u128>(slots) * 2 < need) slots *= 2;
    return slots;
}

// For example, n = 1000 needs 2^b ≥ 1002, so b = 10, which leaves 22 tag bits in each slot.
uint32_t key_index_id_bits(uint64_t rows) {
    for (uint32_t b = 1; b < 32; ++b)
        if ((1ull << b) >= rows + 2) return b;
    return 32;
}

Result<SlotTable> alloc_slot_table(uint64_t slots, uint64_t threads) {
    SlotTable table;
    // The table must be zero-filled, because 0 marks an empty slot. An allocation failure is
    // passed up through TRY.
    TRY(try_resize_zeroed(table, slots, kLabelKeyIndex, threads));
    return table;
}

bool should_insert_in_parallel(uint64_t rows, uint64_t threads, bool forced) {
    // Two or more threads are needed even when the settings force the parallel insert.
    return threads >= 2 && (rows >= kParallelInsertMinRows || forced);
}

Result<KeyIndex> prepare_key_index(RowWords offsets, RowWords hashes, const EngineSettings& settings,
                                   bool has_join_sink, uint64_t threads) {
    check_invariant(offsets.size() == hashes.size(), "row offsets and hashes of different lengths");
    const uint64_t n = offsets.size();
    // This check comes before sizing, so no table is allocated for a row count the 32-bit slots
    // cannot name.
    if (n > kMaxIndexedRows) return fail("too many rows for the 32-bit key index");
    const uint64_t size = key_index_slot_count(n);
    auto slots = TRY(alloc_slot_table(size, threads));
    KeyIndex index;
    index.offsets = std::move(offsets);
    index.hashes = std::move(hashes);
    index.slots = std::move(slots);
    index.home_mask = size - 1;
    index.probe_mask = size - 1;
    index.id_bits = key_index_id_bits(n);
    // With b = 32 the id mask covers the whole slot. Otherwise it is the low b bits; for example,
    // b = 10 gives 0x3FF.
    index.id_mask = index.id_bits >= 32 ? 0xFFFFFFFFu : static_cast<uint32_t>((1ull << index.id_bits) - 1);
    index.has_join_sink = has_join_sink;
    index.keep_rows = settings.keep_rows;
    return index;
}

// ---------------------------------------------------------------------------
// Build and serial insert.

Result<KeyIndex> build_key_index(const LoadedSide& side, uint64_t k, const EngineSettings& settings, uint64_t threads,
                                 std::string_view label, const KeyIndexHooks& hooks) {
    PhaseTimer timer{std::string(label)};
    // The sweep yields each row's offset and key hash. These become the index's offsets and hashes
    // before any row is inserted.
    auto swept = TRY(sweep_side(side, k, settings, threads, timer, hooks.join_sink, hooks.header_names));
    auto prepared = TRY(prepare_key_index(std::move(swept.offsets), std::move(swept.hashes), settings,
                                          hooks.join_sink != nullptr, threads));
    KeyIndex index = std::move(prepared);
    index.tallies = std::move(swept.tallies);
    index.notes = swept.notes;
    index.unknown_names = swept.unknown_names;
    const uint64_t n = index.row_count();

    KeyIdList first_rows, counts;
    bool count_sent = false;
    // first_rows is left unwritten, but counts must be zeroed. The row count is sent before the
    // insert, so the other side learns it early. count_sent stops a second send if the parallel
    // insert declines and the serial path runs.
    if (should_insert_in_parallel(n, threads, settings.parallel_insert_forced)) {
        // first_rows is written whole by the insert; counts (the rows beyond a key's
        // first) starts at 0 everywhere, as a large block comes.
        TRY(try_resize_unwritten(first_rows, n, kLabelRowsPerKey));
        TRY(try_resize_zeroed(counts, n, kLabelCountsPerKey, threads));
        if (hooks.send_row_count) hooks.send_row_count(n);
        count_sent = true;
        auto outcome = TRY(insert_keys_parallel(index, side, k, settings, threads, first_rows, counts));
        if (outcome == ParallelInsertOutcome::Done) {
            timer.record_phase_lap("index insert (parallel)");
            return index;
        }
        // A declined parallel insert leaves the index to the serial loop below. These lists are
        // emptied so the serial push_backs start from no keys.
        first_rows.clear();
        counts.clear();
    }

    // Reserving n entries means the push_backs in insert_index_row never reallocate.
    // insert_index_row checks this capacity before it does anything.
    TRY(try_reserve_more(first_rows, n, kLabelRowsPerKey));
    TRY(try_reserve_more(counts, n, kLabelCountsPerKey));
    index.first_rows = std::move(first_rows);
    index.counts = std::move(counts);
    if (hooks.send_row_count && !count_sent) hooks.send_row_count(n);
    // At least one cell, so the scratch buffers are not empty even when k = 0.
    const uint64_t cells = std::max<uint64_t>(k, 1);
    std::vector<FieldHandle> scratch_first(cells, kNullHandle), scratch_row(cells, kNullHandle);
    for (uint64_t i = 0; i < n; ++i) {
        if (i + kPrefetchDistance < n) prefetch_home_slot(index, index.hashes[i + kPrefetchDistance]);
        TRY(insert_index_row(index, side, k, settings, i, scratch_first, scratch_row));
    }
    // The serial loop leaves key ids in the slots. Renaming them to first rows lets lookups go
    // from a slot straight to a row.
    TRY(name_slots_by_first_row(index, threads));
    timer.record_phase_lap("index insert (serial)");
    return index;
}

Status name_slots_by_first_row(KeyIndex& index, uint64_t threads) {
    const uint64_t size = index.slots.size();
    // The number of shares is the thread count, capped at one share per 2^20 slots. For example,
    // 2^22 slots on 8 threads gives min(8, 4) = 4 shares of 2^20 slots each.
    const uint64_t parts =
        std::min<uint64_t>(std::max<uint64_t>(threads, 1), std::max<uint64_t>(1, size / kSlotsPerRenameShare));
    uint32_t* slots = index.slots.data();
    const uint32_t id_mask = index.id_mask;
    const uint32_t* first_rows = index.first_rows.data();
    const uint64_t keys = index.first_rows.size();
    TRY(run_shares<bool>(parts, kComparisonWorkerFailed, kLabelKeyIndex, [&](size_t p) -> Result<bool> {
        // Each share rewrites its own disjoint range of slots, so the shares need no locking.
        for (uint64_t s = split_point(p, size, parts), end = split_point(p + 1, size, parts); s < end; ++s) {
            const uint32_t v = slots[s];
            if (v == 0) continue;
            const uint32_t id = (v & id_mask) - 1;
            check_invariant(id < keys, "a key index slot naming no key");
            // The tag bits are kept, and the low bits change from id + 1 to first row + 1. The new
            // value fits because a first row is below n.
            slots[s] = (v & ~id_mask) | (first_rows[id] + 1);
        }
        return true;
    }));
    return {};
}

// The probe starts at the home slot. A slot whose tag matches and whose key's first row has the
// same full hash leads to a cell comparison. The new row's cells are loaded once, on the first
// such candidate. The first row's cells are reloaded for each candidate.
Status insert_index_row(KeyIndex& index, const LoadedSide& side, uint64_t k, const EngineSettings& settings,
                        uint64_t row, std::span<FieldHandle> scratch_first, std::span<FieldHandle> scratch_row) {
    check_invariant(row < index.hashes.size(), "a row past the key index");
    check_invariant(
        index.first_rows.capacity() >= index.hashes.size() && index.counts.capacity() >= index.hashes.size(),
        "a key index without room for its keys");
    // Counted before the probe, so repeated rows are included as well as new keys.
    ++index.inserted_rows;
    const uint64_t h = index.hashes[row];
    const uint32_t tag = slot_tag_bits(h, index.id_bits);
    const uint32_t id_mask = index.id_mask;
    const InputSlab& slab = side_slab(side);
    bool row_loaded = false;
    uint64_t s = home_slot(h, index.home_mask);
    for (;;) {
        const uint32_t v = index.slots[s];
        if (v == 0) break;
        // With b = 32 both the tag and ~id_mask are 0, so every nonzero slot passes this test and
        // the hash decides.
        if ((v & ~id_mask) == tag) {
            const uint32_t id = (v & id_mask) - 1;
            const uint32_t first = index.first_rows[id];
            // Full 64-bit hashes are compared before any cells are loaded.
            if (index.hashes[first] == h) {
                if (!row_loaded) {
                    load_key_cells(side, index.offsets, row, k, scratch_row);
                    row_loaded = true;
                }
                load_key_cells(side, index.offsets, first, k, scratch_first);
                if (key_cells_equal(slab, scratch_first.data(), slab, scratch_row.data(), k, settings.rules)) {
                    // A repeat of key `id`.
                    if (count_repeated_row(index.counts[id], index.duplicate_keys, index.duplicate_rows) &&
                        index.keep_rows) {
                        // A text that cannot be built is left out; the insert goes on.
                        auto texts = key_cells_report_texts(slab, scratch_first.first(k), settings.rules);
                        // When the texts cannot be built, or the map insert runs out of memory,
                        // the report texts are left out and the repeat is still counted.
                        if (texts) {
                            try {
                                index.duplicate_key_texts.insert_or_assign(id, std::move(*texts));
                            } catch (const std::bad_alloc&) {
                            }
                        }
                    }
                    if (index.has_join_sink) {
                        // Rows arrive in increasing order, so repeated_rows stays ascending.
                        TRY(try_push(index.repeated_rows, static_cast<uint32_t>(row), kLabelRepeatedRow));
                    }
                    // A repeat leaves the slots unchanged; only the counts grow.
                    return {};
                }
            }
        }
        s = next_probe_slot(s, index.probe_mask);
    }
    // A new key.
    const uint32_t id = static_cast<uint32_t>(index.first_rows.size());
    // The slot stores id + 1, so key 0 is not mistaken for an empty slot.
    index.slots[s] = (id + 1) | tag;
    index.first_rows.push_back(static_cast<uint32_t>(row));
    index.counts.push_back(1);
    // The table grows once keys fill more than two thirds of the slots.
    if (3 * index.first_rows.size() > 2 * index.slots.size()) return grow_slot_table(index);
    return {};
}

// ---------------------------------------------------------------------------
// Key cells.

void load_key_cells(const LoadedSide& side, std::span<const uint64_t> offsets, uint64_t row, uint64_t k,
                    std::span<FieldHandle> out) {
    check_invariant(out.size() >= k, "a key buffer shorter than the key");
    check_invariant(row < offsets.size(), "a row past the row offsets");
    // With k = 0, out is left as it was.
    if (k == 0) return;
    if (const auto* laid = std::get_if<LaidOutSide>(&side)) {
        // The key's cells are the row's first k.
        read_side_cells(*laid, offsets[row], k, out.data());
        return;
    }
    const auto& text = std::get<TextSide>(side);
    check_invariant(k <= text.key_width, "more key cells than the key layout holds");
    // Cells are set to null first, so any cell the parse does not fill reads as null.
    std::fill(out.begin(), out.end(), kNullHandle);
    // The parse runs from the row's first byte up to the next row's first byte, or to the end of
    // the slab, using the key-only layout.
    parse_row_cells(text.key_only, text.slab.data(), text.slab.size(), offsets[row],
                    text_row_end(offsets, row, text.slab.size()), out.data(), out.size());
}

void load_row_cells(const LoadedSide& side, std::span<const uint64_t> offsets, uint64_t row,
                    std::span<FieldHandle> out) {
    check_invariant(out.size() == side_width(side), "a row buffer not as wide as the side");
    check_invariant(row < offsets.size(), "a row past the row offsets");
    // A side of width 0 has nothing to read.
    if (out.empty()) return;
    if (const auto* laid = std::get_if<LaidOutSide>(&side)) {
        read_side_row(*laid, offsets[row], out.data());
        return;
    }
    const auto& text = std::get<TextSide>(side);
    std::fill(out.begin(), out.end(), kNullHandle);
    // This is the same parse as for keys, but with the full layout, so every wanted column is
    // filled.
    parse_row_cells(text.full, text.slab.data(), text.slab.size(), offsets[row],
                    text_row_end(offsets, row, text.slab.size()), out.data(), out.size());
}

bool key_cells_equal(const InputSlab& slab_a, const FieldHandle* cells_a, const InputSlab& slab_b,
                     const FieldHandle* cells_b, uint64_t k, const ValueRules& rules) {
    // Raw mode compares decoded bytes cell by cell. With k = 0, either branch returns true.
    if (rules.raw_keys()) {
        for (uint64_t c = 0; c < k; ++c)
            if (!raw_fields_equal(slab_a, cells_a[c], slab_b, cells_b[c])) return false;
        return true;
    }
    for (uint64_t c = 0; c < k; ++c) {
        auto va = field_handle_to_compare_value(slab_a, cells_a[c], rules);
        auto vb = field_handle_to_compare_value(slab_b, cells_b[c], rules);
        // The loop stops at the first cell whose compare values differ.
        if (va != vb) return false;
    }
    return true;
}

Result<TextRow> key_cells_report_texts(const InputSlab& slab, std::span<const FieldHandle> cells,
                                       const ValueRules& rules) {
    TextRow texts;
    // Any cell whose text fails makes the whole result fail, through TRY.
    TRY(try_reserve_more(texts, cells.size(), kLabelDuplicatedKey));
    for (FieldHandle h : cells) {
        auto text = TRY(field_handle_to_display_text(slab, h, rules, kLabelDuplicatedKey));
        texts.push_back(std::move(text));
    }
    return texts;
}

}  // namespace quorvex
