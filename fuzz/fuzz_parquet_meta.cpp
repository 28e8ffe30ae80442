// Footer metadata and page headers from arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "input/parquet/file_metadata.h"
#include "input/parquet/pages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto meta = quorvex::read_parquet_metadata(bytes);
    if (meta) {
        // Every row group holds one chunk per column once the metadata is accepted.
        for (const auto& group : meta->row_groups)
            if (group.chunks.size() != meta->columns.size()) __builtin_trap();
    }
    if (size > 0) {
        auto header = quorvex::read_page_header(bytes, 0);
        if (header && header->data_start > size) __builtin_trap();
    }
    return 0;
}
