#include "cli/nested_columns_check.h"

#include "input/parquet/narrow_footer.h"
#include "output/nested_columns_note.h"

namespace quorvex {

namespace {

std::string describe_side(const char* side, const std::string& path, bool parquet) {
    if (!parquet) return "";
    auto nested = read_nested_column_names(path);
    return nested ? format_nested_columns_note(side, *nested) : "";
}

}  // namespace

std::string describe_nested_columns(const std::string& path_a, const std::string& path_b, bool parquet_a,
                                    bool parquet_b) {
    return describe_side("A", path_a, parquet_a) + describe_side("B", path_b, parquet_b);
}

}  // namespace quorvex
