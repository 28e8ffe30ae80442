// Page decompression with each codec, and whole column chunks (headers, bodies,
// levels, encodings, rendering) read from arbitrary bytes.
//
// Byte 0 chooses the mode and codec (and, for a chunk, whether the data pages before
// row 4 * byte 4 are passed over and whether values come as value bytes), bytes 1-4
// the expected size or the column's shape; the rest is the page body or the chunk.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "input/parquet/column_chunk.h"
#include "input/parquet/decompress.h"
#include "input/parquet/file_metadata.h"
#include "input/parquet/pages.h"

using namespace quorvex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    uint8_t selector = data[0];
    auto codec = static_cast<PageCodec>(selector % 5);
    std::string_view rest(reinterpret_cast<const char*>(data + 5), size - 5);
    if ((selector & 0x80) == 0) {
        uint32_t expected;
        std::memcpy(&expected, data + 1, 4);
        auto out = decompress_parquet_page(codec, rest, expected);
        if (out && out->size() != expected) __builtin_trap();
        // A Snappy block decoded into an area of exactly its declared length (so
        // that a write past it is caught) gives what the page buffer holds.
        if (codec != PageCodec::Snappy) return 0;
        auto preamble = read_snappy_preamble(rest);
        if (!preamble || preamble->length > (1u << 20)) return 0;
        std::unique_ptr<char[]> area(new char[std::max<uint64_t>(preamble->length, 1)]);
        auto into = decode_snappy_block_into(rest, *preamble, area.get());
        if (out && preamble->length == expected &&
            (!into || std::memcmp(area.get(), out->data(), static_cast<size_t>(expected)) != 0))
            __builtin_trap();
        return 0;
    }
    ParquetColumnInfo column;
    column.name = "c";
    column.physical_type = static_cast<PhysicalType>(data[1] % 8);
    column.optional = (data[1] & 0x08) != 0;
    column.rendering.kind = static_cast<RenderKind>(data[2] % 9);
    column.rendering.is_signed = (data[2] & 0x10) != 0;
    column.rendering.unit = static_cast<TimeUnit>((data[2] >> 5) % 3);
    column.rendering.adjusted_to_utc = (data[2] & 0x80) != 0;
    column.rendering.scale = static_cast<int8_t>(data[3]);
    column.type_length = data[4] % 40;
    ColumnChunkInfo chunk;
    chunk.codec = codec;
    chunk.data_page_offset = 5;
    chunk.total_compressed_size = static_cast<int64_t>(size);
    chunk.num_values = 1 << 20;
    std::string_view file(reinterpret_cast<const char*>(data), size);
    DecodedColumn out;
    if ((selector & 0x40) != 0) out.skip_rows = uint64_t{data[4]} * 4;
    out.value_bytes = (selector & 0x20) != 0;
    auto rows = decode_column_chunk(file, column, chunk, 1 << 20, UINT64_MAX, out);
    if (rows) {
        // The handles are the rows from the first page read on, which holds the
        // first row wanted or comes after it.
        if (out.skip_rows == 0 && out.handles.size() != *rows) __builtin_trap();
        if (!out.handles.empty() && (out.first_row > out.skip_rows || out.first_row + out.handles.size() != *rows))
            __builtin_trap();
        for (FieldHandle h : out.handles) {
            if (is_special_handle(h)) continue;
            if (handle_offset(h) + handle_length(h) > out.text.size()) __builtin_trap();
        }
    }
    return 0;
}
