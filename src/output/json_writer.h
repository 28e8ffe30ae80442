// Our JSON writer: compact text streamed into a byte sink, and a small value tree
// (objects with sorted keys) printed in a pretty two-space layout.
//
// Value forms shared by both:
//  - integers in plain decimal;
//  - a 64-bit float in its shortest round-trip digits, fixed notation when the
//    decimal exponent lies in -5..15 (a whole number gets ".0"), otherwise
//    "d.ddde+XX" with the exponent's sign always written; non-finite as null;
//  - strings with \" \\ \b \t \n \f \r and \u00xx (lower-case hex) for the other
//    control bytes; every other byte, '/' and non-ASCII included, as it is.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/alloc.h"

namespace quorvex {

// The float text: 2 -> "2.0", 1e16 -> "1e+16", 1.5e-7 -> "1.5e-7", NaN -> "null".
std::string format_json_f64(double value);

// Appends the quoted, escaped string to a plain buffer.
void append_json_string(std::string& out, std::string_view text);

// Compact JSON into a LabelledBufferWriter, staged through a 64 KiB buffer so that
// the writer sees few large writes. After the first failed write every later call
// does nothing; the owner calls finish() once and, when it returns false, takes
// the writer's labelled error.
class JsonSink {
public:
    explicit JsonSink(LabelledBufferWriter& out) : out_(out), stage_(std::make_unique<char[]>(kStage)) {}
    JsonSink(const JsonSink&) = delete;
    JsonSink& operator=(const JsonSink&) = delete;

    void raw(std::string_view bytes) {
        if (bytes.size() <= kStage - used_) {
            std::memcpy(stage_.get() + used_, bytes.data(), bytes.size());
            used_ += bytes.size();
        } else {
            raw_slow(bytes);
        }
    }
    void raw(char c) {
        if (used_ == kStage) flush();
        stage_[used_++] = c;
    }
    void string(std::string_view text);
    void optional_string(const std::string* text) {
        if (text)
            string(*text);
        else
            raw("null");
    }
    void u64(uint64_t value);
    void i64(int64_t value);
    void f64(double value);
    void boolean(bool value) { raw(value ? std::string_view("true") : std::string_view("false")); }
    void null() { raw("null"); }

    // A member of an object: ',' unless it is the first, the quoted name and ':'.
    void key(std::string_view name, bool first = false);

    // Hands the staged bytes to the writer; false when any write failed.
    bool finish() {
        flush();
        return ok_;
    }
    // False once a write has failed (staged bytes not yet handed over are not known).
    bool ok() const { return ok_; }

private:
    static constexpr size_t kStage = 65536;
    void flush() {
        if (used_ > 0 && ok_) ok_ = out_.write(std::string_view(stage_.get(), used_));
        used_ = 0;
    }
    void raw_slow(std::string_view bytes);

    LabelledBufferWriter& out_;
    std::unique_ptr<char[]> stage_;
    size_t used_ = 0;
    bool ok_ = true;
};

// A JSON value tree. Objects keep their members in the order they were set; the
// pretty printer writes them sorted by name (byte order), the compact writer in
// that order.
struct JsonValue {
    using Array = std::vector<JsonValue>;
    using Object = std::vector<std::pair<std::string, JsonValue>>;
    std::variant<std::nullptr_t, bool, int64_t, uint64_t, double, std::string, Array, Object> value;

    JsonValue() : value(nullptr) {}
    JsonValue(std::nullptr_t) : value(nullptr) {}
    JsonValue(bool b) : value(b) {}
    JsonValue(int64_t n) : value(n) {}
    JsonValue(uint64_t n) : value(n) {}
    JsonValue(double d) : value(d) {}
    JsonValue(std::string s) : value(std::move(s)) {}
    JsonValue(const char* s) : value(std::string(s)) {}
    JsonValue(Array a) : value(std::move(a)) {}
    JsonValue(Object o) : value(std::move(o)) {}

    static JsonValue object() { return JsonValue(Object{}); }
    static JsonValue array() { return JsonValue(Array{}); }
    static JsonValue string_list(const std::vector<std::string>& items);

    bool is_object() const { return std::holds_alternative<Object>(value); }
    bool is_array() const { return std::holds_alternative<Array>(value); }

    // Object members: appends, or replaces the member of that name in its place.
    JsonValue& set(std::string name, JsonValue member);
    // The member of that name, or nullptr (also when this is not an object).
    const JsonValue* find(std::string_view name) const;
    // Array elements.
    void push(JsonValue element);
};

// Two-space indentation, one member or element per line, "name": value with the
// members of each object sorted by name, empty containers as [] and {}, no line
// feed after the last bracket.
std::string format_json_pretty(const JsonValue& value);

// The same tree with the members of every object sorted by name (byte order).
JsonValue sorted_by_name(JsonValue value);

// Compact JSON of a value tree, members in the order they were set.
void write_json_value(JsonSink& out, const JsonValue& value);

}  // namespace quorvex
