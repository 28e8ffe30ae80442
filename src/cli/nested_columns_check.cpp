/*
 * Reads each input's nested column names for the note shown after a comparison, and formats that
 * note with A's before B's.
 */
#include "cli/nested_columns_check.h"

#include "input/parquet/narrow_footer.h"
#include "output/nested_columns_note.h"

namespace quorvex {

namespace {

std::vector<std::string> read_side(const std::string& path, bool parquet) {
    if (!parquet) return {};
    // Any failure to read the names is dropped and gives an empty list, the same as a side with no
    // nested columns.
    auto nested = read_nested_column_names(path);
    return nested ? std::move(*nested) : std::vector<std::string>{};
}

}  // namespace

NestedColumns read_nested_columns(const std::string& path_a, const std::string& path_b, bool parquet_a,
                                  bool parquet_b) {
    return NestedColumns{read_side(path_a, parquet_a), read_side(path_b, parquet_b)};
}

std::string describe_nested_columns(const NestedColumns& nested) {
    return format_nested_columns_note("A", nested.a) + format_nested_columns_note("B", nested.b);
}

}  // namespace quorvex
