// Field handles: one 64-bit word per field naming its bytes inside a side's slab.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/mapping_faults.h"
#include "base/owned_fd.h"
#include "base/value_rules.h"

namespace quorvex {

// bits 0-39 offset, 40-62 length, 63 "needs unescaping".
using FieldHandle = uint64_t;

inline constexpr FieldHandle kNullHandle = 0xFFFFFFFFFFFFFFFFull;
inline constexpr FieldHandle kOversizedHandle = 0xFFFFFFFFFFFFFFFEull;
inline constexpr uint64_t kMaxFieldLength = 0x7FFFFF;        // 8,388,607
inline constexpr uint64_t kMaxSlabBytes = (1ull << 40) - 1;  // what a 40-bit offset can address

inline constexpr bool is_special_handle(FieldHandle h) { return h >= kOversizedHandle; }
inline constexpr uint64_t handle_offset(FieldHandle h) { return h & 0xFFFFFFFFFFull; }
inline constexpr uint64_t handle_length(FieldHandle h) { return (h >> 40) & 0x7FFFFF; }
inline constexpr bool handle_escaped(FieldHandle h) { return (h >> 63) != 0; }
// A null, oversized or zero-length field: what raw comparisons treat as empty.
inline constexpr bool is_empty_field(FieldHandle h) { return is_special_handle(h) || handle_length(h) == 0; }

// A field of 8,388,608 bytes or more gets the oversized handle.
inline constexpr FieldHandle pack_field_handle(uint64_t offset, uint64_t length, bool escaped) {
    if (length > kMaxFieldLength) return kOversizedHandle;
    return (offset & 0xFFFFFFFFFFull) | (length << 40) | (static_cast<uint64_t>(escaped) << 63);
}

enum class EscapeMode : uint8_t { Csv = 0, Json = 1, None = 2 };

// The bytes that one side's handles point into: a read-only mapping of the input
// file or the input's decoded text held in memory (kind 0), or an owned buffer
// (or anonymous mapping) of rendered Parquet values (kind 1).
class InputSlab {
public:
    InputSlab() = default;
    InputSlab(const InputSlab&) = delete;
    InputSlab& operator=(const InputSlab&) = delete;
    InputSlab(InputSlab&& other) noexcept { *this = std::move(other); }
    InputSlab& operator=(InputSlab&& other) noexcept {
        if (this != &other) {
            release();
            bool owned = other.map_ == nullptr && other.data_ == other.owned_.data();
            fd_ = std::move(other.fd_);
            map_ = std::exchange(other.map_, nullptr);
            map_len_ = std::exchange(other.map_len_, 0);
            guard_ = std::move(other.guard_);
            holder_ = std::move(other.holder_);
            owned_ = std::move(other.owned_);
            data_ = owned ? owned_.data() : other.data_;
            other.data_ = nullptr;
            length_ = std::exchange(other.length_, 0);
            mode_ = other.mode_;
        }
        return *this;
    }
    ~InputSlab() { release(); }

    // Takes ownership of an open file and its mapping of map_len bytes. The mapping
    // is guarded: a read past the end of a file that shrinks meanwhile reads zeros
    // and marks the input `path` as changed (base/mapping_faults.h).
    static InputSlab from_mapping(int fd, void* map, uint64_t map_len, uint64_t length, std::string_view path) {
        InputSlab s;
        s.fd_.reset(fd);
        s.map_ = map;
        s.map_len_ = map_len;
        s.guard_.watch(map, static_cast<size_t>(map_len), path);
        s.data_ = static_cast<const char*>(map);
        s.length_ = length;
        s.mode_ = EscapeMode::Csv;
        return s;
    }
    // Reads `length` bytes at `data` that `holder` keeps in memory (a decoded input
    // text), keeping `holder` alive for as long as the slab lives (mode Csv).
    static InputSlab from_held(std::shared_ptr<const void> holder, const char* data, uint64_t length) {
        InputSlab s;
        s.holder_ = std::move(holder);
        s.data_ = data;
        s.length_ = length;
        s.mode_ = EscapeMode::Csv;
        return s;
    }
    // Takes ownership of an anonymous mapping of map_len bytes whose first `length`
    // bytes are rendered text (mode None).
    static InputSlab from_anonymous(void* map, uint64_t map_len, uint64_t length) {
        InputSlab s;
        s.map_ = map;
        s.map_len_ = map_len;
        s.data_ = static_cast<const char*>(map);
        s.length_ = length;
        s.mode_ = EscapeMode::None;
        return s;
    }
    static InputSlab from_buffer(std::string buffer) {
        InputSlab s;
        s.owned_ = std::move(buffer);
        s.data_ = s.owned_.data();
        s.length_ = s.owned_.size();
        s.mode_ = EscapeMode::None;
        return s;
    }

    // A mapping of the input file (not of rendered text).
    bool is_mapped() const { return map_ != nullptr && fd_.is_open(); }
    // The file a mapping of the input file maps, whose bytes from offset 0 are the
    // slab's; -1 for any other slab.
    int mapped_fd() const { return is_mapped() ? fd_.get() : -1; }
    const char* data() const { return data_; }
    uint64_t size() const { return length_; }
    std::string_view bytes() const { return {data_, static_cast<size_t>(length_)}; }
    EscapeMode mode() const { return mode_; }
    void set_mode(EscapeMode m) { mode_ = m; }

    // Gives back the whole pages of a mapping of the input file that lie in bytes
    // [from, to) of the text, for a reader that has read them and will not come
    // back: they stop counting in the process's memory, and are read from the file
    // again if touched. Does nothing to any other slab (its bytes are the only copy).
    void release_read_pages(uint64_t from, uint64_t to) const;

