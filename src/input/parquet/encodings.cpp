/*
 * Decodes Parquet page contents into field handles: definition levels, dictionary indices, PLAIN
 * values and the delta encodings. Decoders compare declared sizes with the bytes left before they
 * read, so short input ends in the mid-value error or a labelled one. The RLE/bit-packed hybrid
 * decoder keeps its current run between calls, so levels, dictionary indices and RLE booleans pull
 * values from it in batches of 1024. PLAIN values go straight to the renderer; the delta encodings
 * first expand integers with decode_delta_binary_packed and then render. decode_page_values picks
 * the decoder from the page's encoding code.
 */
#include "input/parquet/encodings.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/alloc.h"
#include "base/varint.h"

namespace quorvex {

namespace {

// A 128-bit accumulator lets BitReader hold up to seven leftover bits plus 64 new ones without
// losing the high bits of a 64-bit read.
__extension__ typedef unsigned __int128 u128;

constexpr std::string_view kLabelPageValues = "one handle per value of a Parquet page";

const uint8_t* bytes_of(std::string_view s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// mid_value is the shared error for bytes that end too soon; PLAIN pages use their own message.
std::unexpected<RunError> mid_value() { return std::unexpected(make_page_mid_value_error()); }
std::unexpected<RunError> plain_short() { return fail("a plain-encoded Parquet page ends mid-value"); }

// Widths of 64 and more give all ones, because shifting a 64-bit 1 left by 64 is undefined.
uint64_t low_mask(unsigned width) { return width >= 64 ? ~uint64_t(0) : (uint64_t(1) << width) - 1; }

// Reads values of up to 64 bits, least significant bit first.
class BitReader {
public:
    explicit BitReader(const uint8_t* p) : p_(p) {}
    // Loads whole bytes until at least `width` bits are buffered, returns the low `width` bits and
    // keeps the rest: with width 3 over the byte 0b10101101, the first read returns 0b101 = 5 and
    // leaves five bits. Width 0 returns 0 without touching memory. No end is checked here, so
    // callers must first prove the bytes exist with packed_bytes.
    uint64_t read(unsigned width) {
        if (width == 0) return 0;
        while (bits_ < width) {
            acc_ |= static_cast<u128>(*p_++) << bits_;
            bits_ += 8;
        }
        uint64_t v = static_cast<uint64_t>(acc_) & low_mask(width);
        acc_ >>= width;
        bits_ -= width;
        return v;
    }

private:
    const uint8_t* p_;
    u128 acc_ = 0;
    unsigned bits_ = 0;
};

// ceil(count × width / 8), or nullopt on overflow.
bool packed_bytes(uint64_t count, unsigned width, uint64_t& out) {
    // Multiplying in 128 bits keeps count × width from wrapping: 10 values of 3 bits are 30 bits,
    // rounded up to 4 bytes. It returns false when the byte count does not fit in 64 bits.
    u128 bits = static_cast<u128>(count) * width;
    u128 bytes = (bits + 7) / 8;
    if (bytes > UINT64_MAX) return false;
    out = static_cast<uint64_t>(bytes);
    return true;
}

// Every reservation of page handles shares one out-of-memory label.
Status reserve_handles(std::vector<FieldHandle>& out, uint64_t more) {
    return try_reserve_more(out, more, kLabelPageValues);
}


// Even inputs map to non-negative values and odd ones to negatives: 4 gives 2, and 3 gives −2.
int64_t zigzag(uint64_t v) { return static_cast<int64_t>((v >> 1) ^ (0 - (v & 1))); }

}  // namespace

RunError make_page_mid_value_error() { return RunError("a Parquet page ends in the middle of a value"); }

RunError make_delta_byte_array_truncated_error() { return RunError("a delta-byte-array Parquet page ends mid-value"); }

Result<uint64_t> read_page_varint(std::string_view bytes, size_t& position) {
    uint64_t value;
    // On success `position` moves past the varint. Running out of bytes is the mid-value error,
    // while a varint over ten bytes gets its own message.
    switch (read_uleb128(bytes_of(bytes), bytes.size(), position, value)) {
        case VarintStatus::Ok:
            return value;
        case VarintStatus::Truncated:
            return mid_value();
        case VarintStatus::TooLong:
            break;
    }
    return fail("a Parquet varint is longer than 64 bits");
}

Status unpack_bit_packed(std::string_view bytes, unsigned bit_width, uint64_t count, std::vector<uint64_t>& out) {
    if (bit_width > 64) return fail("a Parquet page packs values wider than 64 bits");
    uint64_t need;
    // The byte count is checked before anything is reserved or read, so an oversized `count` fails
    // without allocating. A width of 0 needs no bytes and appends zeros.
    if (!packed_bytes(count, bit_width, need) || need > bytes.size()) return mid_value();
    TRY(try_reserve_more(out, count, "unpacked Parquet values"));
    BitReader reader(bytes_of(bytes));
    for (uint64_t i = 0; i < count; ++i) out.push_back(reader.read(bit_width));
    return {};
}

// ---- RLE/bit-packed hybrid ----

Status RleHybridDecoder::next_run() {
    // Widths above 32 do not fit the uint32_t values or the group buffer, so they fail when the
    // first run is read.
    if (width_ > 32)
        return fail("a Parquet page declares a bit width of " + std::to_string(width_) +
                    " for its levels or indices, wider than 32");
    // A stream that ends where another run is needed is truncated.
    if (position_ >= bytes_.size()) return mid_value();
    auto header = TRY(read_page_varint(bytes_, position_));
    // The header's low bit picks the run kind and the rest is its count. For example, 0x10 is a
    // repeated run of 8 values, and 0x03 is one bit-packed group of eight.
    uint64_t count = header >> 1;
    // A zero count would make no progress, and next() would then decrement left_ from 0, so it is
    // treated as a truncated stream.
    if (count == 0) return mid_value();
    if (header & 1) {
        // count groups of eight values, count × width bytes.
        uint64_t size;
        // The whole run must lie within the bytes, because unpack_group later reads it without
        // bounds checks.
        if (__builtin_mul_overflow(count, uint64_t(width_), &size) || size > bytes_.size() - position_)
            return mid_value();
        repeated_ = false;
        packed_ = position_;
        position_ += static_cast<size_t>(size);
        // Eight values per group, saturating instead of wrapping. With width 0 the run's size is
        // 0, so nothing else bounds count. Only the values callers pull are decoded.
        left_ = count > UINT64_MAX / 8 ? UINT64_MAX : count * 8;
        // Marks the group buffer spent, so the first value triggers unpack_group.
        group_next_ = 8;
    } else {
        // A repeated value is stored in ceil(width / 8) little-endian bytes: width 5 takes 1 byte,
        // width 12 takes 2, and width 0 takes none, giving value 0.
        size_t value_bytes = (width_ + 7) / 8;
        if (value_bytes > bytes_.size() - position_) return mid_value();
        uint32_t v = 0;
        for (size_t i = 0; i < value_bytes; ++i)
            v |= static_cast<uint32_t>(static_cast<uint8_t>(bytes_[position_ + i])) << (8 * i);
        position_ += value_bytes;
        repeated_ = true;
        value_ = v;
        left_ = count;
    }
    return {};
}

// Decodes the next eight values of the bit-packed run into group_, least significant bit first. A
// 64-bit accumulator is enough because width_ is at most 32, so at most 39 bits are ever buffered.
// Advancing packed_ by width_ reaches the next group, whose bytes next_run already proved present.
void RleHybridDecoder::unpack_group() {
    // Eight values of width_ bits take exactly width_ bytes.
    const uint8_t* p = bytes_of(bytes_) + packed_;
    uint64_t acc = 0;
    unsigned bits = 0;
    uint32_t mask = static_cast<uint32_t>(low_mask(width_));
    for (unsigned i = 0; i < 8; ++i) {
        while (bits < width_) {
            acc |= static_cast<uint64_t>(*p++) << bits;
            bits += 8;
        }
        group_[i] = static_cast<uint32_t>(acc) & mask;
        acc >>= width_;
        bits -= width_;
    }
    packed_ += width_;
    group_next_ = 0;
}

Result<uint32_t> RleHybridDecoder::next() {
    // A failed next_run leaves left_ at 0, so the next call reports the error again.
    if (left_ == 0) TRY(next_run());
    --left_;
    if (repeated_) return value_;
    if (group_next_ == 8) unpack_group();
    return group_[group_next_++];
}

// Fills the output across run boundaries. Each pass takes as many values as remain in the current
// run: a repeated run is filled with one std::fill, and bit-packed groups are unpacked on demand.
// A run left unfinished keeps its place for the next call, so callers may use any batch size.
Status RleHybridDecoder::next_batch(uint32_t* out, size_t n) {
    size_t done = 0;
    while (done < n) {
        if (left_ == 0) TRY(next_run());
        size_t take = static_cast<size_t>(std::min<uint64_t>(left_, n - done));
        if (repeated_) {
            std::fill(out + done, out + done + take, value_);
            done += take;
            left_ -= take;
            continue;
        }
        for (size_t i = 0; i < take; ++i) {
            if (group_next_ == 8) unpack_group();
            out[done + i] = group_[group_next_++];
        }
        done += take;
        left_ -= take;
    }
    return {};
}

// ---- PLAIN ----

uint64_t plain_value_width(const ParquetColumnInfo& column) {
    switch (column.physical_type) {
        case PhysicalType::Int32:
        case PhysicalType::Float:
            return 4;
        case PhysicalType::Int64:
        case PhysicalType::Double:
            return 8;
        case PhysicalType::Int96:
            return 12;
        case PhysicalType::FixedLenByteArray:
            // type_length has already been clamped to non-negative by leaf_column_info, and it may
            // be 0.
            return column.type_length;
        case PhysicalType::Boolean:
        case PhysicalType::ByteArray:
            break;
    }
    return 0;
}

bool plain_page_holds(const ParquetColumnInfo& column, uint64_t size, uint64_t count) {
    switch (column.physical_type) {
        case PhysicalType::Boolean:
            // Booleans take one bit each, so 10 values need 2 bytes. The first test keeps count +
            // 7 from wrapping.
            return count <= UINT64_MAX - 7 && (count + 7) / 8 <= size;
        case PhysicalType::ByteArray:
            // Each value takes at least its four-byte length.
            return count <= size / 4;
        default: {
            const uint64_t width = plain_value_width(column);
            uint64_t need;
            // A zero width needs no bytes for any count. Otherwise count × width must not overflow
            // and must fit in the page.
            return width == 0 || (!__builtin_mul_overflow(count, width, &need) && need <= size);
        }
    }
}

Status decode_plain_values(std::string_view bytes, uint64_t count, ValueRenderer& renderer,
                           std::vector<FieldHandle>& out) {
    const ParquetColumnInfo& column = renderer.column();
    const uint8_t* p = bytes_of(bytes);
    const size_t n = bytes.size();
    // This up-front check lets the fixed-width loops below index p without further bounds checks.
    // Byte arrays are still checked value by value in the walk.
    if (!plain_page_holds(column, n, count)) return plain_short();
    const uint64_t width = plain_value_width(column);
    TRY(reserve_handles(out, count));
    // When the renderer returns true it has handled every value from the raw bytes itself, and
    // nothing else is decoded.
    if (TRY(renderer.plain_value_bytes(p, count, out))) return {};

    // Appends a rendered handle, or returns the rendering error instead.
    auto push = [&](Result<FieldHandle> h) -> Status {
        out.push_back(TRY(std::move(h)));
        return {};
    };
    switch (column.physical_type) {
        case PhysicalType::Boolean:
            // Value i is bit i & 7 of byte i >> 3, least significant bit first: value 10 is bit 2
            // of byte 1.
            for (uint64_t i = 0; i < count; ++i) TRY(push(renderer.boolean((p[i >> 3] >> (i & 7)) & 1)));
            break;
        case PhysicalType::Int32:
            for (uint64_t i = 0; i < count; ++i) TRY(push(renderer.integer(plain_value_at<int32_t>(p, i))));
            break;
        case PhysicalType::Int64:
            for (uint64_t i = 0; i < count; ++i) TRY(push(renderer.integer(plain_value_at<int64_t>(p, i))));
            break;
        case PhysicalType::Int96:
            for (uint64_t i = 0; i < count; ++i) TRY(push(renderer.int96(p + 12 * i)));
            break;
        case PhysicalType::Float:
            for (uint64_t i = 0; i < count; ++i) TRY(push(renderer.float32(plain_value_at<float>(p, i))));
            break;
        case PhysicalType::Double:
            for (uint64_t i = 0; i < count; ++i) TRY(push(renderer.float64(plain_value_at<double>(p, i))));
            break;
        case PhysicalType::FixedLenByteArray:
            if (width == 0) {
                // Every value is empty: render it once and share the handle.
                if (count == 0) break;
                auto h = TRY(renderer.bytes({}));
                out.insert(out.end(), static_cast<size_t>(count), h);
                break;
            }
            for (uint64_t i = 0; i < count; ++i) {
                std::string_view v(bytes.data() + i * width, static_cast<size_t>(width));
                TRY(push(renderer.bytes(v)));
            }
            break;
        case PhysicalType::ByteArray: {
            // The callback stores the first rendering failure in `pushed` and stops the walk, so
            // Stopped returns that error. A length or value running past the page gives the
            // plain-short error.
            Status pushed;
            const PlainBytesEnd end = walk_plain_byte_arrays(bytes, count, [&](uint64_t at, uint64_t length) {
                pushed = push(renderer.bytes(bytes.substr(static_cast<size_t>(at), static_cast<size_t>(length))));
                return pushed.has_value();
            });
            if (end == PlainBytesEnd::Stopped) return pushed;
            if (end != PlainBytesEnd::Done) return plain_short();
            break;
        }
    }
    return {};
}

Status load_dictionary(std::string_view bytes, uint64_t count, ValueRenderer& renderer, ParquetDictionary& dict) {
    // Decoding goes into a fresh dictionary that replaces `dict` only on success, so a failing
    // dictionary page leaves the previous one untouched.
    ParquetDictionary fresh;
    fresh.present = true;
    // size keeps the declared count even when only one handle is stored; ParquetDictionary::at
    // tells the two cases apart by comparing them.
    fresh.size = count;
    const ParquetColumnInfo& column = renderer.column();
    if (column.physical_type == PhysicalType::FixedLenByteArray && column.type_length == 0) {
        // Zero-width values cost no bytes, so their count is not bounded by the
        // page: keep one shared handle instead of one per entry.
        TRY(decode_plain_values(bytes, std::min<uint64_t>(count, 1), renderer, fresh.handles));
    } else {
        TRY(decode_plain_values(bytes, count, renderer, fresh.handles));
    }
    dict = std::move(fresh);
    return {};
}

// ---- DELTA_BINARY_PACKED ----

Result<DeltaValues> decode_delta_binary_packed(std::string_view bytes, uint64_t wanted, bool wrap32) {
    const uint8_t* p = bytes_of(bytes);
    size_t pos = 0;
    // The header is four varints: values per block, miniblocks per block, the total value count,
    // and the zigzagged first value.
    auto block_size = TRY(read_page_varint(bytes, pos));
    auto miniblocks = TRY(read_page_varint(bytes, pos));
    auto total = TRY(read_page_varint(bytes, pos));
    auto first = TRY(read_page_varint(bytes, pos));

    // A block size must be a positive multiple of 128, split evenly into miniblocks of a multiple
    // of 32 values. For example, 128 with 4 miniblocks gives 32 per miniblock, while 128 with 3
    // miniblocks fails here.
    if (block_size == 0 || miniblocks == 0 || block_size % miniblocks != 0)
        return fail("a delta-encoded Parquet page has a block size its miniblocks do not divide");
    if (block_size % 128 != 0)
        return fail("a delta-encoded Parquet page has a block size of " + std::to_string(block_size) +
                    ", not a multiple of 128");
    uint64_t per_miniblock = block_size / miniblocks;
    if (per_miniblock % 32 != 0)
        return fail("a delta-encoded Parquet page has miniblocks of " + std::to_string(per_miniblock) +
                    " values, not a multiple of 32");

    // For INT32 columns each step keeps only the low 32 bits, sign-extended, so 0x7FFFFFFF + 1
    // becomes −2147483648. Otherwise sums wrap modulo 2^64.
    auto wrap = [wrap32](uint64_t v) -> uint64_t {
        return wrap32 ? static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(v)))) : v;
    };

    DeltaValues out;
    // The first value is in the header, so one value exists even when the total is 0. The output
    // is capped at `wanted`, which also bounds the reservation.
    uint64_t count_total = std::max<uint64_t>(total, 1);
    uint64_t produce = std::min(count_total, wanted);
    TRY(try_reserve_more(out.values, produce, "the values of a delta-encoded Parquet page"));
    uint64_t previous = wrap(static_cast<uint64_t>(zigzag(first)));
    if (produce > 0) out.values.push_back(static_cast<int64_t>(previous));
    uint64_t seen = 1;  // values accounted for, produced or passed over

    // Each block holds a zigzagged minimum delta, one width byte per miniblock, then the
    // miniblocks. The loop stops as soon as `seen` reaches the total, so miniblocks after the last
    // value are neither read nor counted in `consumed`, though their width bytes are.
    while (seen < total) {
        auto min_delta_raw = TRY(read_page_varint(bytes, pos));
        uint64_t min_delta = static_cast<uint64_t>(zigzag(min_delta_raw));
        if (miniblocks > bytes.size() - pos) return mid_value();
        size_t widths = pos;
        pos += static_cast<size_t>(miniblocks);
        for (uint64_t m = 0; m < miniblocks && seen < total; ++m) {
            unsigned width = p[widths + m];
            if (width > 64) return fail("a delta-encoded Parquet page has a miniblock wider than 64 bits");
            uint64_t size;
            // Each miniblock must be present in full, even a last one holding fewer values,
            // because its size is computed from per_miniblock.
            if (!packed_bytes(per_miniblock, width, size) || size > bytes.size() - pos) return mid_value();
            // here counts this miniblock's values and emit counts those the caller still wants.
            // The rest are passed over undecoded, but pos and seen still advance.
            uint64_t here = std::min(per_miniblock, total - seen);
            uint64_t emit = std::min<uint64_t>(here, produce - out.values.size());
            BitReader reader(p + pos);
            for (uint64_t i = 0; i < emit; ++i) {
                // Each value is the previous one plus the minimum delta plus the packed offset:
                // from 2, with minimum delta −1 and offsets 3 and 1, the values are 4 and 4.
                previous = wrap(previous + min_delta + reader.read(width));
                out.values.push_back(static_cast<int64_t>(previous));
            }
            pos += static_cast<size_t>(size);
            seen += here;
        }
    }
    out.consumed = pos;
    return out;
}

