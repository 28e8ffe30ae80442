// The key index of one side: an open-addressing table of 32-bit slots over the
// side's distinct keys, built from the sweep's per-row offsets and key hashes.
//
// Slots: 0 is empty; otherwise the low b bits hold (first row + 1) of the key,
// and the high 32 − b bits the top bits of the key's hash (the tag; none when
// b = 32), so that a lookup goes from the slot straight to the row's hash and
// offset. (The serial insert numbers slots by key id while it inserts and renames
// them to first rows at the end.) Key ids count from 0 in the order of their
// first rows. The home slot of hash h is
// (h XOR (h >> 32)) AND home_mask; probing steps to ((s + 1) AND probe_mask) OR
// (s AND NOT probe_mask): plain linear probing for a serially built index, probing
// that wraps inside a region after a parallel insert.
//
// Key equality (insert and lookup), cell by cell over the k key cells:
//  - raw mode: null, oversized and empty cells are all "empty" and equal to each
//    other; other cells are equal when their decoded bytes are;
//  - normalising mode: compare values (value rules applied) are equal, two nulls
//    being equal. The tolerance never applies to keys.
//
// Once built an index is read-only and may be read from many threads at once.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "base/prefetch.h"
#include "diff/engine_settings.h"
#include "diff/report_rows.h"
#include "engine/turbo/sweep.h"
#include "input/row_scan.h"

namespace quorvex {

// The labels of the index's tables and of a duplicated key's report texts.
inline constexpr std::string_view kLabelKeyIndex = "the key index";
inline constexpr std::string_view kLabelDuplicatedKey = "a duplicated key";

// From this many rows (and two or more threads) the insert runs in parallel regions.
inline constexpr uint64_t kParallelInsertMinRows = 1048576;
inline constexpr uint64_t kMinSlotCount = 4096;

// The index's large arrays are vectors whose allocator skips the zeroing of new
// elements (see alloc.h): they are written on many threads, never read unwritten.
using SlotTable = UninitializedVector<uint32_t>;
using KeyIdList = UninitializedVector<uint32_t>;  // one entry per distinct key

struct KeyIndex {
    RowWords offsets;                     // per row: its first byte (text or laid-out rows)
    RowWords hashes;                      // per row: key hash
    SlotTable slots;                      // P slots, P a power of two >= 4096
    KeyIdList first_rows;                 // per distinct key id: its first row
    KeyIdList counts;                     // per distinct key id: its number of rows
    std::vector<uint32_t> repeated_rows;  // with a join sink: rows whose key was seen before, ascending
    std::unordered_map<uint32_t, TextRow> duplicate_key_texts;  // keep_rows: key id -> report texts of its first row
    uint64_t home_mask = 0;
    uint64_t probe_mask = 0;
    uint64_t inserted_rows = 0;
    uint64_t duplicate_keys = 0;  // distinct keys seen at least twice
    uint64_t duplicate_rows = 0;  // rows of those keys, first rows included
    uint32_t id_bits = 1;
    uint32_t id_mask = 1;
    bool has_join_sink = false;
    bool keep_rows = true;
    std::vector<ChunkTally> tallies;  // the one-pass join's chunk tallies

