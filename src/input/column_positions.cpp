/*
 * The constructor fills a name-to-position map sized for the header, of() turns its allocation
 * failure into an error, and find() looks names up.
 */
#include "input/column_positions.h"

#include <new>

#include "base/alloc.h"

namespace quorvex {

ColumnPositions::ColumnPositions(std::span<const std::string> header)
    : first_(header.size(), NameHash{draw_hash_key()}) {
    // try_emplace leaves an existing entry alone, so with a duplicate name the first position is
    // kept.
    for (uint64_t i = 0; i < header.size(); ++i) first_.try_emplace(header[i], i);
}

Result<ColumnPositions> ColumnPositions::of(std::span<const std::string> header) {
    try {
        return ColumnPositions(header);
    } catch (const std::bad_alloc&) {
        return std::unexpected(make_out_of_memory_error("the column names", saturating_bytes(header.size(), 48)));
    }
}

std::optional<uint64_t> ColumnPositions::find(std::string_view name) const {
    auto it = first_.find(name);
    if (it == first_.end()) return std::nullopt;
    return it->second;
}

}  // namespace quorvex