// ---- levels and pages ----

Result<uint64_t> decode_definition_levels(std::string_view levels, uint64_t rows, std::vector<uint8_t>& flags) {
    // flags is cleared first, so on success it holds exactly `rows` entries. Levels are read at
    // width 1 through a 1024-entry stack batch, and any level of 1 or more counts as present.
    flags.clear();
    TRY(try_reserve_more(flags, rows, "the definition levels of a Parquet page"));
    RleHybridDecoder decoder(levels, 1);
    uint32_t batch[1024];
    uint64_t present = 0;
    while (flags.size() < rows) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(rows - flags.size(), 1024));
        TRY(decoder.next_batch(batch, n));
        for (size_t i = 0; i < n; ++i) {
            uint8_t f = batch[i] >= 1 ? 1 : 0;
            flags.push_back(f);
            present += f;
        }
    }
    return present;
}

namespace {

Status decode_dictionary_indices(std::string_view section, uint64_t present, const ParquetDictionary& dict,
                                 std::vector<FieldHandle>& out) {
    // A page with values but no dictionary fails first. Then an empty section fails, even when no
    // values are present, because its first byte must give the index bit width for the hybrid
    // stream that follows.
    if (!dict.present && present > 0)
        return fail("a Parquet page is dictionary-encoded but its column chunk has no dictionary");
    if (section.empty()) return fail("a dictionary-encoded Parquet page is empty");
    if (present == 0) return {};
    TRY(reserve_handles(out, present));
    RleHybridDecoder decoder(section.substr(1), static_cast<uint8_t>(section[0]));
    uint32_t batch[1024];
    uint64_t done = 0;
    while (done < present) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(present - done, 1024));
        TRY(decoder.next_batch(batch, n));
        for (size_t i = 0; i < n; ++i) {
            // Indices are checked against the declared size, which also covers the single shared
            // handle of zero-width entries.
            if (batch[i] >= dict.size) return fail("a Parquet page indexes past the end of its dictionary");
            out.push_back(dict.at(batch[i]));
        }
        done += n;
    }
    return {};
}

