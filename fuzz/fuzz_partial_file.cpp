// Reading a partial file from arbitrary bytes: the bytes as a whole file, and as
// the body of a file whose frame and checksum are right (so that the fuzzer
// reaches the body's reader past the checksum). Reading gives a worded error or a
// partial that writes back to bytes that read back alike; never a crash.
#include <zlib.h>
#include <zstd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/varint.h"
#include "diff/partial_file.h"

using namespace quorvex;

namespace {

constexpr std::string_view kVersion = "fuzz";

// A file around `body`: its frame, checksum and version made right.
std::string framed(std::string_view body) {
    std::string out("QVXPART\x01", 8);
    out.append(4, '\0');
    append_varint(out, kVersion.size());
    out.append(kVersion);
    std::string frame(ZSTD_compressBound(body.size()), '\0');
    const size_t n = ZSTD_compress(frame.data(), frame.size(), body.data(), body.size(), 1);
    if (ZSTD_isError(n)) std::abort();
    out.append(frame.data(), n);
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(out.data() + 12), static_cast<uInt>(out.size() - 12));
    for (int i = 0; i < 4; ++i) out[8 + i] = static_cast<char>((crc >> (8 * i)) & 0xFF);
    return out;
}

void read_and_write_back(std::string_view bytes) {
    auto partial = decode_partial_file(bytes, "fuzz.part", kVersion);
    if (!partial) {
        if (partial.error().message.empty()) std::abort();
        return;
    }
    auto again = encode_partial_file(*partial);
    if (!again) std::abort();
    auto reread = decode_partial_file(*again, "fuzz.part", kVersion);
    if (!reread || reread->result.counts != partial->result.counts || reread->settings != partial->settings ||
        reread->result.changed != partial->result.changed)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    read_and_write_back(bytes);
    read_and_write_back(framed(bytes));
    return 0;
}
