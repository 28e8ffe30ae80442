// The narrow Parquet reader's byte-array columns from arbitrary files: the first
// byte picks the column, the rest is the file. Every handle it returns must name
// bytes inside the file or inside the column's expanded bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "input/parquet/byte_array_column.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::string_view file(reinterpret_cast<const char*>(data) + 1, size - 1);
    auto column = quorvex::read_parquet_column_values(file, data[0] % 4, "fuzz.parquet");
    if (!column) return 0;
    const uint64_t limit = column->expanded.empty() ? file.size() : column->expanded.size();
    auto check = [&](quorvex::ValueHandle h) {
        if (quorvex::is_null_value(h)) return;
        if (quorvex::value_offset(h) + quorvex::value_length(h) > limit) __builtin_trap();
    };
    for (auto h : column->dictionary) check(h);
    for (auto h : column->handles) check(h);
    for (uint32_t i : column->indices)
        if (i != quorvex::kNullDictionaryIndex && i >= column->dictionary.size()) __builtin_trap();
    if (column->dictionary_encoded ? !column->handles.empty() : !column->indices.empty()) __builtin_trap();
    return 0;
}
