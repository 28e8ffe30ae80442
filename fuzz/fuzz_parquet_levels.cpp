// The RLE/bit-packed hybrid, definition levels, the delta decoders and every
// values encoding against a small dictionary, from arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "input/parquet/encodings.h"

using namespace quorvex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    // Byte 0 gives the bit width as data[0] % 40 and the values encoding as (data[0] / 40) % 8.
    // For example, 200 gives width 0 and kEncodings[5], which is 7.
    unsigned width = data[0] % 40;
    // Bytes 1 and 2 form a little-endian count of up to 65535, so 0x10 then 0x01 gives 272.
    uint64_t wanted = data[1] | (static_cast<uint64_t>(data[2]) << 8);
    uint8_t shape = data[3];
    std::string_view rest(reinterpret_cast<const char*>(data + 4), size - 4);

    {
        RleHybridDecoder d(rest, width);
        std::vector<uint32_t> out(wanted);
        (void)d.next_batch(out.data(), out.size());
    }
    {
        std::vector<uint8_t> flags;
        auto present = decode_definition_levels(rest, wanted, flags);
        // An accepted decode may count no more present values than wanted and must leave exactly
        // one flag for each wanted value.
        if (present && (*present > wanted || flags.size() != wanted)) __builtin_trap();
    }
    {
        auto d = decode_delta_binary_packed(rest, wanted, (shape & 1) != 0);
        if (d && (d->values.size() > wanted || d->consumed > rest.size())) __builtin_trap();
    }
    {
        std::vector<uint64_t> out;
        (void)unpack_bit_packed(rest, width + 25, wanted % 64, out);
    }

    ParquetColumnInfo column;
    column.name = "c";
    // The shape byte is split up: its low three bits give the physical type, bits 3 to 6 the
    // render kind modulo 9, bit 7 a scale of 3 or -2, and bit 6 signedness.
    column.physical_type = static_cast<PhysicalType>(shape % 8);
    column.rendering.kind = static_cast<RenderKind>((shape >> 3) % 9);
    column.rendering.scale = (shape & 0x80) ? 3 : -2;
    column.rendering.is_signed = (shape & 0x40) != 0;
    column.type_length = width % 20;
    std::string text;
    ValueRenderer renderer(column, text);
    ParquetDictionary dict;
    std::string plain;
    for (int i = 0; i < 3; ++i) plain += std::string(4, static_cast<char>(i)) + "abcdefghijklmnopqrstuvwxyz";
    (void)load_dictionary(plain, 2, renderer, dict);
    static const int32_t kEncodings[] = {0, 2, 3, 5, 6, 7, 8, 9};
    int32_t encoding = kEncodings[(data[0] / 40) % 8];
    std::vector<FieldHandle> out;
    auto ok = decode_page_values(encoding, rest, wanted, dict, renderer, out);
    // Decoded values may not outnumber wanted, and every handle that is not special must lie
    // inside the renderer's text.
    if (ok && out.size() > wanted) __builtin_trap();
    for (FieldHandle h : out)
        if (!is_special_handle(h) && handle_offset(h) + handle_length(h) > text.size()) __builtin_trap();
    return 0;
}