Status decode_rle_booleans(std::string_view section, uint64_t present, ValueRenderer& renderer,
                           std::vector<FieldHandle>& out) {
    // The stream's four-byte length prefix is passed over.
    section.remove_prefix(std::min<size_t>(4, section.size()));
    // A section shorter than four bytes becomes empty, so a page that needs values then fails in
    // next_run.
    TRY(reserve_handles(out, present));
    RleHybridDecoder decoder(section, 1);
    uint32_t batch[1024];
    uint64_t done = 0;
    while (done < present) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(present - done, 1024));
        TRY(decoder.next_batch(batch, n));
        for (size_t i = 0; i < n; ++i) {
            auto h = TRY(renderer.boolean(batch[i] != 0));
            out.push_back(h);
        }
        done += n;
    }
    return {};
}

Status decode_delta_integers(std::string_view section, uint64_t present, ValueRenderer& renderer,
                             std::vector<FieldHandle>& out) {
    // INT32 columns wrap at 32 bits. A page whose header declares fewer values than `present`
    // yields fewer handles.
    auto decoded = TRY(decode_delta_binary_packed(section, present, renderer.is_int32()));
    TRY(reserve_handles(out, decoded.values.size()));
    for (int64_t v : decoded.values) {
        auto h = TRY(renderer.integer(v));
        out.push_back(h);
    }
    return {};
}

