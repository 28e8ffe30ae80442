/*
 * Decodes the Thrift compact protocol from one byte range through a ThriftCursor, which every
 * function advances and which carries the field-id stack, the nesting depth and the reason for the
 * last failure. Readers of single values (bytes, varints, zigzag integers, strings, field and list
 * headers) sit under skip_thrift_value, which walks a value of any type and recurses into lists,
 * sets, maps and structs. Struct entry and exit must pair up, because each field header's id delta
 * is counted from the last id inside the same struct. Every failure sets c.failure before
 * returning its error, so callers can word their own messages.
 */
#include "input/parquet/thrift_compact.h"

#include <string>

#include "base/unicode.h"
#include "base/varint.h"

namespace quorvex {

namespace {

// Records the failure kind on the cursor and words the error; read_thrift_binary passes
// StringPastEnd, and every other caller gets Truncated.
std::unexpected<RunError> ends_in_middle_of(ThriftCursor& c, std::string_view what,
                                            ThriftFailure why = ThriftFailure::Truncated) {
    c.failure = why;
    return fail("the Parquet metadata ends in the middle of " + std::string(what));
}

std::unexpected<RunError> too_deep(ThriftCursor& c) {
    c.failure = ThriftFailure::TooDeep;
    return fail("the Parquet metadata nests its values more than " + std::to_string(kMaxThriftDepth) + " levels deep");
}

// n is compared with the bytes left as a 64-bit count before the narrowing cast, so a huge length
// from the file cannot wrap the position, and the position never passes length.
Status skip_n(ThriftCursor& c, uint64_t n, std::string_view what) {
    if (n > c.remaining()) return ends_in_middle_of(c, what);
    c.position += static_cast<size_t>(n);
    return {};
}

}  // namespace

Result<uint8_t> read_thrift_byte(ThriftCursor& c) {
    if (c.position >= c.length) return ends_in_middle_of(c, "a value");
    return c.bytes[c.position++];
}

// read_uleb128 advances c.position on success; a TooLong status leaves the switch and falls
// through to the VarintTooLong failure below.
Result<uint64_t> read_thrift_varint(ThriftCursor& c) {
    uint64_t value;
    switch (read_uleb128(c.bytes, c.length, c.position, value)) {
        case VarintStatus::Ok:
            return value;
        case VarintStatus::Truncated:
            return ends_in_middle_of(c, "a value");
        case VarintStatus::TooLong:
            break;
    }
    c.failure = ThriftFailure::VarintTooLong;
    return fail("a Parquet metadata varint is longer than 64 bits");
}

Result<int64_t> read_thrift_zigzag(ThriftCursor& c) {
    auto v = TRY(read_thrift_varint(c));
    // Zigzag decoding treats the low bit as the sign: raw 3 gives 1 ^ all-ones = -2, and raw 4
    // gives 2.
    return static_cast<int64_t>((v >> 1) ^ (0 - (v & 1)));
}

Result<int32_t> read_thrift_i32(ThriftCursor& c) {
    auto v = TRY(read_thrift_zigzag(c));
    // Keeps only the low 32 bits and wraps, so a zigzag value of 2^32 + 5 reads as 5.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}

Result<ThriftFieldHeader> read_thrift_field_header(ThriftCursor& c) {
    auto b = TRY(read_thrift_byte(c));
    ThriftFieldHeader h;
    // A zero byte is the struct's stop marker. It carries no id and leaves last_field_id
    // untouched.
    if (b == 0) {
        h.stop = true;
        return h;
    }
    // The low nibble is the type and the high nibble is the id delta, so 0x15 is an I32 field one
    // id past the last. A zero delta means the full id follows as a zigzag varint. Ids wrap
    // through 16 bits.
    h.type = b & 0x0F;
    uint8_t delta = b >> 4;
    if (delta != 0) {
        h.id = static_cast<int16_t>(static_cast<uint16_t>(c.last_field_id) + delta);
    } else {
        auto id = TRY(read_thrift_zigzag(c));
        h.id = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(id)));
    }
    c.last_field_id = h.id;
    return h;
}

Result<std::string_view> read_thrift_binary(ThriftCursor& c) {
    auto n = TRY(read_thrift_varint(c));
    // The length is checked against the bytes left before the view is made. The view borrows the
    // cursor's bytes, so it is valid only as long as they are.
    if (n > c.remaining()) return ends_in_middle_of(c, "a string", ThriftFailure::StringPastEnd);
    std::string_view out(reinterpret_cast<const char*>(c.bytes + c.position), static_cast<size_t>(n));
    c.position += static_cast<size_t>(n);
    return out;
}

