// A row of the sort-merge engine, as it is held in memory and written to its run
// files: its cells one after another, a null as the single byte 0, a text of L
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

namespace quorvex {

using RowCell = std::optional<std::string_view>;

// The longest LEB128 number: ten bytes hold 64 bits.
inline constexpr unsigned kMaxVarintBytes = 10;

inline void append_run_varint(std::string& out, uint64_t value) {
    char bytes[kMaxVarintBytes];
    size_t n = 0;
    while (value >= 0x80) {
        bytes[n++] = static_cast<char>((value & 0x7F) | 0x80);
        value >>= 7;
    }
    bytes[n++] = static_cast<char>(value);
    out.append(bytes, n);
}

// Appends one cell (the string's growth may throw std::bad_alloc).
inline void append_run_cell(std::string& out, RowCell cell) {
    if (!cell) {
        out.push_back('\0');
        return;
    }
    append_run_varint(out, static_cast<uint64_t>(cell->size()) + 1);
    out.append(cell->data(), cell->size());
}

// Walks the cells of a row this program encoded (a row read back from a run file
// has been checked whole by then): running past its end is an internal failure.
class RunCellCursor {
public:
    explicit RunCellCursor(std::string_view row) : p_(row.data()), end_(row.data() + row.size()) {}
    bool done() const { return p_ == end_; }
    const char* position() const { return p_; }
    RowCell next() {
        uint64_t tag = 0;
        for (unsigned shift = 0;; shift += 7) {
            check_invariant(p_ < end_ && shift < 64, "an encoded row cut inside a length");
            const auto b = static_cast<unsigned char>(*p_++);
            tag |= static_cast<uint64_t>(b & 0x7F) << shift;
            if (b < 0x80) break;
        }
        if (tag == 0) return std::nullopt;
        const uint64_t length = tag - 1;
        check_invariant(length <= static_cast<uint64_t>(end_ - p_), "an encoded cell past the end of its row");
        std::string_view cell(p_, static_cast<size_t>(length));
        p_ += length;
        return cell;
    }

private:
    const char* p_;
    const char* end_;
};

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
