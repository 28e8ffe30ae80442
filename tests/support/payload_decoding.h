// Decoders for the report tests: the compressed payload is always checked by
// decoding it with zlib, never by comparing compressed bytes.
#pragma once

#include <zlib.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quorvex::testing_util {

// Inflates `data` with zlib's window bits `window_bits` until the stream ends,
// an error, or (with Z_SYNC_FLUSH) the input is used up; `ended` tells whether
// the stream's end was met, `left` how many input bytes were not read.
inline std::string inflate_with(std::string_view data, int window_bits, int flush, bool& ended, size_t& left) {
    z_stream zs{};
    if (inflateInit2(&zs, window_bits) != Z_OK) throw std::runtime_error("inflateInit2");
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    std::string out;
    char buf[65536];
    int rc;
    do {
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, flush);
        out.append(buf, sizeof buf - zs.avail_out);
    } while (rc == Z_OK && (flush == Z_NO_FLUSH || zs.avail_in > 0 || zs.avail_out == 0));
    ended = rc == Z_STREAM_END;
    left = zs.avail_in;
    inflateEnd(&zs);
    return out;
}

// Inflates a whole gzip member (window bits 15 + 16: gzip only); nullopt when it
// is not exactly one valid member.
inline std::optional<std::string> gunzip(std::string_view member) {
    bool ended = false;
    size_t left = 0;
    std::string out = inflate_with(member, 15 + 16, Z_NO_FLUSH, ended, left);
    if (!ended || left != 0) return std::nullopt;
    return out;
}

// Inflates raw deflate data; `finished` tells whether the final block was met.
inline std::string inflate_raw(std::string_view data, bool& finished) {
    size_t left = 0;
    return inflate_with(data, -15, Z_SYNC_FLUSH, finished, left);
}

inline std::optional<std::string> base64_decode(std::string_view text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    for (size_t i = 0; i < text.size(); i += 4) {
        int v[4];
        int pad = 0;
        for (int j = 0; j < 4; ++j) {
            char c = text[i + j];
            if (c == '=' && i + 4 == text.size() && j >= 2) {
                v[j] = 0;
                ++pad;
                continue;
            }
            if (pad > 0) return std::nullopt;
            v[j] = value(c);
            if (v[j] < 0) return std::nullopt;
        }
        uint32_t n = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
        out += static_cast<char>(n >> 16);
        if (pad < 2) out += static_cast<char>((n >> 8) & 255);
        if (pad < 1) out += static_cast<char>(n & 255);
    }
    return out;
}

}  // namespace quorvex::testing_util