    uint64_t row_count() const { return offsets.size(); }
    uint64_t distinct_keys() const { return first_rows.size(); }
};

// Extras of one build: the one-pass join's sink (side A) and its row-count
// channel (side B: told the row count as soon as it is known).
struct KeyIndexHooks {
    const JoinSink* join_sink = nullptr;
    std::function<void(uint64_t)> send_row_count;
};

// Sweeps the side, sizes the table and inserts every row (in parallel regions from
// kParallelInsertMinRows rows with two or more threads, or below that when the
// settings force it; serially otherwise or when the parallel insert declines).
// `label` ("A " or "B ") prefixes the phase lines "sweep (parallel)" and
// "index insert (parallel)" / "index insert (serial)".
Result<KeyIndex> build_key_index(const LoadedSide& side, uint64_t k, const EngineSettings& settings, uint64_t threads,
                                 std::string_view label, const KeyIndexHooks& hooks = {});

// ---------------------------------------------------------------------------
// Slot arithmetic.

inline uint64_t home_slot(uint64_t hash, uint64_t home_mask) { return (hash ^ (hash >> 32)) & home_mask; }
inline uint64_t next_probe_slot(uint64_t s, uint64_t probe_mask) { return ((s + 1) & probe_mask) | (s & ~probe_mask); }
// The tag bits of a hash, already in place above the b id bits (0 when b = 32).
inline uint32_t slot_tag_bits(uint64_t hash, uint32_t id_bits) {
    if (id_bits >= 32) return 0;
    return static_cast<uint32_t>((hash >> (32 + id_bits)) << id_bits);
}
inline void prefetch_home_slot(const KeyIndex& index, uint64_t hash) {
    if (!index.slots.empty()) prefetch_for_read(index.slots.data() + home_slot(hash, index.home_mask));
}

// A lookup is a chain of dependent loads: the home slot, then the hash and offset
// of the row it names, then the row's bytes. Joins that know their next keys in
// advance walk the chain ahead of the lookups, one link per stage: the slot far
// ahead, the row nearer, its bytes last (each stage reads what the one before
// brought in). A wrong guess only costs a useless prefetch.
class LookupPrefetcher {
public:
    static constexpr uint64_t kNone = UINT64_MAX;

    LookupPrefetcher() = default;  // fetches nothing and finds nothing
    // `bytes_decide`: the lookups carry a prefix hint, which reads a candidate's
    // bytes before its hash.
    LookupPrefetcher(const KeyIndex& index, const LoadedSide& side, bool bytes_decide = false);
    void slot(uint64_t hash) const {
        if (slots_ != nullptr) prefetch_for_read(slots_ + home_slot(hash, home_mask_));
    }
    void row(uint64_t hash) const {
        const uint64_t r = candidate(hash);
        if (r == kNone) return;
        prefetch_for_read(offsets_ + r);
        if (!bytes_decide_) prefetch_for_read(hashes_ + r);
    }
    void bytes(uint64_t hash) const {
        const uint64_t r = candidate(hash);
        if (r == kNone || text_ == nullptr) return;
        // The lines of the row, up to its first 192 bytes.
        const uint64_t at = offsets_[r];
        const uint64_t end = std::min({row_end(r), at + 192, text_length_});
        for (uint64_t line = at & ~uint64_t{63}; line < end; line += 64) prefetch_for_read(text_ + line);
    }

    // Laid-out sides only: the cells that a row repeats from an earlier row (its
    // bytes brought in by bytes()) name their values' place; those are fetched.
    void cells(uint64_t hash) const {
        if (width_ == 0) return;
        const uint64_t r = candidate(hash);
        if (r == kNone) return;
        const auto* t = reinterpret_cast<const unsigned char*>(text_);
        uint64_t at = offsets_[r];
        for (uint64_t c = 0; c < width_ && at < text_length_; ++c) {
            const unsigned h = t[at];
            // This reads ahead of any check of the row: a header cut off by the
            // text's end stops the walk.
            if ((h == kCellLongLength && text_length_ - at < 4) || (h == kCellReference && text_length_ - at < 5))
                return;
            if (h == kCellReference) {
                uint32_t distance;
                std::memcpy(&distance, t + at + 1, 4);
                if (distance <= at) prefetch_for_read(t + at - distance);
            }
            at += laid_out_cell_size(t, at);
        }
    }

    // Text sides: the candidate row that the stages above fetched for `hash`, when
    // its bytes up to the next row's first byte are exactly `text`; kNone
    // otherwise. Rows with the same bytes hold the same key, so a row found is the
    // first row of the key's slot, the row a lookup would find.
    uint64_t row_with_text(uint64_t hash, std::string_view text) const {
        if (width_ != 0) return kNone;  // laid-out rows' bytes may name places in earlier rows
        return candidate_with_bytes(hash, text, true);
    }

