#include "input/parquet/decompress.h"

#include <zstd.h>

#include "base/alloc.h"
#include "base/varint.h"
#include "input/inflate_step.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

namespace quorvex {

namespace {

constexpr std::string_view kLabelPage = "a decompressed Parquet page";

const uint8_t* bytes_of(std::string_view s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// The most output that `input` bytes can possibly yield in a format whose best
// ratio is `ratio`, used to size the first reservation of a page whose header
// may lie about its size.
uint64_t plausible_size(uint64_t input, uint64_t ratio, uint64_t expected) {
    uint64_t bound = saturating_bytes(input, ratio);
    if (bound > UINT64_MAX - 1024) bound = UINT64_MAX - 1024;
    return std::min(expected, bound + 1024);
}

// Grows `out` so that it holds at least `need` bytes, never beyond `limit`
// (need ≤ limit).
Status grow_to(PageBuffer& out, uint64_t need, uint64_t limit) {
    if (need <= out.capacity()) return {};
    uint64_t doubled = saturating_bytes(out.capacity(), 2);
    return out.reserve(std::min(limit, std::max(need, doubled)));
}

// Where a block decoder writes: a page buffer that grows towards the declared
// size as the output needs it, or a caller's area that already holds it.
// capacity() is how many bytes may be written from data(): past the bytes
// produced, the decoders' fast paths write whole blocks into that room and the
// next element writes over what lies beyond its end.
struct GrowingOutput {
    PageBuffer& buffer;
    uint64_t limit;
    Status ensure(uint64_t need) { return grow_to(buffer, need, limit); }
    char* data() { return buffer.data(); }
    uint64_t capacity() const { return buffer.capacity(); }
};

struct FixedOutput {
    char* area;
    uint64_t size;
    Status ensure(uint64_t) { return {}; }
    char* data() { return area; }
    uint64_t capacity() const { return size; }
};

// Room a growing page buffer is given past its declared size, so that the
// fast paths reach the last elements of a page.
constexpr uint64_t kBlockCopyRoom = 64;

// Copies `length` bytes from `offset` bytes back in the output (the regions may
// overlap, repeating a short pattern), as Snappy and LZ4 matches do, with `room`
// bytes writable from `dst`. Where the room holds the copy rounded up to 16
// bytes, it moves blocks of 16 or 8 bytes: each block's source lies wholly
// before its destination when the offset is at least the block's size, so the
// blocks read only bytes already produced.
[[gnu::always_inline]] inline void copy_match(char* dst, uint64_t offset, uint64_t length, uint64_t room) {
    const char* src = dst - offset;
    const bool blocks = ((length + 15) & ~uint64_t{15}) <= room;
    if (blocks && offset >= 16) {
        for (uint64_t i = 0; i < length; i += 16) std::memcpy(dst + i, src + i, 16);
    } else if (blocks && offset >= 8) {
        for (uint64_t i = 0; i < length; i += 8) std::memcpy(dst + i, src + i, 8);
    } else if (offset >= length) {
        std::memcpy(dst, src, static_cast<size_t>(length));
    } else {
        for (uint64_t i = 0; i < length; ++i) dst[i] = src[i];
    }
}

// Appends the `length` bytes of a match `offset` bytes back, growing the output.
template <class Out>
[[gnu::always_inline]] inline Status copy_back_reference(Out& out, uint64_t& produced, uint64_t offset,
                                                         uint64_t length, uint64_t expected) {
    if (offset == 0 || offset > produced)
        return fail("a compressed Parquet page refers to bytes before the start of the page");
    if (length > expected - produced) return std::unexpected(make_page_size_error(produced + length, expected));
    if (length > out.capacity() - produced) TRY(out.ensure(produced + length));
    copy_match(out.data() + produced, offset, length, out.capacity() - produced);
    produced += length;
    return {};
}

// The elements of a Snappy raw block from `pos` on, never producing more than
// `expected` bytes; returns the bytes produced. While 65 input bytes are in hand
// and the output has 64 bytes of room, an element with a short literal (the
// length in its tag) or a copy is read and moved in blocks with no other check
// than the ones its bytes need; every other element goes the careful way.
template <class Out>
Result<uint64_t> decode_snappy_elements(const uint8_t* in, size_t n, size_t pos, Out& out, uint64_t expected) {
    uint64_t produced = 0;
    while (pos < n) {
        {
            char* const area = out.data();
            const uint64_t capacity = out.capacity();
            while (n - pos >= 65 && capacity - produced >= 64) {
                const uint8_t tag = in[pos];
                uint64_t length, offset;
                switch (tag & 3) {
                    case 0:
                        length = (tag >> 2) + 1u;
                        if (length > 60) goto careful;
                        if (length > expected - produced)
                            return std::unexpected(make_page_size_error(produced + length, expected));
                        for (uint64_t i = 0; i < length; i += 16) std::memcpy(area + produced + i, in + pos + 1 + i, 16);
                        pos += 1 + length;
                        produced += length;
                        continue;
                    case 1:
                        length = ((tag >> 2) & 7) + 4u;
                        offset = (static_cast<uint64_t>(tag >> 5) << 8) | in[pos + 1];
                        pos += 2;
                        break;
                    case 2:
                        length = (tag >> 2) + 1u;
                        offset = in[pos + 1] | (static_cast<uint64_t>(in[pos + 2]) << 8);
                        pos += 3;
                        break;
                    default:
                        length = (tag >> 2) + 1u;
                        offset = in[pos + 1] | (static_cast<uint64_t>(in[pos + 2]) << 8) |
                                 (static_cast<uint64_t>(in[pos + 3]) << 16) | (static_cast<uint64_t>(in[pos + 4]) << 24);
                        pos += 5;
                        break;
                }
                if (offset == 0 || offset > produced)
                    return fail("a compressed Parquet page refers to bytes before the start of the page");
                if (length > expected - produced)
                    return std::unexpected(make_page_size_error(produced + length, expected));
                copy_match(area + produced, offset, length, capacity - produced);
                produced += length;
            }
        }
    careful:
        if (pos >= n) break;
        uint8_t tag = in[pos++];
        uint64_t length = 0, offset = 0;
        switch (tag & 3) {
            case 0: {
                length = tag >> 2;
                if (length >= 60) {
                    size_t extra = static_cast<size_t>(length - 59);
                    if (n - pos < extra) return std::unexpected(make_compressed_page_truncated_error());
                    length = 0;
                    for (size_t i = 0; i < extra; ++i) length |= static_cast<uint64_t>(in[pos + i]) << (8 * i);
                    pos += extra;
                }
                length += 1;
                if (length > n - pos) return std::unexpected(make_compressed_page_truncated_error());
                if (length > expected - produced)
                    return std::unexpected(make_page_size_error(produced + length, expected));
                TRY(out.ensure(produced + length));
                std::memcpy(out.data() + produced, in + pos, static_cast<size_t>(length));
                pos += static_cast<size_t>(length);
                produced += length;
                continue;
            }
            case 1:
                if (n - pos < 1) return std::unexpected(make_compressed_page_truncated_error());
                length = ((tag >> 2) & 7) + 4;
                offset = (static_cast<uint64_t>(tag >> 5) << 8) | in[pos];
                pos += 1;
                break;
            case 2:
                if (n - pos < 2) return std::unexpected(make_compressed_page_truncated_error());
                length = (tag >> 2) + 1;
                offset = in[pos] | (static_cast<uint64_t>(in[pos + 1]) << 8);
                pos += 2;
                break;
            default:
                if (n - pos < 4) return std::unexpected(make_compressed_page_truncated_error());
                length = (tag >> 2) + 1;
                offset = in[pos] | (static_cast<uint64_t>(in[pos + 1]) << 8) |
                         (static_cast<uint64_t>(in[pos + 2]) << 16) | (static_cast<uint64_t>(in[pos + 3]) << 24);
                pos += 4;
                break;
        }
        TRY(copy_back_reference(out, produced, offset, length, expected));
    }
    return produced;
}

// Snappy raw block format.
Result<PageBuffer> decode_snappy(std::string_view input, uint64_t expected) {
    auto preamble = TRY(read_snappy_preamble(input));
    if (preamble.length != expected)
        return fail("a snappy Parquet page declares " + std::to_string(preamble.length) +
                    " bytes where its header says " + std::to_string(expected));

    PageBuffer out;
    // A Snappy element yields at most 64 bytes for 3 bytes of input.
    TRY(out.reserve(plausible_size(input.size(), kSnappyMostExpansion, expected) + kBlockCopyRoom));
    GrowingOutput sink{out, expected};
    auto produced = TRY(decode_snappy_elements(bytes_of(input), input.size(), preamble.elements_at, sink, expected));
    out.set_size(static_cast<size_t>(produced));
    return out;
}

// LZ4 block format, no frame.
Result<PageBuffer> decode_lz4_raw(std::string_view input, uint64_t expected) {
    const uint8_t* in = bytes_of(input);
    size_t n = input.size(), pos = 0;
    PageBuffer out;
    // A sequence yields at most about 255 bytes per byte of input.
    TRY(out.reserve(plausible_size(n, 256, expected) + kBlockCopyRoom));
    uint64_t produced = 0;
    auto read_length = [&](uint64_t& length) -> bool {
        if (length != 15) return true;
        for (;;) {
            if (pos >= n) return false;
            uint8_t b = in[pos++];
            length += b;
            if (b != 255) return true;
        }
    };
    while (pos < n) {
        uint8_t token = in[pos++];
        uint64_t literals = token >> 4;
        if (!read_length(literals)) return std::unexpected(make_compressed_page_truncated_error());
        if (literals > n - pos) return std::unexpected(make_compressed_page_truncated_error());
        if (literals > expected - produced) return std::unexpected(make_page_size_error(produced + literals, expected));
        if (literals > 0) {
            TRY(grow_to(out, produced + literals, expected));
            std::memcpy(out.data() + produced, in + pos, static_cast<size_t>(literals));
        }
        pos += static_cast<size_t>(literals);
        produced += literals;
        if (pos == n) break;
        if (n - pos < 2) return std::unexpected(make_compressed_page_truncated_error());
        uint64_t offset = in[pos] | (static_cast<uint64_t>(in[pos + 1]) << 8);
        pos += 2;
        uint64_t length = token & 15;
        if (!read_length(length)) return std::unexpected(make_compressed_page_truncated_error());
        length += 4;
        GrowingOutput sink{out, expected};
        TRY(copy_back_reference(sink, produced, offset, length, expected));
    }
    out.set_size(static_cast<size_t>(produced));
    return out;
}

// The output of a stream decoder (gzip, zstd): a page buffer first sized by the
// format's best ratio, grown whenever the decoder has filled it, up to one byte
// past the expected size, which shows that a body expands too far.
class StreamOutput {
public:
    explicit StreamOutput(uint64_t expected)
        : expected_(expected), limit_(expected == UINT64_MAX ? expected : expected + 1) {}

    // The first reservation, for `input` bytes of a format whose best ratio is `ratio`.
    Status start(uint64_t input, uint64_t ratio) {
        return buffer_.reserve(std::max<uint64_t>(1, plausible_size(input, ratio, limit_)));
    }
    // Room for at least one more byte.
    Status make_room() { return produced_ == buffer_.capacity() ? grow_to(buffer_, produced_ + 1, limit_) : Status{}; }
    char* data() { return buffer_.data(); }
    uint64_t capacity() const { return buffer_.capacity(); }
    uint64_t produced() const { return produced_; }
    // The decoder has written up to `produced` bytes; more than expected is refused.
    Status produced_up_to(uint64_t produced) {
        produced_ = produced;
        if (produced_ > expected_) return std::unexpected(make_page_size_error(produced_, expected_));
        return {};
    }
    PageBuffer finish() {
        buffer_.set_size(static_cast<size_t>(produced_));
        return std::move(buffer_);
    }

private:
    PageBuffer buffer_;
    uint64_t expected_;
    uint64_t limit_;
    uint64_t produced_ = 0;
};

std::unexpected<RunError> gzip_error(std::string_view why) {
    return fail("a gzip Parquet page will not decode: " + std::string(why));
}

// A gzip body of one or more members.
Result<PageBuffer> decode_gzip(std::string_view input, uint64_t expected) {
    StreamOutput out(expected);
    // Deflate yields at most 1032 bytes per input byte.
    TRY(out.start(input.size(), 1032));
    z_stream z{};
    if (inflateInit2(&z, 15 + 16) != Z_OK) return gzip_error(z.msg ? z.msg : "the decoder cannot start");
    struct Ender {
        z_stream* z;
        ~Ender() { inflateEnd(z); }
    } ender{&z};

    size_t consumed = 0;
    for (;;) {
        TRY(out.make_room());
        const uint64_t produced = out.produced();
        const InflateStep step = inflate_step(z, input.data() + consumed, input.size() - consumed,
                                              out.data() + produced, out.capacity() - produced);
        consumed += step.took;
        TRY(out.produced_up_to(produced + step.gave));
        const int ret = step.code;
        if (ret == Z_STREAM_END) {
            if (consumed == input.size()) break;
            // Another member follows.
            if (inflateReset(&z) != Z_OK) return gzip_error("the decoder cannot restart");
            continue;
        }
        if (ret == Z_OK) continue;
        if (ret == Z_BUF_ERROR) {
            if (consumed == input.size() && out.produced() < out.capacity())
                return gzip_error("incomplete deflate stream");
            continue;  // the output was full; it grows above
        }
        if (ret == Z_MEM_ERROR) return std::unexpected(make_out_of_memory_error("the gzip decoder", 0));
        return gzip_error(z.msg ? z.msg : zError(ret));
    }
    return out.finish();
}

std::unexpected<RunError> zstd_error(std::string_view why) {
    return fail("a zstd Parquet page will not decode: " + std::string(why));
}

// One or more zstd frames, decoded with the streaming interface.
Result<PageBuffer> decode_zstd(std::string_view input, uint64_t expected) {
    StreamOutput out(expected);
    TRY(out.start(input.size(), 64));
    // Each thread keeps its decoder (and the buffers it has grown) from one page
    // to the next; it starts every page afresh.
    struct Decoder {
        ZSTD_DCtx* z = nullptr;
        ~Decoder() { ZSTD_freeDCtx(z); }
    };
    thread_local Decoder decoder;
    if (decoder.z == nullptr) decoder.z = ZSTD_createDCtx();
    ZSTD_DStream* z = decoder.z;
    if (z == nullptr) return std::unexpected(make_out_of_memory_error("the zstd decoder", 0));
    size_t r = ZSTD_DCtx_reset(z, ZSTD_reset_session_and_parameters);
    if (ZSTD_isError(r)) return zstd_error(ZSTD_getErrorName(r));
    r = ZSTD_initDStream(z);
    if (ZSTD_isError(r)) return zstd_error(ZSTD_getErrorName(r));
    r = ZSTD_DCtx_loadDictionary(z, nullptr, 0);
    if (ZSTD_isError(r)) return zstd_error(ZSTD_getErrorName(r));

    // The whole page goes to the decoder at once: a frame that lies whole in the
    // input and fits the output is then decoded straight into it, not through the
    // decoder's window. It is fed until it is used up and the decoder has nothing
    // left to flush; an empty page yields nothing.
    ZSTD_inBuffer in{input.data(), input.size(), 0};
    bool in_frame = false;  // the last call left a frame unfinished
    bool drained = input.empty();
    while (!drained) {
        TRY(out.make_room());
        ZSTD_outBuffer o{out.data(), static_cast<size_t>(out.capacity()), static_cast<size_t>(out.produced())};
        size_t ret = ZSTD_decompressStream(z, &o, &in);
        if (ZSTD_isError(ret)) return zstd_error(ZSTD_getErrorName(ret));
        TRY(out.produced_up_to(o.pos));
        if (ret == 0) {
            in_frame = false;
            if (in.pos < in.size) {
                r = ZSTD_DCtx_reset(z, ZSTD_reset_session_only);
                if (ZSTD_isError(r)) return zstd_error(ZSTD_getErrorName(r));
            }
        } else {
            in_frame = true;
        }
        drained = in.pos == in.size && o.pos < o.size;
    }
    if (in_frame) return zstd_error("incomplete frame");
    return out.finish();
}

}  // namespace

Status PageBuffer::reserve(uint64_t n) {
    if (n <= capacity_) return {};
    if (n > SIZE_MAX / 2) return std::unexpected(make_out_of_memory_error(kLabelPage, n));
    void* p = std::realloc(data_, static_cast<size_t>(n));
    if (p == nullptr) return std::unexpected(make_out_of_memory_error(kLabelPage, n));
    data_ = static_cast<char*>(p);
    capacity_ = static_cast<size_t>(n);
    return {};
}

Result<SnappyPreamble> read_snappy_preamble(std::string_view block) {
    const uint8_t* in = bytes_of(block);
    size_t n = block.size(), pos = 0;
    VarintBuilder declared;
    VarintStatus status;
    do {
        if (declared.bytes() == 6) return fail("a snappy Parquet page declares an absurd length");
        if (pos >= n) return std::unexpected(make_compressed_page_truncated_error());
        status = declared.add(in[pos++]);
    } while (status == VarintStatus::Truncated);
    return SnappyPreamble{declared.value(), pos};
}

Status decode_snappy_block_into(std::string_view block, const SnappyPreamble& preamble, char* out) {
    FixedOutput sink{out, preamble.length};
    auto produced =
        TRY(decode_snappy_elements(bytes_of(block), block.size(), preamble.elements_at, sink, preamble.length));
    if (produced != preamble.length) return std::unexpected(make_page_size_error(produced, preamble.length));
    return {};
}

RunError make_compressed_page_truncated_error() { return RunError("a compressed Parquet page ends mid-stream"); }

RunError make_page_size_error(uint64_t produced, uint64_t expected) {
    return RunError("a Parquet page decompressed to " + std::to_string(produced) + " bytes where its header says " +
                    std::to_string(expected));
}

std::optional<PageCodec> page_codec_of(int64_t code) {
    switch (code) {
        case 0:
            return PageCodec::None;
        case 1:
            return PageCodec::Snappy;
        case 2:
            return PageCodec::Gzip;
        case 6:
            return PageCodec::Zstd;
        case 7:
            return PageCodec::Lz4Raw;
        default:
            return std::nullopt;
    }
}

Result<PageBuffer> decompress_parquet_page(PageCodec codec, std::string_view input, uint64_t expected) {
    Result<PageBuffer> out;
    switch (codec) {
        case PageCodec::None: {
            PageBuffer copy;
            if (input.size() == expected) {
                TRY(copy.reserve(std::max<uint64_t>(1, input.size())));
                std::memcpy(copy.data(), input.data(), input.size());
                copy.set_size(input.size());
            }
            out = std::move(copy);
            if (input.size() != expected) return std::unexpected(make_page_size_error(input.size(), expected));
            break;
        }
        case PageCodec::Snappy:
            out = decode_snappy(input, expected);
            break;
        case PageCodec::Gzip:
            out = decode_gzip(input, expected);
            break;
        case PageCodec::Zstd:
            out = decode_zstd(input, expected);
            break;
        case PageCodec::Lz4Raw:
            out = decode_lz4_raw(input, expected);
            break;
    }
    PageBuffer page = TRY(std::move(out));
    if (page.size() != expected) return std::unexpected(make_page_size_error(page.size(), expected));
    return page;
}

}  // namespace quorvex
