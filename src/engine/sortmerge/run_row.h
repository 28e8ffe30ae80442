// A row of the sort-merge engine, as it is held in memory and written to its run
// files: its cells one after another (diff/encoded_row.h), a null as the single byte 0, a text of L
// bytes as the unsigned LEB128 number L + 1 followed by the L bytes as read
// (seven bits a byte, least significant group first, the high bit set on every
// byte but the last). The empty text is the byte 1; a text of 127 bytes starts
// with 0x80 0x01.
//
// The encoding delimits itself, so two rows have the same key exactly when their
// encoded key cells are the same bytes: a null never equals an empty text, texts
// are equal when their bytes are.
//
// Rows sort in the key order: cell by cell over the key cells, texts as unsigned
// bytes with the shorter first on a common prefix, a text before a null.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "diff/encoded_row.h"

namespace quorvex {

// A number pair that orders rows as their keys do wherever two rows' pairs
// differ, from the first key cell alone: its first 15 bytes, padded with zeros,
// then its length, 16 standing for any length above 15; all ones for a null.
// Two first cells of at most 15 bytes have equal prefixes only when they are
// equal.
struct KeyPrefix {
    uint64_t high = 0;
    uint64_t low = 0;
    auto operator<=>(const KeyPrefix&) const = default;
};

// One row as a source offers it: its encoded cells, how many of its bytes are the
// key cells, and its key prefix.
struct RunRow {
    std::string_view bytes;
    uint64_t key_bytes = 0;
    KeyPrefix prefix;

    std::string_view key() const { return bytes.substr(0, static_cast<size_t>(key_bytes)); }
};

// The number of bytes of the first `count` cells of an encoded row.
uint64_t encoded_cells_length(std::string_view row, uint64_t count);

// The key prefix of an encoded row ({0, 0} when there is no key cell).
KeyPrefix key_sort_prefix(std::string_view row, uint64_t key_count);

// The key order of two encoded rows over their first `key_count` cells: negative,
// zero or positive.
int compare_encoded_keys(std::string_view a, std::string_view b, uint64_t key_count);

// The same for two offered rows, their prefixes first.
inline int compare_run_rows(const RunRow& a, const RunRow& b, uint64_t key_count) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix ? -1 : 1;
    if (a.key() == b.key()) return 0;
    return compare_encoded_keys(a.bytes, b.bytes, key_count);
}

// Do two offered rows have the same key?
inline bool same_run_key(const RunRow& a, const RunRow& b) { return a.prefix == b.prefix && a.key() == b.key(); }

}  // namespace quorvex
