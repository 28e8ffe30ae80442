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

// A page header. Sizes and counts stored negative read as 0, and say so.
struct PageHeaderInfo {
    uint64_t uncompressed_page_size = 0;
    uint64_t compressed_page_size = 0;
    uint64_t num_values = 0;
    uint64_t definition_levels_byte_length = 0;
    uint64_t repetition_levels_byte_length = 0;
    uint64_t data_start = 0;  // file offset of the body
    int32_t page_type = kDataPage;
    int32_t encoding = 0;
    int32_t definition_level_encoding = 0;  // of a v1 data page
    bool is_compressed = true;
    bool has_v2_header = false;  // a DataPageHeaderV2 was met (set before it is read)
    bool negative_uncompressed_size = false;
    bool negative_compressed_size = false;
    bool negative_num_values = false;
};

struct ThriftCursor;

// Reads a page header's fields from `c` (all but data_start), for a reader that
// words the cursor's failures itself.
Status read_page_header_fields(ThriftCursor& c, PageHeaderInfo& info);

// The header that starts at `offset` (which must lie inside `file`).
Result<PageHeaderInfo> read_page_header(std::string_view file, uint64_t offset);

// A v1 data page's definition levels (after their four-byte little-endian
// length) and the values after them.
struct V1Levels {
    std::string_view levels;
    std::string_view values;
};
// Why a page did not split: too short for the length word, or for the levels.
enum class V1LevelsFault : uint8_t { None, NoLengthWord, PastPage };
V1LevelsFault split_v1_levels(std::string_view page, V1Levels& out);

// Whether the page's stored body lies inside a file of `file_size` bytes.
inline bool page_body_in_file(uint64_t file_size, const PageHeaderInfo& header) {
    return header.data_start <= file_size && header.compressed_page_size <= file_size - header.data_start;
}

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
