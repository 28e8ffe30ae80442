// The nested columns of the Parquet inputs, told after a comparison that left
// them out (a comparison that reads one is refused by the engine).
#pragma once

#include <string>
#include <vector>

namespace quorvex {

// Each side's nested columns, by their dotted paths: none for a side that is no
// Parquet file, or whose footer cannot be read again (the comparison has read it
// already). A shard's partial file carries them to the merge.
struct NestedColumns {
    std::vector<std::string> a;
    std::vector<std::string> b;
    bool operator==(const NestedColumns&) const = default;
};

NestedColumns read_nested_columns(const std::string& path_a, const std::string& path_b, bool parquet_a,
                                  bool parquet_b);

// The notes on stderr for each side's nested columns (output/nested_columns_note.h),
// A's first; "" when there are none.
std::string describe_nested_columns(const NestedColumns& nested);

}  // namespace quorvex
