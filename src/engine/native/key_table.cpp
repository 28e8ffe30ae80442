#include "engine/native/key_table.h"

#include "base/alloc.h"

namespace quorvex {

namespace {

constexpr std::string_view kLabelKeyTable = "the native engine's key table";
constexpr uint64_t kFirstSlots = 1024;

inline void place(std::vector<uint64_t>& slots, uint64_t mask, uint64_t slot) {
    uint64_t i = (slot >> 32) & mask;
    while (slots[i] != 0) i = (i + 1) & mask;
    slots[i] = slot;
}

}  // namespace

KeyTable::KeyTable() : hash_key_(draw_hash_key()) {}

Status KeyTable::grow() {
    const uint64_t slots = slots_.empty() ? kFirstSlots : slots_.size() * 2;
    auto fresh = TRY(try_alloc_filled<uint64_t>(slots, 0, kLabelKeyTable));
    const uint64_t mask = slots - 1;
    for (uint64_t slot : slots_)
        if (slot != 0) place(fresh, mask, slot);
    slots_ = std::move(fresh);
    mask_ = mask;
    return {};
}

Status KeyTable::insert(uint32_t number, uint64_t hash) {
    check_invariant(number < kMaxKeys && size_ < kMaxKeys, "a key table past its size");
    // At most half full.
    if (2 * (size_ + 1) > slots_.size()) TRY(grow());
    place(slots_, mask_, ((hash & 0xFFFFFFFFull) << 32) | (static_cast<uint64_t>(number) + 1));
    ++size_;
    return {};
}

}  // namespace quorvex
