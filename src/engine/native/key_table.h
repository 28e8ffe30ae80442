// An open-addressing hash table over a row store's rows: it finds the stored row
// of a composite key. A slot is one 64-bit word: the stored row's reference plus
// one in the low 42 bits, the top 22 bits of the key's hash above them; 0 is an
// empty slot. The keys stay in the rows (row_arena.h), which also keep each
// key's hash, so the table grows by walking the rows in order. Hashing is keyed
// with a key drawn for each table.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/keyed_hash.h"
#include "base/prefetch.h"
#include "engine/native/row_arena.h"
#include "engine/native/zeroed_pages.h"

namespace quorvex {

class KeyTable {
public:
    // An empty table with a fresh hash key.
    KeyTable();

    uint64_t hash(std::string_view key) const { return keyed_hash(hash_key_, key); }
    uint64_t size() const { return size_; }

    // Brings the home slot of a hash towards the cache.
    void prefetch(uint64_t hash) const {
        if (slots_ != nullptr) prefetch_for_read(&slots_[hash & mask_]);
    }
    // The row that the first slot with this hash's tag names, if any: the row a
    // lookup of the hash will most likely compare with.
    std::optional<RowRef> first_candidate(uint64_t hash) const {
        if (slots_ == nullptr) return std::nullopt;
        for (uint64_t i = hash & mask_;; i = (i + 1) & mask_) {
            const uint64_t slot = slots_[i];
            if (slot == 0) return std::nullopt;
            if ((slot >> kRowRefBits) == (hash >> kRowRefBits)) return (slot & kRefMask) - 1;
        }
    }

    // The row of the key with these bytes (`hash` is its hash) among `rows`, or none.
    std::optional<RowRef> find(std::string_view key, uint64_t hash, const RowArena& rows) const {
        if (slots_ == nullptr) return std::nullopt;
        const uint64_t tag = hash >> kRowRefBits;
        for (uint64_t i = hash & mask_;; i = (i + 1) & mask_) {
            const uint64_t slot = slots_[i];
            if (slot == 0) return std::nullopt;
            if ((slot >> kRowRefBits) == tag) {
                const RowRef ref = (slot & kRefMask) - 1;
                if (rows.key(ref) == key) return ref;
            }
        }
    }

    // Makes room for one more key when the table is half full, rebuilding it from
    // the rows (every row of `rows` must be in the table). Fails with the
    // labelled out-of-memory error.
    Status make_room(const RowArena& rows);
    // Adds the row of a key that the table does not hold; make_room comes first.
    void insert(RowRef ref, uint64_t hash);

private:
    static constexpr uint64_t kRefMask = (1ull << kRowRefBits) - 1;

    ZeroedPages buffer_;
    uint64_t* slots_ = nullptr;
    uint64_t slot_count_ = 0;
    uint64_t mask_ = 0;
    uint64_t size_ = 0;
    HashKey hash_key_;
};

}  // namespace quorvex
