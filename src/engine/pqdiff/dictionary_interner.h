// Dictionary interning: the values of two dictionaries (A's, then B's) mapped to
// dense 32-bit ids that are equal exactly when the normalised values are equal,
// so that dictionary-encoded columns compare and hash as ids.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/keyed_hash.h"
#include "base/value_rules.h"
#include "engine/pqdiff/parquet_key_side.h"
#include "engine/pqdiff/parquet_values.h"

namespace quorvex {

// Byte strings (owned copies) to ids dense from 0 in first-insertion order.
class DictionaryInterner {
public:
    // The string's id; a new string gets the next id.
    uint32_t intern(std::string_view bytes);
    uint64_t size() const { return lengths_.size(); }

private:
    void grow();

    const WordMixKey* mix_ = &process_word_mix_key();
    std::string arena_;              // every string's bytes, one after another
    std::vector<uint64_t> offsets_;  // per id: where its bytes start in arena_
    std::vector<uint32_t> lengths_;  // per id
    std::vector<uint64_t> hashes_;   // per id
    std::vector<uint32_t> slots_;    // 0 empty, else id + 1
};

inline uint32_t intern_dictionary_value(DictionaryInterner& interner, std::string_view bytes) {
    return interner.intern(bytes);
}

// One id per dictionary entry: null-like entries get kNullKeyId.
Result<std::vector<uint32_t>> intern_dictionary_ids(const MappedColumn& column, DictionaryInterner& interner,
                                                    const ValueRules& rules);
// One key id per row from the rows' dictionary indices.
Result<std::vector<uint32_t>> remap_dictionary_key_ids(const std::vector<uint32_t>& indices,
                                                       const std::vector<uint32_t>& ids);

// Interns every key column that is dictionary-encoded in both files and fills
// both sides' key ids for it; returns which key positions are interned.
Result<InternedKeys> intern_key_columns(ParquetKeySide& a, ParquetKeySide& b, const ValueRules& rules);

}  // namespace quorvex