Status decode_delta_length_byte_array(std::string_view section, uint64_t present, ValueRenderer& renderer,
                                      std::vector<FieldHandle>& out) {
    // The lengths form a delta block, and the value bytes follow where it ends, taken one after
    // another. A negative length is read as 0.
    auto lengths = TRY(decode_delta_binary_packed(section, present));
    size_t pos = lengths.consumed;
    TRY(reserve_handles(out, lengths.values.size()));
    for (int64_t length : lengths.values) {
        uint64_t len = length < 0 ? 0 : static_cast<uint64_t>(length);
        if (len > section.size() - pos) return fail("a delta-length Parquet page ends mid-value");
        auto h = TRY(renderer.bytes(section.substr(pos, static_cast<size_t>(len))));
        out.push_back(h);
        pos += static_cast<size_t>(len);
    }
    return {};
}

Status decode_delta_byte_array(std::string_view section, uint64_t present, ValueRenderer& renderer,
                               std::vector<FieldHandle>& out) {
    // Prefix lengths come first, then suffix lengths, then suffix bytes, each starting where the
    // previous section ends. Each value keeps the first prefix-length bytes of the value before it
    // and appends its suffix: after "apple", prefix 3 and suffix "ly" give "apply".
    auto prefixes = TRY(decode_delta_binary_packed(section, present));
    std::string_view rest = section.substr(prefixes.consumed);
    auto suffixes = TRY(decode_delta_binary_packed(rest, present));
    rest = rest.substr(suffixes.consumed);
    // Only as many values as both length lists hold are produced.
    size_t count = std::min(prefixes.values.size(), suffixes.values.size());
    TRY(reserve_handles(out, count));
    std::string previous;
    size_t pos = 0;
    for (size_t i = 0; i < count; ++i) {
        int64_t suffix_length = suffixes.values[i];
        uint64_t suffix_len = suffix_length < 0 ? 0 : static_cast<uint64_t>(suffix_length);
        if (suffix_len > rest.size() - pos) return std::unexpected(make_delta_byte_array_truncated_error());
        int64_t prefix_length = prefixes.values[i];
        uint64_t prefix_len = prefix_length < 0 ? 0 : static_cast<uint64_t>(prefix_length);
        // The first value has no value before it, so its prefix length must be 0.
        if (prefix_len > previous.size())
            return fail("a delta-byte-array Parquet value shares a prefix longer than the value before it");
        previous.resize(static_cast<size_t>(prefix_len));
        previous.append(rest.substr(pos, static_cast<size_t>(suffix_len)));
        pos += static_cast<size_t>(suffix_len);
        auto h = TRY(renderer.bytes(previous));
        out.push_back(h);
    }
    return {};
}

}  // namespace

