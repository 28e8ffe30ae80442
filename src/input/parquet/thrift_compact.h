// A reader of the Thrift compact protocol, enough of it for Parquet footers and
// page headers. Every count and length comes from the file and is checked before
// it is used; nesting is bounded so that hostile bytes cannot recurse without end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace quorvex {

// Compact-protocol type codes.
enum ThriftType : uint8_t {
    kThriftBoolTrue = 1,
    kThriftBoolFalse = 2,
    kThriftByte = 3,
    kThriftI16 = 4,
    kThriftI32 = 5,
    kThriftI64 = 6,
    kThriftDouble = 7,
    kThriftBinary = 8,
    kThriftList = 9,
    kThriftSet = 10,
    kThriftMap = 11,
    kThriftStruct = 12,
};

// Structs, lists and maps may nest this deep; deeper is refused.
inline constexpr size_t kMaxThriftDepth = 64;

// Why the last read failed, for readers that word their own messages.
enum class ThriftFailure : uint8_t {
    None,
    Truncated,      // the bytes end inside a value
    StringPastEnd,  // a binary's length runs past the end
    VarintTooLong,  // a varint of more than ten bytes
    UnknownType,    // a value of a type code the protocol does not have
    TooDeep,        // nesting past kMaxThriftDepth
};

// The reading state over one byte range. It starts inside a struct (the top-level
// one): one entry on the field id stack and last field id 0.
struct ThriftCursor {
    const uint8_t* bytes = nullptr;
    size_t length = 0;
    size_t position = 0;
    std::vector<int16_t> field_ids{0};
    int16_t last_field_id = 0;
    size_t depth = 0;  // containers (structs, lists, maps) entered below the top level
    ThriftFailure failure = ThriftFailure::None;

    ThriftCursor() = default;
    explicit ThriftCursor(std::string_view b) : bytes(reinterpret_cast<const uint8_t*>(b.data())), length(b.size()) {}
    size_t remaining() const { return length - position; }
};

struct ThriftFieldHeader {
    bool stop = false;
    int16_t id = 0;
    uint8_t type = 0;
};

struct ThriftListHeader {
    uint64_t count = 0;
    uint8_t element_type = 0;
};

Result<uint8_t> read_thrift_byte(ThriftCursor& c);
Result<uint64_t> read_thrift_varint(ThriftCursor& c);
// A zigzag varint (I16, I32, I64).
Result<int64_t> read_thrift_zigzag(ThriftCursor& c);
// A field declared I32: the low 32 bits of the zigzag value.
Result<int32_t> read_thrift_i32(ThriftCursor& c);
Result<ThriftFieldHeader> read_thrift_field_header(ThriftCursor& c);
// A binary's bytes, borrowed from the cursor's range.
Result<std::string_view> read_thrift_binary(ThriftCursor& c);
// A binary as text: an owned copy with invalid UTF-8 replaced by U+FFFD.
Result<std::string> read_thrift_string(ThriftCursor& c);
// A boolean field: its value is in the header's type code; any other type code
// means a zigzag varint follows, true when not 0.
Result<bool> read_thrift_bool_field(ThriftCursor& c, uint8_t type);
Result<ThriftListHeader> read_thrift_list_header(ThriftCursor& c);
Status skip_thrift_value(ThriftCursor& c, uint8_t type);

// Entering a struct pushes the last field id and starts a new one at 0; leaving
// pops it back. Entering fails past kMaxThriftDepth.
Status enter_thrift_struct(ThriftCursor& c);
void leave_thrift_struct(ThriftCursor& c);
// List and map nesting counts towards the same depth.
Status enter_thrift_container(ThriftCursor& c);
inline void leave_thrift_container(ThriftCursor& c) { --c.depth; }

// Reads the fields of a struct (entered here) until its stop.
template <class F>
Status read_struct(ThriftCursor& c, F&& on_field) {
    TRY(enter_thrift_struct(c));
    for (;;) {
        auto h = TRY(read_thrift_field_header(c));
        if (h.stop) break;
        TRY(on_field(h));
    }
    leave_thrift_struct(c);
    return {};
}

// Reads a list whose elements are structs, calling `on_element` for each; a list
// of anything else is passed over and adds nothing.
template <class F>
Status read_struct_list(ThriftCursor& c, F&& on_element) {
    auto h = TRY(read_thrift_list_header(c));
    TRY(enter_thrift_container(c));
    // Every element takes at least one byte, so a lying count runs out of bytes.
    for (uint64_t i = 0; i < h.count; ++i) {
        if (h.element_type == kThriftStruct) {
            TRY(on_element());
        } else if (h.element_type == kThriftBoolTrue || h.element_type == kThriftBoolFalse) {
            (void)TRY(read_thrift_byte(c));  // a boolean element is its one byte
        } else {
            TRY(skip_thrift_value(c, h.element_type));
        }
    }
    leave_thrift_container(c);
    return {};
}

}  // namespace quorvex