Result<std::string> read_thrift_string(ThriftCursor& c) {
    auto bytes = TRY(read_thrift_binary(c));
    return repair_utf8(bytes);
}

Result<bool> read_thrift_bool_field(ThriftCursor& c, uint8_t type) {
    // In a field header the boolean is the type code itself, and no byte follows it.
    if (type == kThriftBoolTrue) return true;
    if (type == kThriftBoolFalse) return false;
    return TRY(read_thrift_zigzag(c)) != 0;
}

Result<ThriftListHeader> read_thrift_list_header(ThriftCursor& c) {
    auto b = TRY(read_thrift_byte(c));
    ThriftListHeader h;
    // The count is in the high nibble and the element type in the low, so 0x38 is three binaries.
    // A count nibble of 15 means the real count follows as a varint.
    h.element_type = b & 0x0F;
    h.count = b >> 4;
    if (h.count == 15) {
        auto n = TRY(read_thrift_varint(c));
        h.count = n;
    }
    return h;
}

Status enter_thrift_container(ThriftCursor& c) {
    if (c.depth >= kMaxThriftDepth) return too_deep(c);
    ++c.depth;
    return {};
}

Status enter_thrift_struct(ThriftCursor& c) {
    TRY(enter_thrift_container(c));
    // Saves the outer struct's last id so the inner struct's deltas start from 0, and the outer
    // ones resume after leave_thrift_struct.
    c.field_ids.push_back(c.last_field_id);
    c.last_field_id = 0;
    return {};
}

void leave_thrift_struct(ThriftCursor& c) {
    // An unpaired leave is tolerated: an empty stack resets the id to 0, and depth never goes
    // below 0.
    if (c.field_ids.empty()) {
        c.last_field_id = 0;
    } else {
        c.last_field_id = c.field_ids.back();
        c.field_ids.pop_back();
    }
    if (c.depth > 0) --c.depth;
}

namespace {

// An element of a list, set or map: booleans take one byte there.
Status skip_element(ThriftCursor& c, uint8_t type) {
    // In field position a boolean has no bytes, so the bool cases of skip_thrift_value read
    // nothing; this branch consumes the single byte an element takes.
    if (type == kThriftBoolTrue || type == kThriftBoolFalse) return skip_n(c, 1, "a value");
    return skip_thrift_value(c, type);
}

}  // namespace

Status skip_thrift_value(ThriftCursor& c, uint8_t type) {
    switch (type) {
        case kThriftBoolTrue:
        case kThriftBoolFalse:
            return {};
        case kThriftByte:
            return skip_n(c, 1, "a value");
        case kThriftI16:
        case kThriftI32:
        case kThriftI64: {
            // Integers are skipped as raw varints, because the zigzag sign does not matter for a
            // value that is dropped.
            TRY(read_thrift_varint(c));
            return {};
        }
        case kThriftDouble:
            return skip_n(c, 8, "a double");
        case kThriftBinary: {
            TRY(read_thrift_binary(c));
            return {};
        }
        case kThriftList:
        case kThriftSet: {
            auto h = TRY(read_thrift_list_header(c));
            TRY(enter_thrift_container(c));
            // Every element takes at least one byte, so a count larger than the
            // bytes left ends in a truncation error, not a long loop.
            for (uint64_t i = 0; i < h.count; ++i) TRY(skip_element(c, h.element_type));
            leave_thrift_container(c);
            return {};
        }
        case kThriftMap: {
            auto n = TRY(read_thrift_varint(c));
            // An empty map has no key/value type byte, so this returns before reading one.
            // Otherwise the high nibble is the key type and the low nibble is the value type.
            if (n == 0) return {};
            auto kinds = TRY(read_thrift_byte(c));
            TRY(enter_thrift_container(c));
            uint8_t key_type = kinds >> 4, value_type = kinds & 0x0F;
            for (uint64_t i = 0; i < n; ++i) {
                TRY(skip_element(c, key_type));
                TRY(skip_element(c, value_type));
            }
            leave_thrift_container(c);
            return {};
        }
        case kThriftStruct: {
            TRY(enter_thrift_struct(c));
            for (;;) {
                auto h = TRY(read_thrift_field_header(c));
                if (h.stop) break;
                TRY(skip_thrift_value(c, h.type));
            }
            leave_thrift_struct(c);
            return {};
        }
        // Any code outside 1 to 12 is refused and recorded as UnknownType.
        default:
            c.failure = ThriftFailure::UnknownType;
            return fail("the Parquet metadata holds a Thrift type this reader does not know: " + std::to_string(type));
    }
}

}  // namespace quorvex
