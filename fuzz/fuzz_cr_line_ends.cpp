// Fuzzes reading a text whose lines may end with bare CRs: the sniff of its start,
// then the reader that hands each line-ending CR over as an LF.
//
// Input: one control byte (read size, where the text is cut in two), then the
// text. Checked on every input: reading ends and never fails on a text held in
// memory; the text read has the length of the bytes given and differs from them
// only where a CR became an LF; reading in small steps and in one go gives the
// same text; and turning CRs into LFs in two pieces, carrying the quoting from
// the first to the second, gives what one call over the whole text gives.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "input/byte_reader.h"
#include "input/cr_line_ends.h"

using namespace quorvex;

namespace {

void require(bool ok) {
    if (!ok) std::abort();
}

std::string read_all(std::string_view bytes, uint64_t step) {
    auto peeking = std::make_unique<PeekingByteReader>(std::make_unique<MemoryByteReader>(bytes));
    auto reader = read_line_ends_as_line_feeds(std::move(peeking));
    require(reader.has_value());
    std::string text;
    std::string buffer(step, '\0');
    for (;;) {
        auto got = (*reader)->read(buffer.data(), step);
        require(got.has_value());
        require(*got <= step);
        if (*got == 0) break;
        text.append(buffer.data(), *got);
        require(text.size() <= bytes.size());
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint64_t step = 1 + (data[0] & 0x0F) * 5;
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);

    const std::string small = read_all(bytes, step);
    require(small == read_all(bytes, 1u << 16));
    require(small.size() == bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) require(small[i] == bytes[i] || (bytes[i] == '\r' && small[i] == '\n'));

    for (bool csv_quotes : {false, true}) {
        std::string whole = bytes, pieces = bytes;
        bool quoted = false;
        bare_crs_to_line_feeds(whole.data(), whole.size(), csv_quotes, quoted);
        const size_t cut = bytes.empty() ? 0 : (data[0] >> 4) * bytes.size() / 16;
        bool carried = false;
        bare_crs_to_line_feeds(pieces.data(), cut, csv_quotes, carried);
        bare_crs_to_line_feeds(pieces.data() + cut, pieces.size() - cut, csv_quotes, carried);
        require(whole == pieces && quoted == carried);
    }
    return 0;
}
