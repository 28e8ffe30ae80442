// The nested columns of the Parquet inputs, told after a comparison that left
// them out (a comparison that reads one is refused by the engine).
#pragma once

#include <string>

namespace quorvex {

// The notes on stderr for each Parquet side's nested columns (output/
// nested_columns_note.h), A's first; "" when there are none. A footer that
// cannot be read again gives no note: the comparison has read it already.
std::string describe_nested_columns(const std::string& path_a, const std::string& path_b, bool parquet_a,
                                    bool parquet_b);

}  // namespace quorvex