    // Laid-out sides: the candidate row that the stages above fetched for `hash`,
    // when it starts with exactly `cells`, the cells of a row of A that names no
    // place in an earlier row; kNone otherwise. Equal bytes read as equal cells
    // (whatever lies after them, such as the zero bytes that end a piece), so the
    // row holds the same key and is the first row of the key's slot.
    uint64_t laid_out_row_with_cells(uint64_t hash, std::string_view cells) const {
        if (width_ == 0) return kNone;
        return candidate_with_bytes(hash, cells, false);
    }

private:
    // The candidate row for `hash` when its bytes are exactly `bytes` (`whole`) or
    // start with them; kNone otherwise.
    uint64_t candidate_with_bytes(uint64_t hash, std::string_view bytes, bool whole) const {
        const uint64_t r = candidate(hash);
        if (r == kNone || text_ == nullptr) return kNone;
        const uint64_t at = offsets_[r], end = row_end(r);
        if (at > end || end > text_length_ || end - at < bytes.size() || (whole && end - at != bytes.size()))
            return kNone;
        return std::memcmp(text_ + at, bytes.data(), bytes.size()) == 0 ? r : kNone;
    }
    // Where row r's bytes end: the next row's first byte, or the end of the text.
    uint64_t row_end(uint64_t r) const { return r + 1 < rows_ ? offsets_[r + 1] : text_length_; }
    // The row of the first slot along the probe whose tag agrees with `hash`'s,
    // looking no further than a few slots (those the slot prefetch brought in).
    uint64_t candidate(uint64_t hash) const {
        if (slots_ == nullptr) return kNone;
        const uint32_t tag = slot_tag_bits(hash, id_bits_);
        uint64_t s = home_slot(hash, home_mask_);
        for (int probes = 0; probes < kProbesAhead; ++probes, s = next_probe_slot(s, probe_mask_)) {
            const uint32_t v = slots_[s];
            if (v == 0) return kNone;
            if ((v & ~id_mask_) != tag) continue;
            const uint64_t r = (v & id_mask_) - 1;
            return r < rows_ ? r : kNone;
        }
        return kNone;
    }
    static constexpr int kProbesAhead = 8;