Status decode_page_values(int32_t encoding, std::string_view section, uint64_t present, const ParquetDictionary& dict,
                          ValueRenderer& renderer, std::vector<FieldHandle>& out) {
    // The bare bit-packed code and any unlisted code fall through to the unsupported-encoding
    // error.
    switch (encoding) {
        case kEncodingPlain:
            return decode_plain_values(section, present, renderer, out);
        case kEncodingPlainDictionary:
        case kEncodingRleDictionary:
            return decode_dictionary_indices(section, present, dict, out);
        case kEncodingRle:
            // RLE values are booleans; on any other column they would be read as
            // noise, so such a page is refused like an unknown encoding.
            if (renderer.column().physical_type == PhysicalType::Boolean)
                return decode_rle_booleans(section, present, renderer, out);
            break;
        case kEncodingDeltaBinaryPacked:
            return decode_delta_integers(section, present, renderer, out);
        case kEncodingDeltaLengthByteArray:
            return decode_delta_length_byte_array(section, present, renderer, out);
        case kEncodingDeltaByteArray:
            return decode_delta_byte_array(section, present, renderer, out);
        default:
            break;
    }
    return fail("this Parquet file uses encoding " + std::to_string(encoding) +
                ", which this reader does not decode; rewrite it with PLAIN or dictionary encoding");
}

}  // namespace quorvex
