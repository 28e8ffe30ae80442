/*
 * Appends rows to page-mapped blocks and reads them back by reference: store writes a header
 * (hash, a count of 1, the varint lengths of the cells and of their key part) and then the cells
 * at the end of the current block, and row decodes that same layout. A reference puts the block
 * index above the low 22 offset bits, so every row must start below 4 MiB in its block.
 */
#include "engine/native/row_arena.h"

#include <string>

#include "base/alloc.h"
#include "diff/encoded_row.h"

namespace quorvex {

namespace {

// A block holds rows that start below 4 MiB in it; a larger row gets a block of its own.
constexpr uint64_t kBlockBytes = 1ull << kRowOffsetBits;
// The 42 reference bits less the 22 offset bits leave 2^20 block indexes.
constexpr uint64_t kMaxBlocks = 1ull << (kRowRefBits - kRowOffsetBits);

}  // namespace

Result<RowRef> RowArena::store(uint64_t hash, std::string_view cells, uint64_t key_bytes) {
    check_invariant(key_bytes <= cells.size(), "a key longer than its row");
    // The first 16 bytes hold the hash and the count; the 20 after them hold the two varint
    // lengths.
    char header[16 + 20];
    uint64_t count = 1;
    std::memcpy(header, &hash, 8);
    std::memcpy(header + 8, &count, 8);
    std::string lengths;
    append_varint(lengths, cells.size());
    append_varint(lengths, key_bytes);
    std::memcpy(header + 16, lengths.data(), lengths.size());
    const uint64_t header_bytes = 16 + lengths.size();
    const uint64_t need = header_bytes + cells.size();
    // A row starts below 4 MiB in its block, and fits in what is left of it.
    if (blocks_.empty() || blocks_.back().used >= kBlockBytes || blocks_.back().size() - blocks_.back().used < need) {
        if (blocks_.size() >= kMaxBlocks) return std::unexpected(make_out_of_memory_error(kLabelRowsPerKey, need));
        Block block;
        // A row larger than 4 MiB gets a block of its own size, rounded up to pages. Its used
        // count then reaches 4 MiB, so the next row opens a new block.
        block.bytes = TRY(ZeroedPages::allocate(need > kBlockBytes ? need : kBlockBytes, kLabelRowsPerKey));
        // The pages are taken before the vector grows, so a failed reserve frees them through the
        // block's destructor.
        TRY(try_reserve_more(blocks_, 1, kLabelRowsPerKey));
        blocks_.push_back(std::move(block));
    }
    Block& block = blocks_.back();
    // Here used is below 4 MiB, because a full block was replaced above, so it fits in the 22
    // offset bits.
    const RowRef ref = (static_cast<uint64_t>(blocks_.size() - 1) << kRowOffsetBits) | block.used;
    char* p = block.bytes.data() + block.used;
    std::memcpy(p, header, static_cast<size_t>(header_bytes));
    if (!cells.empty()) std::memcpy(p + header_bytes, cells.data(), cells.size());
    block.used += need;
    ++rows_;
    return ref;
}

StoredRow RowArena::row(RowRef ref) const {
    const uint64_t b = ref >> kRowOffsetBits, offset = ref & ((1ull << kRowOffsetBits) - 1);
    check_invariant(b < blocks_.size() && offset < blocks_[b].used, "a row reference outside its store");
    const Block& block = blocks_[b];
    const char* p = block.bytes.data() + offset;
    const char* end = block.bytes.data() + block.used;
    check_invariant(end - p >= 16, "a stored row past its block");
    StoredRow row;
    std::memcpy(&row.hash, p, 8);
    std::memcpy(&row.count, p + 8, 8);
    row.matched = (row.count & kMatchedBit) != 0;
    // The stored count keeps the matched flag in its top bit; callers get the flag and the count
    // apart.
    row.count &= ~kMatchedBit;
    p += 16;
    const uint64_t cells = read_varint(p, end);
    const uint64_t key = read_varint(p, end);
    check_invariant(cells <= static_cast<uint64_t>(end - p) && key <= cells, "a stored row past its block");
    row.cells = std::string_view(p, static_cast<size_t>(cells));
    row.key = row.cells.substr(0, static_cast<size_t>(key));
    return row;
}

}  // namespace quorvex
