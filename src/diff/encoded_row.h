// A row of optional cells packed into one byte string: for each cell a varint tag
// (0 for null, else its length + 1) followed by its bytes. The packing is
// self-delimiting, so the packed key cells of two rows are equal exactly when
// their key tuples are: a null never equals an empty text, texts are equal when
// their bytes are.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/varint.h"

namespace quorvex {

using StoredCell = std::optional<std::string_view>;

// Reads a varint from [p, end), advancing p (an internal failure when the
// bytes end inside it).
uint64_t read_varint(const char*& p, const char* end);

// Appends one cell (may throw std::bad_alloc, like the string's growth).
inline void append_encoded_cell(std::string& out, StoredCell cell) {
    if (!cell) {
        out.push_back('\0');
        return;
    }
    append_varint(out, static_cast<uint64_t>(cell->size()) + 1);
    out.append(cell->data(), cell->size());
}

// Walks the cells of a packed row in order.
class CellCursor {
public:
    explicit CellCursor(std::string_view cells) : p_(cells.data()), end_(cells.data() + cells.size()) {}
    bool done() const { return p_ == end_; }
    const char* position() const { return p_; }
    StoredCell next() {
        uint64_t tag = read_varint(p_, end_);
        if (tag == 0) return std::nullopt;
        const uint64_t length = tag - 1;
        check_invariant(length <= static_cast<uint64_t>(end_ - p_), "a packed cell past the end of its row");
        std::string_view cell(p_, static_cast<size_t>(length));
        p_ += length;
        return cell;
    }

private:
    const char* p_;
    const char* end_;
};

}  // namespace quorvex
