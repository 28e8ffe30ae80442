// Where each column name sits in a header: the first column with exactly that
// name. The table is built once, so that finding every wanted column of a wide
// header stays linear in its width; the names come from the file, so the
// table's hash is keyed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/error.h"
#include "base/keyed_hash.h"

namespace quorvex {

class ColumnPositions {
public:
    // The positions of `header`'s names; the names are looked at where they are,
    // so `header` must outlive the table. May throw std::bad_alloc.
    explicit ColumnPositions(std::span<const std::string> header);
    // The same, an allocation failure as an error.
    static Result<ColumnPositions> of(std::span<const std::string> header);

    // The position of the first column named `name`, if any.
    std::optional<uint64_t> find(std::string_view name) const;

private:
    struct NameHash {
        HashKey key;
        size_t operator()(std::string_view name) const { return static_cast<size_t>(keyed_hash(key, name)); }
    };
    std::unordered_map<std::string_view, uint64_t, NameHash> first_;
};

}  // namespace quorvex
