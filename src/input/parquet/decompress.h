// Decompression of Parquet page bodies: none, Snappy and LZ4_RAW (block decoders
// of our own), gzip (zlib's stream decoder, every member) and zstd (the zstd
// library's streaming decoder). Output never grows past the size the page header
// declares: a body that would expand further stops with the size message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "base/error.h"

namespace quorvex {

enum class PageCodec : uint8_t { None = 0, Snappy = 1, Gzip = 2, Zstd = 3, Lz4Raw = 4 };

// The codec a column chunk's stored compression code names; none for the codes
// whose bodies this reader does not decode (LZO, Brotli, the deprecated LZ4
// framing, unknown codes).
std::optional<PageCodec> page_codec_of(int64_t code);

// An owned byte buffer with fallible growth and no zero-filling.
class PageBuffer {
public:
    PageBuffer() = default;
    PageBuffer(const PageBuffer&) = delete;
    PageBuffer& operator=(const PageBuffer&) = delete;
    PageBuffer(PageBuffer&& o) noexcept : data_(o.data_), size_(o.size_), capacity_(o.capacity_) {
        o.data_ = nullptr;
        o.size_ = o.capacity_ = 0;
    }
    PageBuffer& operator=(PageBuffer&& o) noexcept {
        if (this != &o) {
            std::free(data_);
            data_ = o.data_;
            size_ = o.size_;
            capacity_ = o.capacity_;
            o.data_ = nullptr;
            o.size_ = o.capacity_ = 0;
        }
        return *this;
    }
    ~PageBuffer() { std::free(data_); }

    // Grows the capacity to at least n bytes (contents kept), or the labelled
    // out-of-memory error "a decompressed Parquet page".
    Status reserve(uint64_t n);
    char* data() { return data_; }
    const char* data() const { return data_; }
    size_t size() const { return size_; }
    size_t capacity() const { return capacity_; }
    void set_size(size_t n) { size_ = n; }
    std::string_view view() const { return {data_, size_}; }

private:
    char* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

// Decompresses a page body to `expected` bytes (the header's uncompressed size).
Result<PageBuffer> decompress_parquet_page(PageCodec codec, std::string_view input, uint64_t expected);

// A Snappy element yields at most this many bytes per byte of the block.
inline constexpr uint64_t kSnappyMostExpansion = 22;

// Snappy raw blocks: the length the block declares in its preamble, and where
// its elements begin.
struct SnappyPreamble {
    uint64_t length = 0;
    size_t elements_at = 0;
};
Result<SnappyPreamble> read_snappy_preamble(std::string_view block);
// Decodes the block's elements into `out`, which holds exactly the declared
// length; a block that produces any other length fails.
Status decode_snappy_block_into(std::string_view block, const SnappyPreamble& preamble, char* out);

// "a compressed Parquet page ends mid-stream"
RunError make_compressed_page_truncated_error();
// "a Parquet page decompressed to {} bytes where its header says {}"
RunError make_page_size_error(uint64_t produced, uint64_t expected);

}  // namespace quorvex
