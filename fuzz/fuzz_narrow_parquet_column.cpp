// The narrow Parquet reader's columns (raw or rendered by the full reader) from
// arbitrary files: the first byte picks the column, the rest is the file. Every
// handle it returns must name bytes inside the file or inside the column's
// expanded bytes. The same column read chunk by chunk, and read by chunks on
// several threads as the Parquet column engine reads its key columns, must hold
// the same values row for row whenever the whole column reads, and the engine's
// reading must give the whole reader's error word for word when it does not.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/pqdiff/chunked_column_reader.h"
#include "engine/pqdiff/parquet_values.h"
#include "input/parquet/byte_array_column.h"
#include "input/parquet/narrow_footer.h"

namespace {

using Cells = std::vector<std::optional<std::string>>;

Cells cells_of(const quorvex::ParquetColumnValues& v, std::string_view file) {
    Cells out;
    for (uint64_t r = 0; r < v.rows(); ++r) {
        auto value = quorvex::value_in(v, file, r);
        out.push_back(value ? std::optional<std::string>(std::string(*value)) : std::nullopt);
    }
    return out;
}

// Every handle inside the bytes it names, every index inside the dictionary.
void check_bounds(const quorvex::ParquetColumnValues& v, std::string_view file) {
    const uint64_t limit = v.expanded.empty() ? file.size() : v.expanded.size();
    auto check = [&](quorvex::ValueHandle h) {
        if (quorvex::is_null_value(h)) return;
        if (quorvex::value_offset(h) + quorvex::value_length(h) > limit) __builtin_trap();
    };
    for (auto h : v.dictionary) check(h);
    for (auto h : v.handles) check(h);
    for (uint32_t i : v.indices)
        if (i != quorvex::kNullDictionaryIndex && i >= v.dictionary.size()) __builtin_trap();
    if (v.dictionary_encoded ? !v.handles.empty() : !v.indices.empty()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::string_view file(reinterpret_cast<const char*>(data) + 1, size - 1);
    const uint64_t index = data[0] % 4;
    auto column = quorvex::read_parquet_column_values(file, index, "fuzz.parquet");
    if (column) check_bounds(*column, file);

    auto footer = quorvex::read_parquet_footer(file, "fuzz.parquet");
    if (!footer || index >= footer->names.size()) return 0;

    // Chunk by chunk: each chunk in bounds; the chunks' rows are the column's rows.
    Cells chunked;
    bool every_chunk = true;
    quorvex::ChunkReadBuffers buffers;
    for (uint64_t g = 0; g < footer->row_groups.size(); ++g) {
        if (!quorvex::read_parquet_column_chunk(file, *footer, index, g, "fuzz.parquet", buffers)) {
            every_chunk = false;
            continue;
        }
        check_bounds(buffers.values, file);
        auto cells = cells_of(buffers.values, file);
        chunked.insert(chunked.end(), cells.begin(), cells.end());
    }
    if (column && (!every_chunk || chunked != cells_of(*column, file))) __builtin_trap();

    // As the engine reads its key columns: the whole reader's values or error.
    auto read =
        quorvex::read_columns_by_chunks({quorvex::ColumnToRead{file, &*footer, index, "fuzz.parquet", false}}, 3);
    if (!read) return 0;  // a worker's memory ran out
    auto& by_chunks = (*read)[0];
    if (column.has_value() != by_chunks.has_value()) __builtin_trap();
    if (!column) {
        if (column.error().message != by_chunks.error().message) __builtin_trap();
        if (column.error().fallback != by_chunks.error().fallback) __builtin_trap();
        return 0;
    }
    check_bounds(*by_chunks, file);
    if (by_chunks->dictionary_encoded != column->dictionary_encoded) __builtin_trap();
    if (cells_of(*by_chunks, file) != cells_of(*column, file)) __builtin_trap();
    return 0;
}
