// The lookup prefetcher: the join loops' walk of a lookup's chain of loads in B's
// key index ahead of the rows that will look their keys up.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "base/prefetch.h"
#include "engine/turbo/key_index.h"
#include "input/laid_out_rows.h"
#include "input/loaded_side.h"

namespace quorvex {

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
    uint64_t row_end(uint64_t r) const { return text_row_end({offsets_, static_cast<size_t>(rows_)}, r, text_length_); }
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

}  // namespace quorvex
