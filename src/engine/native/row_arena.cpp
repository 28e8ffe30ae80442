#include "engine/native/row_arena.h"

#include <cstring>
#include <string>

#include "base/alloc.h"
#include "engine/native/encoded_row.h"

namespace quorvex {

namespace {

constexpr uint64_t kBlockBytes = 4u << 20;
constexpr uint64_t kMaxBlocks = 0xFFFFFFFFull;

}  // namespace

Result<RowRef> RowArena::store(std::string_view cells, uint64_t key_bytes) {
    check_invariant(key_bytes <= cells.size(), "a key longer than its row");
    // The header: the length of the cells, then the length of the key cells.
    std::string header;
    append_varint(header, cells.size());
    append_varint(header, key_bytes);
    const uint64_t need = header.size() + cells.size();
    if (blocks_.empty() || blocks_.back().size - blocks_.back().used < need) {
        if (blocks_.size() >= kMaxBlocks) return std::unexpected(make_out_of_memory_error(kLabelRowsPerKey, need));
        const uint64_t size = need > kBlockBytes ? need : kBlockBytes;
        Block block;
        try {
            // Left unwritten: a page costs memory only once a row is written into it.
            block.bytes.reset(new char[static_cast<size_t>(size)]);
            blocks_.reserve(blocks_.size() + 1);
        } catch (const std::bad_alloc&) {
            return std::unexpected(make_out_of_memory_error(kLabelRowsPerKey, size));
        }
        block.size = size;
        blocks_.push_back(std::move(block));
    }
    Block& block = blocks_.back();
    const RowRef ref = (static_cast<uint64_t>(blocks_.size() - 1) << 32) | block.used;
    char* at = block.bytes.get() + block.used;
    std::memcpy(at, header.data(), header.size());
    if (!cells.empty()) std::memcpy(at + header.size(), cells.data(), cells.size());
    block.used += need;
    return ref;
}

StoredRow RowArena::row(RowRef ref) const {
    const uint64_t b = ref >> 32, offset = ref & 0xFFFFFFFFull;
    check_invariant(b < blocks_.size() && offset < blocks_[b].used, "a row reference outside its store");
    const Block& block = blocks_[b];
    const char* p = block.bytes.get() + offset;
    const char* end = block.bytes.get() + block.used;
    const uint64_t cells = read_varint(p, end);
    const uint64_t key = read_varint(p, end);
    check_invariant(cells <= static_cast<uint64_t>(end - p) && key <= cells, "a stored row past its block");
    StoredRow row;
    row.cells = std::string_view(p, static_cast<size_t>(cells));
    row.key = row.cells.substr(0, static_cast<size_t>(key));
    return row;
}

}  // namespace quorvex