    const uint32_t* slots_ = nullptr;
    const uint64_t* hashes_ = nullptr;
    const uint64_t* offsets_ = nullptr;
    uint64_t home_mask_ = 0;
    uint64_t probe_mask_ = 0;
    uint64_t rows_ = 0;
    uint32_t id_bits_ = 32;
    uint32_t id_mask_ = 0;
    const char* text_ = nullptr;
    uint64_t text_length_ = 0;
    uint64_t width_ = 0;  // laid-out sides: cells per row
    bool bytes_decide_ = false;
};

// P: the smallest power of two >= 4096 with 2P >= 3n + 16.
uint64_t key_index_slot_count(uint64_t rows);
// b: the smallest value from 1 to 32 with 2^b >= n + 2.
uint32_t key_index_id_bits(uint64_t rows);
// A zero-filled table, or the out-of-memory error "the key index" (4 bytes a slot);
// large tables are zeroed on up to `threads` threads.
Result<SlotTable> alloc_slot_table(uint64_t slots, uint64_t threads = 1);
// Sets every entry of a list to `value`, large lists on up to `threads` threads.
Status fill_in_parallel(UninitializedVector<uint32_t>& list, uint32_t value, uint64_t threads);
// Two or more threads, and n >= kParallelInsertMinRows or the parallel insert
// forced (EngineSettings::parallel_insert_forced).
bool should_insert_in_parallel(uint64_t rows, uint64_t threads, bool forced);

// An empty index sized for n rows around the given offsets and hashes (no rows
// inserted); its table is zeroed on up to `threads` threads.
Result<KeyIndex> prepare_key_index(RowWords offsets, RowWords hashes, const EngineSettings& settings,
                                   bool has_join_sink, uint64_t threads = 1);
// Inserts row i serially; while it inserts, slots name key ids. The scratch
// buffers hold at least max(k, 1) handles each.
Status insert_index_row(KeyIndex& index, const LoadedSide& side, uint64_t k, const EngineSettings& settings,
                        uint64_t row, std::span<FieldHandle> scratch_first, std::span<FieldHandle> scratch_row);
// After the serial inserts: every slot's key id becomes the key's first row.
Status name_slots_by_first_row(KeyIndex& index, uint64_t threads);

// ---------------------------------------------------------------------------
// Key cells of an indexed side's rows.

// Asks for the first bytes of row `row` (its text, or its decoded cells) ahead of a read.
inline void prefetch_row_start(const LoadedSide& side, std::span<const uint64_t> offsets, uint64_t row) {
    if (row >= offsets.size()) return;
    const InputSlab& slab = side_slab(side);
    if (offsets[row] < slab.size()) prefetch_for_read(slab.data() + offsets[row]);
}

// The k key handles of row `row` into out[0..k) (out.size() >= k; set to null first).
void load_key_cells_a(const LoadedSide& side, std::span<const uint64_t> offsets, uint64_t row, uint64_t k,
                      std::span<FieldHandle> out);
// All wanted handles of row `row` (out.size() must equal the side's width); the first k are its key.
void load_key_cells_b(const LoadedSide& side, std::span<const uint64_t> offsets, uint64_t row,
                      std::span<FieldHandle> out);
// The key equality above, over the first k cells of each.
bool key_cells_equal(const InputSlab& slab_a, const FieldHandle* cells_a, const InputSlab& slab_b,
                     const FieldHandle* cells_b, uint64_t k, const ValueRules& rules);
// The report texts of key cells (label "a duplicated key").
Result<TextRow> key_cells_report_texts(const InputSlab& slab, std::span<const FieldHandle> cells,
                                       const ValueRules& rules);

// ---------------------------------------------------------------------------
// Looking a row of the other side up.

enum class LookupOutcome : uint8_t {
    Found = 0,           // key cells equal (or, without probe key cells, the first hash-equal key)
    FoundIdentical = 1,  // the hint proved the row from raw bytes
    Absent = 2,
};

enum class LookupHintKind : uint8_t {
    None,
    // CSV: the probing row's bytes from its first byte up to (not including) the end
    // of its last wanted field. Matches when the candidate row begins with them and
    // the next byte is the delimiter, a line feed or the end of the text.
    Prefix,
    // NDJSON: the probing row's bytes through one byte past the furthest end of its
    // wanted values. Matches when the two rows agree byte for byte on every wanted
    // column (members that are not wanted may differ).
    WholeRow,
    // Laid-out (decoded Parquet) rows: the probing row's bytes, none of its cells a
    // reference to an earlier row. Matches when the candidate row begins with them:
    // its cells are then the same, one by one.
    LaidOutRow,
};

struct LookupHint {
    LookupHintKind kind = LookupHintKind::None;
    std::string_view bytes;
    char delimiter = ',';
};

struct LookupResult {
    uint32_t row = 0;  // the first row of the key found (meaningless when absent)
    LookupOutcome outcome = LookupOutcome::Absent;
};

// Looks up a row of the other side with key hash `hash`. `probe_keys` are its k
// key cells in `probe_slab`, or nullptr when the caller has not parsed the row:
// then no cells are compared and the first key with an equal hash is the answer
// (Found, a candidate) unless the hint proves it (FoundIdentical). With probe keys,
// a candidate's whole row is parsed into `candidate_cells` (size: the side's width),
// which holds the found row's cells when the outcome is Found.
LookupResult lookup_row_in_key_index(const KeyIndex& index, const LoadedSide& side, const InputSlab& probe_slab,
                                     const FieldHandle* probe_keys, uint64_t k, uint64_t hash,
                                     const EngineSettings& settings, const LookupHint& hint,
                                     std::span<FieldHandle> candidate_cells);

// The whole-row hint alone: do `probe` (the hint bytes) and the row `row` (from its
// first byte to its end) agree on every wanted column of the NDJSON layout `table`?
bool whole_row_hint_matches(const JsonKeyTable& table, std::string_view probe, std::string_view row);

}  // namespace quorvex
