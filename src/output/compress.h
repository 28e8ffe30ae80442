// The report payload's travel form: one gzip member (RFC 1952) in Base64.
//
// Up to 256 KiB the payload goes through one deflate stream. Above that it is cut
// into independent 256 KiB blocks that every available processor deflates at
// once; each block but the last ends with a full flush, only the last carries the
// final-block bit, so the blocks laid end to end form one valid deflate stream,
// and the member's CRC-32 is combined from the blocks' CRCs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace quorvex {

inline constexpr size_t kPayloadBlockBytes = 262144;

// The ten header bytes of every member we write: deflate, no flags, no time,
// operating system unknown.
inline constexpr unsigned char kGzipHeader[10] = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff};

// Block `index` of the payload cut into kPayloadBlockBytes blocks.
std::string_view payload_block(std::string_view payload, uint64_t index);

struct CompressedBlock {
    std::string deflated;
    uint32_t crc = 0;     // CRC-32 of the block's input
    uint32_t length = 0;  // the block's input length
};

// One independent raw-deflate block at level 6: a full flush ends every block but
// the last, which finishes the stream.
Result<std::string> deflate_payload_block(std::string_view block, bool is_last);

// Block `index` of the payload deflated, with its CRC-32 and length; the block
// `last_index` finishes the stream.
Result<CompressedBlock> compress_payload_block(std::string_view payload, uint64_t index, uint64_t last_index);

// The gzip member of the payload; `workers` bounds the block-parallel path
// (0 means the processors available to the process).
Result<std::string> gzip_payload(std::string_view payload, uint64_t workers = 0);

// RFC 4648 standard alphabet, '=' padding, no line breaks.
Result<std::string> encode_base64(std::string_view bytes);

// gzip_payload, then encode_base64.
Result<std::string> compress_payload_base64(std::string_view payload, uint64_t workers = 0);

}  // namespace quorvex
