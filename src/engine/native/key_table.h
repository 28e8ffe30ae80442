// An open-addressing hash table from a row store's composite keys to their
// distinct key numbers. The keys themselves stay in the store; the table holds
// one 64-bit slot per entry (the low 32 bits of the key's hash and the number
// plus one; 0 is an empty slot) and asks the store for a key's bytes when a slot
// may hold it. Hashing is keyed with a key drawn for each table.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/keyed_hash.h"

namespace quorvex {

class KeyTable {
public:
    // An empty table with a fresh hash key.
    KeyTable();

    // At most this many keys (the slot index must fit the hash's low 32 bits at
    // a load of one half).
    static constexpr uint64_t kMaxKeys = 1ull << 31;

    uint64_t hash(std::string_view key) const { return keyed_hash(hash_key_, key); }
    uint64_t size() const { return size_; }

    // The number of the key with these bytes (`hash` is its hash), or none.
    // `key_of(number)` gives the bytes of a stored key.
    template <class KeyOf>
    std::optional<uint32_t> find(std::string_view key, uint64_t hash, const KeyOf& key_of) const {
        if (slots_.empty()) return std::nullopt;
        const uint64_t tag = hash & 0xFFFFFFFFull;
        for (uint64_t i = hash & mask_;; i = (i + 1) & mask_) {
            const uint64_t slot = slots_[i];
            if (slot == 0) return std::nullopt;
            if ((slot >> 32) == tag) {
                const uint32_t number = static_cast<uint32_t>(slot) - 1;
                if (key_of(number) == key) return number;
            }
        }
    }

    // Adds a key that the table does not hold, under `number`. Fails with the
    // labelled out-of-memory error when the table cannot grow.
    Status insert(uint32_t number, uint64_t hash);

private:
    Status grow();

    std::vector<uint64_t> slots_;
    uint64_t mask_ = 0;
    uint64_t size_ = 0;
    HashKey hash_key_;
};

}  // namespace quorvex
