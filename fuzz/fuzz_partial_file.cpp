// Reading a partial file from arbitrary bytes: the bytes as a whole file, as the
// main body of a file whose frame and checksum are right (so that the fuzzer
// reaches the body's reader past the checksum), and as the rows of the export
// lists of a file whose main body is right (so that it reaches the export rows'
// streaming reader). Reading gives a worded error or a partial that writes back
// to bytes that read back alike; never a crash.
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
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
constexpr size_t kHead = 12;  // the magic and the checksum

std::string compressed(std::string_view bytes) {
    std::string frame(ZSTD_compressBound(bytes.size()), '\0');
    const size_t n = ZSTD_compress(frame.data(), frame.size(), bytes.data(), bytes.size(), 1);
    if (ZSTD_isError(n)) std::abort();
    frame.resize(n);
    return frame;
}

// A file of the main body's frame and the export lists' frames with their row
// counts: its magic, version, lengths and checksum made right.
std::string framed(std::string_view body_frame, const std::vector<std::pair<std::string, uint64_t>>& lists) {
    std::string out("QVXPART\x03", 8);
    out.append(4, '\0');
    append_varint(out, kVersion.size());
    out.append(kVersion);
    append_varint(out, body_frame.size());
    append_varint(out, lists.size());
    for (const auto& [frame, rows] : lists) {
        append_varint(out, frame.size());
        append_varint(out, rows);
    }
    out.append(body_frame);
    for (const auto& list : lists) out.append(list.first);
    const uLong crc =
        crc32(0, reinterpret_cast<const Bytef*>(out.data() + kHead), static_cast<uInt>(out.size() - kHead));
    for (int i = 0; i < 4; ++i) out[8 + i] = static_cast<char>((crc >> (8 * i)) & 0xFF);
    return out;
}

uint64_t head_varint(std::string_view bytes, size_t& at) {
    uint64_t v = 0;
    if (read_uleb128(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), at, v) != VarintStatus::Ok)
        std::abort();
    return v;
}

// The main body's frame of a small partial that kept its export rows.
std::string sample_body_frame() {
    PartialFile p;
    p.version = std::string(kVersion);
    p.shard = KeyShard{0, 2};
    p.a = PartialInput{"a.csv", "a.csv", "/a.csv", 10, 1};
    p.b = PartialInput{"b.csv", "b.csv", "/b.csv", 11, 2};
    p.settings = {{"key", {"id"}}};
    EngineResult& r = p.result;
    r.contract = ContractBlock{{"id"}, {"x", "y"}, {}, {}, 3, 3};
    r.columns = {ColumnStats{"x", 1, 0, 0, {}}, ColumnStats{"y", 0, 0, 0, {}}};
    r.added =
        RowTable{{"id", "x", "y"}, {{ReportCell::text("k2"), ReportCell::text("1"), ReportCell::text("")}}, true, {}};
    r.exports = ExportRows{};
    r.exports->more_added = {{ReportCell::text("k3"), ReportCell::text("2"), ReportCell::text(std::nullopt)}};
    const std::string bytes = encode_partial_file(p).value();
    size_t at = kHead;
    at += head_varint(bytes, at);  // the version
    const uint64_t body = head_varint(bytes, at);
    const uint64_t lists = head_varint(bytes, at);
    for (uint64_t i = 0; i < 2 * lists; ++i) head_varint(bytes, at);
    return bytes.substr(at, body);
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
        reread->result.changed != partial->result.changed || reread->result.added != partial->result.added ||
        reread->key_repeats_a != partial->key_repeats_a || reread->key_repeats_b != partial->key_repeats_b ||
        reread->nested_a != partial->nested_a || reread->nested_b != partial->nested_b ||
        reread->result.exports.has_value() != partial->result.exports.has_value() ||
        (reread->result.exports && (reread->result.exports->more_added != partial->result.exports->more_added ||
                                    reread->result.exports->changed_a != partial->result.exports->changed_a)))
        std::abort();
}

// The bytes as the three export lists' rows: three row counts, then the lists'
// bytes, cut where two further bytes say.
std::vector<std::pair<std::string, uint64_t>> export_lists(std::string_view bytes) {
    if (bytes.size() < 5) return {};
    const uint64_t rows[3] = {static_cast<uint8_t>(bytes[0]), static_cast<uint8_t>(bytes[1]),
                              static_cast<uint8_t>(bytes[2])};
    std::string_view rest = bytes.substr(5);
    const size_t first = std::min<size_t>(rest.size(), static_cast<uint8_t>(bytes[3]) * rest.size() / 255);
    const size_t second = std::min<size_t>(rest.size() - first, static_cast<uint8_t>(bytes[4]) * rest.size() / 255);
    return {{compressed(rest.substr(0, first)), rows[0]},
            {compressed(rest.substr(first, second)), rows[1]},
            {compressed(rest.substr(first + second)), rows[2]}};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string body_frame = sample_body_frame();
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    read_and_write_back(bytes);
    read_and_write_back(framed(compressed(bytes), {}));
    if (auto lists = export_lists(bytes); !lists.empty()) read_and_write_back(framed(body_frame, lists));
    return 0;
}
