// Parquet pages of the full reader: page headers, and page bodies located,
// bounds-checked and decompressed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "input/parquet/decompress.h"

namespace quorvex {

// Page types.
inline constexpr int32_t kDataPage = 0;
inline constexpr int32_t kIndexPage = 1;
inline constexpr int32_t kDictionaryPage = 2;
inline constexpr int32_t kDataPageV2 = 3;

struct PageHeaderInfo {
    uint64_t uncompressed_page_size = 0;
    uint64_t compressed_page_size = 0;
    uint64_t num_values = 0;
    uint64_t definition_levels_byte_length = 0;
    uint64_t repetition_levels_byte_length = 0;
    uint64_t data_start = 0;  // file offset of the body
    int32_t page_type = kDataPage;
    int32_t encoding = 0;
    bool is_compressed = true;
};

// The header that starts at `offset` (which must lie inside `file`).
Result<PageHeaderInfo> read_page_header(std::string_view file, uint64_t offset);

// The page's stored body (compressed as it is), or "a Parquet page runs past the
// end of the file".
Result<std::string_view> page_body(std::string_view file, const PageHeaderInfo& header);

// A page body, bounds-checked and decompressed: for a data page (v1 or v2) its
// definition levels and its values section; for a dictionary page its values.
// The views point into the mapped file (uncompressed bodies) or into `storage`.
struct PageParts {
    std::string_view definition_levels;
    std::string_view values;
    PageBuffer storage;
};

// Definition levels are looked for only when `optional`.
Result<PageParts> load_data_page(std::string_view file, const PageHeaderInfo& header, PageCodec codec, bool optional);
Result<PageParts> load_dictionary_page(std::string_view file, const PageHeaderInfo& header, PageCodec codec);

}  // namespace quorvex
