/*
 * Maps dictionary values to dense ids with an open-addressing hash table, so a key column that is
 * dictionary-encoded in both files compares by 32-bit ids. intern_key_columns interns A's
 * dictionary, then B's, into one shared interner per column, and only then expands each side's
 * per-row dictionary indices into key ids.
 */
#include "engine/pqdiff/dictionary_interner.h"

#include <cstring>

#include "base/alloc.h"
#include "base/huge_pages.h"

namespace quorvex {

namespace {

constexpr std::string_view kLabelIdPerEntry = "one id per dictionary entry";
constexpr std::string_view kLabelKeyIdPerRow = "one key id per row";

}  // namespace

// Doubles the table (1024 slots at first), keeping the size a power of two so `& mask` acts as
// modulo; each id is reinserted by its stored hash, so no string is hashed again.
void DictionaryInterner::grow() {
    size_t capacity = slots_.empty() ? 1024 : slots_.size() * 2;
    std::vector<uint32_t> slots(capacity, 0);
    const uint64_t mask = capacity - 1;
    for (uint32_t id = 0; id < lengths_.size(); ++id) {
        uint64_t at = hashes_[id] & mask;
        while (slots[at] != 0) at = (at + 1) & mask;
        slots[at] = id + 1;
    }
    slots_ = std::move(slots);
}

uint32_t DictionaryInterner::intern(std::string_view bytes) {
    // Keeps at most half the slots in use, so the probe below always meets an empty slot; on the
    // first call the empty table grows to 1024 slots, which hold 512 strings before the call
    // adding the 513th doubles them.
    if ((lengths_.size() + 1) * 2 > slots_.size()) grow();
    const uint64_t h = hash_key_string(*mix_, bytes);
    const uint64_t mask = slots_.size() - 1;
    uint64_t at = h & mask;
    for (;; at = (at + 1) & mask) {
        uint32_t slot = slots_[at];
        if (slot == 0) break;
        uint32_t id = slot - 1;
        if (hashes_[id] == h && lengths_[id] == bytes.size() &&
            std::memcmp(arena_.data() + offsets_[id], bytes.data(), bytes.size()) == 0)
            return id;
    }
    // Not found: `at` is still the empty slot the probe stopped on, so the new id is stored there,
    // and its bytes are copied into the arena.
    const uint32_t id = static_cast<uint32_t>(lengths_.size());
    offsets_.push_back(arena_.size());
    lengths_.push_back(static_cast<uint32_t>(bytes.size()));
    hashes_.push_back(h);
    arena_.append(bytes);
    slots_[at] = id + 1;
    return id;
}

Result<std::vector<uint32_t>> intern_dictionary_ids(const MappedColumn& column, DictionaryInterner& interner,
                                                    const ValueRules& rules) {
    const auto& dictionary = column.values.dictionary;
    auto ids = TRY(try_alloc_empty<uint32_t>(dictionary.size(), kLabelIdPerEntry));
    const bool normalising = column.normalises(rules);
    for (ValueHandle h : dictionary) {
        std::optional<std::string> storage;
        auto cell = key_cell_bytes(column.bytes_of(h), rules, normalising, storage);
        ids.push_back(cell ? interner.intern(*cell) : kNullKeyId);
    }
    return ids;
}

Result<std::vector<uint32_t>> remap_dictionary_key_ids(const std::vector<uint32_t>& indices,
                                                       const std::vector<uint32_t>& ids) {
    std::vector<uint32_t> keys;
    TRY(try_reserve_more_huge(keys, indices.size(), kLabelKeyIdPerRow));
    for (uint32_t index : indices) keys.push_back(index == kNullDictionaryIndex ? kNullKeyId : ids[index]);
    return keys;
}

Result<InternedKeys> intern_key_columns(ParquetKeySide& a, ParquetKeySide& b, const ValueRules& rules) {
    InternedKeys interned(a.columns.size(), false);
    for (size_t i = 0; i < a.columns.size(); ++i) {
        if (!a.columns[i].values.dictionary_encoded || !b.columns[i].values.dictionary_encoded) continue;
        interned[i] = true;
        // One interner serves both sides, A before B, so a value present in both files gets the
        // same id; a column plainly encoded in either file keeps interned[i] false and its key ids
        // untouched.
        DictionaryInterner interner;
        auto ids_a = TRY(intern_dictionary_ids(a.columns[i], interner, rules));
        auto ids_b = TRY(intern_dictionary_ids(b.columns[i], interner, rules));
        a.key_ids[i] = TRY(remap_dictionary_key_ids(a.columns[i].values.indices, ids_a));
        b.key_ids[i] = TRY(remap_dictionary_key_ids(b.columns[i].values.indices, ids_b));
    }
    return interned;
}

}  // namespace quorvex