    // The raw bytes of an ordinary handle; an internal failure when the range lies
    // outside the slab (the scanners never produce one).
    std::string_view raw(FieldHandle h) const {
        uint64_t off = handle_offset(h), len = handle_length(h);
        check_invariant(off <= length_ && len <= length_ - off, "a field handle outside its slab");
        return {data_ + off, static_cast<size_t>(len)};
    }

private:
    void release() {
        guard_.release();
        if (map_ != nullptr) ::munmap(map_, static_cast<size_t>(map_len_));
        fd_.reset();
        holder_.reset();
        map_ = nullptr;
    }

    OwnedFd fd_;
    void* map_ = nullptr;
    uint64_t map_len_ = 0;
    MappingFaultGuard guard_;
    std::shared_ptr<const void> holder_;
    std::string owned_;
    const char* data_ = nullptr;
    uint64_t length_ = 0;
    EscapeMode mode_ = EscapeMode::Csv;
};

// ---------------------------------------------------------------------------
// Lazy unescaping. A reader walks one field's raw bytes and hands out the bytes
// of its decoded text one at a time, without building the text:
//   Csv   a doubled double quote is one double quote; a lone quote passes through;
//   Json  backslash escapes (\" \\ \/ \b \f \n \r \t and \uXXXX with surrogate
//         pairs); a malformed escape passes through unchanged;
//   None  the raw bytes.
// Decoding never lengthens a field.
struct EscapedByteReader {
    const char* bytes = nullptr;
    uint64_t length = 0;
    uint64_t position = 0;
    unsigned char pending[4] = {0, 0, 0, 0};
    uint8_t pending_count = 0;
    uint8_t next_pending = 0;
    EscapeMode mode = EscapeMode::None;
};

// A reader over the decoded bytes of `h` in `slab`: the slab's mode when the
// handle is flagged, raw bytes otherwise; null and oversized handles read empty.
EscapedByteReader make_field_reader(const InputSlab& slab, FieldHandle h);
// A reader over raw bytes in `mode` (tests, key matching).
inline EscapedByteReader make_bytes_reader(std::string_view raw, EscapeMode mode) {
    EscapedByteReader r;
    r.bytes = raw.data();
    r.length = raw.size();
    r.mode = mode;
    return r;
}

// Four hex digits at the reader's position; the position is left unchanged on failure.
bool parse_four_hex_digits(EscapedByteReader& r, uint16_t& value);
// The code point of the \u escape whose digits start at the position, joining a
// following low-surrogate escape to a high surrogate.
bool decode_unicode_escape(EscapedByteReader& r, uint32_t& code_point);
// Queues the UTF-8 form of the code point and returns its first byte.
unsigned char queue_code_point_utf8(EscapedByteReader& r, uint32_t code_point);
// The slow path of next_unescaped_byte (an escape in Json mode).
std::optional<unsigned char> next_unescaped_byte_slow(EscapedByteReader& r, unsigned char c);

// The next byte of the decoded field; none at its end.
inline std::optional<unsigned char> next_unescaped_byte(EscapedByteReader& r) {
    if (r.next_pending < r.pending_count) return r.pending[r.next_pending++];
    if (r.position >= r.length) return std::nullopt;
    unsigned char c = static_cast<unsigned char>(r.bytes[r.position++]);
    switch (r.mode) {
        case EscapeMode::Csv:
            if (c == '"' && r.position < r.length && r.bytes[r.position] == '"') ++r.position;
            return c;
        case EscapeMode::Json:
            if (c == '\\' && r.position < r.length) return next_unescaped_byte_slow(r, c);
            return c;
        case EscapeMode::None:
            break;
    }
    return c;
}

// The decoded bytes of a field before any UTF-8 repair (null and oversized: empty).
std::string decode_field_bytes(const InputSlab& slab, FieldHandle h);

// The conversions every reader and engine uses (defined in slab.cpp).
//  - field_handle_to_string: the field's text; null and oversized give "", invalid
//    UTF-8 is repaired to U+FFFD.
//  - field_handles_equal: equality of the decoded bytes (before UTF-8 repair),
//    allocation-free. Null and oversized handles read as empty on either side
//    (callers settle them first where that matters).
//  - field_handle_to_display_text: what a report cell shows: absent for null and
//    empty, normalised by trim / ignore_case / empty_is_null; allocations are
//    labelled with `label` and fail as the out-of-memory RunError.
//  - field_handle_to_compare_value: the value cells compare and keys hash by: the
//    decoded bytes with invalid UTF-8 kept as it is (so that two different invalid
//    sequences stay different), normalised; absent for null and empty.
std::string field_handle_to_string(const InputSlab& slab, FieldHandle h);
bool field_handles_equal(const InputSlab& a, FieldHandle ha, const InputSlab& b, FieldHandle hb);

// Equality when no value rule applies: null, oversized and zero-length fields are
// all empty and equal to each other; any other two are equal when their decoded
// bytes are.
inline bool raw_fields_equal(const InputSlab& a, FieldHandle ha, const InputSlab& b, FieldHandle hb) {
    const bool empty_a = is_empty_field(ha), empty_b = is_empty_field(hb);
    if (empty_a || empty_b) return empty_a == empty_b;
    return field_handles_equal(a, ha, b, hb);
}
Result<std::optional<std::string>> field_handle_to_display_text(const InputSlab& slab, FieldHandle h,
                                                                const ValueRules& rules, std::string_view label);
std::optional<std::string> field_handle_to_compare_value(const InputSlab& slab, FieldHandle h, const ValueRules& rules);

}  // namespace quorvex
