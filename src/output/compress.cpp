/*
 * Turns the report payload into one gzip member and then Base64 text. A payload of at most one
 * block is deflated as a single stream. A larger one is cut into blocks that run_claimed_blocks
 * compresses on several workers. Those blocks are laid end to end after the header, with a CRC-32
 * combined from their per-block CRCs. Every allocation failure becomes a labelled out-of-memory
 * error, not an exception.
 */
#include "output/compress.h"

#include <zlib.h>

#include <algorithm>

#include "base/alloc.h"
#include "base/parallel.h"

namespace quorvex {

namespace {

constexpr std::string_view kLabelCompressedReport = "the compressed report";
constexpr std::string_view kLabelCompressedBlock = "one compressed block";
constexpr std::string_view kLabelBase64 = "the report payload, base64";

// Resizes `out` to `size` bytes, or the labelled out-of-memory error for `reported` bytes.
Status try_resize(std::string& out, size_t size, std::string_view label, uint64_t reported) {
    // Any std::exception from resize, length errors included, becomes the labelled out-of-memory
    // error.
    try {
        out.resize(size);
    } catch (const std::exception&) {
        return std::unexpected(make_out_of_memory_error(label, reported));
    }
    return {};
}

// live is set only after deflateInit2 succeeds, so deflateEnd runs on every return path that needs
// it and never on an uninitialised stream.
struct DeflateStream {
    z_stream zs{};
    bool live = false;
    ~DeflateStream() {
        if (live) deflateEnd(&zs);
    }
};

// Raw-deflates `input` at level 6 onto the end of `out`, growing it as needed
// (to max(2 × capacity, capacity + 64 KiB)). `is_last` finishes the stream;
// otherwise a full flush ends the output on a byte boundary.
Status raw_deflate(std::string& out, std::string_view input, bool is_last, std::string_view label,
                   std::string_view failure) {
    DeflateStream s;
    // Window bits -15 make raw deflate with no zlib header or checksum, since the callers write
    // the gzip header and trailer themselves.
    if (deflateInit2(&s.zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return fail(std::string(failure));
    s.live = true;
    size_t produced = out.size();
    // out.size() serves as the writable room while `produced` marks the real end. Any reserved
    // capacity is used first, and there are at least 64 bytes of room.
    TRY(try_resize(out, std::max(out.capacity(), produced + 64), label, produced + 64));

    // Grows only when the room is used up. For example, a size of 100000 grows to max(200000,
    // 165536) = 200000, and a size of 40000 grows to 105536.
    auto grow_if_full = [&]() -> Status {
        if (produced < out.size()) return {};
        size_t capacity = out.size();
        return try_resize(out, std::max(capacity * 2, capacity + 65536), label, capacity + 65536);
    };
    auto point = [&] {
        s.zs.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
        // avail_out is a 32-bit uInt, so very large room is offered in parts of at most UINT32_MAX
        // bytes.
        s.zs.avail_out = static_cast<uInt>(std::min<size_t>(out.size() - produced, UINT32_MAX));
    };
    // Adds the bytes deflate wrote in this call.
    auto settle = [&](uInt room_before) { produced += room_before - s.zs.avail_out; };

    s.zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    s.zs.avail_in = static_cast<uInt>(input.size());  // at most one block or 256 KiB
    while (s.zs.avail_in > 0) {
        TRY(grow_if_full());
        point();
        uInt in_before = s.zs.avail_in, room_before = s.zs.avail_out;
        int rc = deflate(&s.zs, Z_NO_FLUSH);
        settle(room_before);
        if (rc != Z_OK && rc != Z_BUF_ERROR) return fail(std::string(failure));
        // No input taken while room was left means deflate cannot progress; this fails instead of
        // looping forever.
        if (s.zs.avail_in == in_before && s.zs.avail_out > 0) return fail("the compressor stopped taking input");
    }
    // Z_FINISH repeats until Z_STREAM_END. A full flush is complete once deflate returns with room
    // to spare, because all pending output has then been written.
    int mode = is_last ? Z_FINISH : Z_FULL_FLUSH;
    for (;;) {
        TRY(grow_if_full());
        point();
        uInt room_before = s.zs.avail_out;
        int rc = deflate(&s.zs, mode);
        settle(room_before);
        if (rc == Z_STREAM_END) break;
        if (rc != Z_OK && rc != Z_BUF_ERROR) return fail(std::string(failure));
        if (s.zs.avail_out > 0) {
            if (!is_last) break;
            // Finishing that wrote nothing into free room would never reach Z_STREAM_END.
            if (s.zs.avail_out == room_before) return fail("the compressor stopped taking input");
        }
    }
    // Drops the unused room beyond the bytes produced.
    out.resize(produced);
    return {};
}

// The gzip trailer stores its two 32-bit fields little-endian.
void put_le32(std::string& out, uint32_t v) {
    char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                 static_cast<char>(v >> 24)};
    out.append(b, 4);
}

uint32_t crc_of(std::string_view bytes) {
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// Reserves about half the payload plus 64 bytes as a first guess; raw_deflate grows the string
// when this is short.
Status reserve_member(std::string& out, size_t payload_size) {
    uint64_t want = payload_size / 2 + 64;
    return try_reserve_more(out, want, kLabelCompressedReport);
}

Result<std::string> gzip_single_stream(std::string_view payload) {
    std::string out;
    TRY(reserve_member(out, payload.size()));
    // Header, raw deflate stream, then CRC-32 and input size; the size is cast to 32 bits.
    out.append(reinterpret_cast<const char*>(kGzipHeader), sizeof kGzipHeader);
    TRY(raw_deflate(out, payload, true, kLabelCompressedReport, "corrupt deflate stream"));
    TRY(try_reserve_more(out, 8, kLabelCompressedReport));
    put_le32(out, crc_of(payload));
    put_le32(out, static_cast<uint32_t>(payload.size()));
    return out;
}

Result<std::string> gzip_blocks(std::string_view payload, uint64_t workers) {
    // Rounds up: 600000 bytes gives 3 blocks of 262144, 262144 and 75712 bytes, and only block 2
    // finishes the stream.
    uint64_t blocks = (payload.size() + kPayloadBlockBytes - 1) / kPayloadBlockBytes;
    auto all = TRY(run_claimed_blocks<CompressedBlock>(
        blocks, workers, "a gzip worker failed", kLabelCompressedBlock,
        [&](uint64_t index) { return compress_payload_block(payload, index, blocks - 1); }));

    std::string member;
    TRY(reserve_member(member, payload.size()));
    LabelledBufferWriter out(member, std::string(kLabelCompressedReport));
    bool ok = out.write(std::string_view(reinterpret_cast<const char*>(kGzipHeader), sizeof kGzipHeader));
    uLong crc = crc32(0, nullptr, 0);
    // Stops at the first failed write. crc32_combine folds each block's CRC in order using its
    // length, and each block's bytes are freed once copied, to lower peak memory.
    for (uint64_t i = 0; i < all.size() && ok; ++i) {
        ok = out.write(all[i].deflated);
        crc = crc32_combine(crc, all[i].crc, static_cast<z_off_t>(all[i].length));
        std::string().swap(all[i].deflated);
    }
    char trailer[8];
    // The size field is the payload length cut to 32 bits.
    uint32_t c = static_cast<uint32_t>(crc), n = static_cast<uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i) {
        trailer[i] = static_cast<char>(c >> (8 * i));
        trailer[4 + i] = static_cast<char>(n >> (8 * i));
    }
    ok = ok && out.write(std::string_view(trailer, 8));
    if (!ok) return std::unexpected(out.take_error());
    return member;
}

}  // namespace

// substr clamps, so the last block is whatever remains after index × 262144 bytes.
std::string_view payload_block(std::string_view payload, uint64_t index) {
    return payload.substr(static_cast<size_t>(index) * kPayloadBlockBytes, kPayloadBlockBytes);
}

Result<std::string> deflate_payload_block(std::string_view block, bool is_last) {
    std::string out;
    // First guess: half the block plus 1024 bytes.
    uint64_t first = block.size() / 2 + 1024;
    TRY(try_reserve_more(out, first, kLabelCompressedBlock));
    TRY(raw_deflate(out, block, is_last, kLabelCompressedBlock,
                    "cannot compress the report: deflate compression error"));
    return out;
}

Result<CompressedBlock> compress_payload_block(std::string_view payload, uint64_t index, uint64_t last_index) {
    std::string_view input = payload_block(payload, index);
    CompressedBlock b;
    b.deflated = TRY(deflate_payload_block(input, index == last_index));
    b.crc = crc_of(input);
    b.length = static_cast<uint32_t>(input.size());
    return b;
}

Result<std::string> gzip_payload(std::string_view payload, uint64_t workers) {
    // At most 262144 bytes takes the single-stream path with no CRC combining.
    if (payload.size() <= kPayloadBlockBytes) return gzip_single_stream(payload);
    // 0 workers means the available parallelism capped at kMaxWorkers, with 1 as the floor if that
    // is still 0.
    if (workers == 0) workers = std::min(available_parallelism(), kMaxWorkers);
    if (workers == 0) workers = 1;
    return gzip_blocks(payload, workers);
}

Result<std::string> encode_base64(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Four characters per started group of three bytes: 5 bytes give 2 groups and 8 characters.
    uint64_t groups = (bytes.size() + 2) / 3;
    uint64_t size = groups * 4;
    std::string out;
    TRY(try_reserve_more(out, size, kLabelBase64));
    out.resize(static_cast<size_t>(size));
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    char* o = out.data();
    size_t n = bytes.size(), i = 0;
    for (; i + 3 <= n; i += 3, o += 4) {
        uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
        o[0] = kAlphabet[v >> 18];
        o[1] = kAlphabet[(v >> 12) & 63];
        o[2] = kAlphabet[(v >> 6) & 63];
        o[3] = kAlphabet[v & 63];
    }
    // One leftover byte gives two characters and "==", and two leftover bytes give three
    // characters and "=". For example, byte 0x4D gives v >> 18 = 19 and (v >> 12) & 63 = 16.
    if (size_t rest = n - i; rest > 0) {
        uint32_t v = uint32_t{in[i]} << 16;
        if (rest == 2) v |= uint32_t{in[i + 1]} << 8;
        o[0] = kAlphabet[v >> 18];
        o[1] = kAlphabet[(v >> 12) & 63];
        o[2] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        o[3] = '=';
    }
    // Every character comes from the alphabet or is '=': the text is ASCII.
    return out;
}

// The Base64 text is built from the whole gzip member, which stays in memory until encoding ends.
Result<std::string> compress_payload_base64(std::string_view payload, uint64_t workers) {
    auto member = TRY(gzip_payload(payload, workers));
    return encode_base64(member);
}

}  // namespace quorvex
