/*
 * Grows and fills the key table. make_room doubles the slot array when one more key would pass
 * half full, starting at 1024 slots. It then reinserts every arena row from the hash that row
 * stores. insert probes linearly from the hash's home slot.
 */
#include "engine/native/key_table.h"

#include "base/alloc.h"

namespace quorvex {

namespace {

constexpr std::string_view kLabelKeyTable = "the native engine's key table";
constexpr uint64_t kFirstSlots = 1024;

}  // namespace

KeyTable::KeyTable() : hash_key_(draw_hash_key()) {}

Status KeyTable::make_room(const RowArena& rows) {
    if (2 * (size_ + 1) <= slot_count_) return {};
    check_invariant(rows.size() == size_, "a key table that does not hold every row");
    // The count stays a power of two, so mask_ can stand in for the modulo.
    const uint64_t count = slot_count_ == 0 ? kFirstSlots : slot_count_ * 2;
    // The old pages are released before new ones are mapped, so the two never coexist. If
    // allocation fails, the table is left with no slots.
    buffer_ = ZeroedPages();
    slots_ = nullptr;
    slot_count_ = 0;
    buffer_ = TRY(ZeroedPages::allocate(saturating_bytes(count, sizeof(uint64_t)), kLabelKeyTable));
    slots_ = reinterpret_cast<uint64_t*>(buffer_.data());  // all zero: every slot empty
    slot_count_ = count;
    mask_ = count - 1;
    size_ = 0;
    // The rows come in order, their slots at random: each slot is fetched
    // towards the cache a few rows before it is written.
    constexpr uint64_t kAhead = 16;
    RowRef refs[kAhead];
    uint64_t hashes[kAhead];
    uint64_t seen = 0;
    // A ring of 16 entries delays each insert: row n goes in when row n+16 is prefetched.
    rows.for_each([&](RowRef ref, const StoredRow& row) {
        const uint64_t at = seen % kAhead;
        if (seen >= kAhead) insert(refs[at], hashes[at]);
        refs[at] = ref;
        hashes[at] = row.hash;
        prefetch(row.hash);
        ++seen;
    });
    // This loop inserts the last min(seen, 16) rows still waiting in the ring.
    for (uint64_t i = seen > kAhead ? seen - kAhead : 0; i < seen; ++i) insert(refs[i % kAhead], hashes[i % kAhead]);
    return {};
}

void KeyTable::insert(RowRef ref, uint64_t hash) {
    check_invariant(2 * (size_ + 1) <= slot_count_ && ref < kRefMask, "a key table without room");
    uint64_t i = hash & mask_;
    while (slots_[i] != 0) i = (i + 1) & mask_;
    // The hash bits above kRowRefBits become the tag, and ref plus one is stored so that ref 0
    // still differs from an empty slot.
    slots_[i] = ((hash >> kRowRefBits) << kRowRefBits) | (ref + 1);
    ++size_;
}

}  // namespace quorvex
