#include "engine/turbo/lookup_prefetcher.h"

#include <algorithm>

namespace quorvex {

LookupPrefetcher::LookupPrefetcher(const KeyIndex& index, const LoadedSide& side, bool bytes_decide)
    : bytes_decide_(bytes_decide) {
    if (index.slots.empty()) return;
    slots_ = index.slots.data();
    hashes_ = index.hashes.data();
    offsets_ = index.offsets.data();
    home_mask_ = index.home_mask;
    probe_mask_ = index.probe_mask;
    rows_ = std::min(index.hashes.size(), index.offsets.size());
    id_bits_ = index.id_bits;
    id_mask_ = index.id_mask;
    // A laid-out row is named by its first byte, like a text row.
    const InputSlab& slab = side_slab(side);
    text_ = slab.data();
    text_length_ = slab.size();
    if (const auto* laid = std::get_if<LaidOutSide>(&side)) width_ = laid->width;
}

}  // namespace quorvex
