// The key order by which every engine sorts rows on their keys, in every section
// and every export:
//  - first by the texts the key cells show, cell by cell: two texts compare as
//    unsigned bytes, the shorter first on a common prefix; a text comes before a
//    null; two nulls are equal;
//  - then, for two different keys that show the same texts (cells whose bytes are
//    not UTF-8 show them repaired, so that different bytes may show alike), by
//    the cells' bytes the keys compare by, in the same way;
//  - rows with the same key keep their order: every sort on it is stable.
// For keys of valid UTF-8 the texts are the bytes, and the second step never
// decides. Only a key whose texts were repaired carries its bytes to the sort; a
// key without them stands for its texts.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "diff/report_rows.h"

namespace quorvex {

// A key as the order sees it: its cells' texts (the first k cells) and, for a
// key whose texts were repaired, its cells' bytes (k cells).
struct ShownKey {
    std::span<const std::optional<std::string>> texts;
    const TextRow* bytes = nullptr;
};

// The bytes of the keys whose texts were repaired, by the index of their row in
// a list of rows (rows not held here show their bytes as they are).
using RepairedKeyBytes = std::unordered_map<uint64_t, TextRow>;

// The texts alone over the first k cells: negative, zero or positive.
int compare_key_texts(std::span<const std::optional<std::string>> a, std::span<const std::optional<std::string>> b,
                      uint64_t k);
// The texts alone: does row i come before row j? An index outside `rows`, or a
// row shorter than key_width, is an internal failure.
bool compare_row_indices_by_key(std::span<const TextRow> rows, uint64_t key_width, uint64_t i, uint64_t j);
// The whole key order over the first k cells: negative, zero or positive.
int compare_shown_keys(const ShownKey& a, const ShownKey& b, uint64_t k);

// Might the key's texts have been repaired? True when one of its first k cells
// holds U+FFFD, the text that stands for bytes that are not UTF-8.
bool key_texts_may_be_repaired(std::span<const std::optional<std::string>> texts, uint64_t k);

// The bytes of a packed key's first k cells (diff/encoded_row.h), for a key whose
// texts were repaired (label "the key order").
Result<TextRow> encoded_key_bytes(std::string_view cells, uint64_t k);

// The stable order of `rows` in the key order of their first key_width cells,
// the bytes of repaired keys taken from `bytes` (label "the key order").
Result<std::vector<uint64_t>> key_sorted_order(std::span<const TextRow> rows, uint64_t key_width,
                                               const RepairedKeyBytes& bytes);

}  // namespace quorvex
