/*
 * Turns values into JSON text in two ways: a compact stream through a JsonSink, and a pretty
 * layout of a JsonValue tree. Both share one compile-time byte table for string escapes and one
 * float formatter. The sink stages output in a fixed buffer and checks free room before each
 * write, flushing first when too little is left, so the stage never overruns. write_json_value
 * feeds a tree into a sink in stored member order. format_json_pretty first sorts a copy of the
 * tree by member name, then recurses with an indent.
 */
#include "output/json_writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "base/numbers.h"

namespace quorvex {

namespace {

// For each byte: 0 when it is written as it is, else the letter of its two-character
// escape, or 'u' for the six-character form.
constexpr std::array<char, 256> make_escape_table() {
    std::array<char, 256> t{};
    // Every byte below 0x20 first gets the six-character form. The named escapes below then
    // overwrite their entries, so this fill must come first.
    for (int c = 0; c < 0x20; ++c) t[static_cast<size_t>(c)] = 'u';
    t['\b'] = 'b';
    t['\t'] = 't';
    t['\n'] = 'n';
    t['\f'] = 'f';
    t['\r'] = 'r';
    t['"'] = '"';
    t['\\'] = '\\';
    return t;
}
// Any byte not set above stays 0 and is copied as it is. That includes 0x7f, '/' and all bytes
// from 0x80 up.
constexpr std::array<char, 256> kEscape = make_escape_table();

// The escape of one byte into `buf`; returns its length (2 or 6).
size_t escape_byte(unsigned char c, char* buf) {
    static constexpr char kHex[] = "0123456789abcdef";
    char e = kEscape[c];
    buf[0] = '\\';
    if (e != 'u') {
        buf[1] = e;
        return 2;
    }
    buf[1] = 'u';
    buf[2] = '0';
    buf[3] = '0';
    buf[4] = kHex[c >> 4];
    buf[5] = kHex[c & 15];
    return 6;
}

// Calls emit(bytes) for the runs and escapes of the quoted text.
template <class Emit>
void escape_string(std::string_view text, Emit&& emit) {
    // `run` marks the start of bytes not yet emitted. Plain bytes are handed over as one slice,
    // not one by one.
    emit(std::string_view("\"", 1));
    const char* p = text.data();
    const char* end = p + text.size();
    const char* run = p;
    while (p < end) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (kEscape[c] == 0) {
            ++p;
            continue;
        }
        // The pending plain bytes go out before the escape, which keeps the output in input order.
        if (p > run) emit(std::string_view(run, static_cast<size_t>(p - run)));
        char buf[6];
        emit(std::string_view(buf, escape_byte(c, buf)));
        ++p;
        run = p;
    }
    // This emits the tail after the last escape. An empty text yields just the two quotes.
    if (p > run) emit(std::string_view(run, static_cast<size_t>(p - run)));
    emit(std::string_view("\"", 1));
}

void append_f64(std::string& out, double value) {
    // JSON has no NaN or infinity, so those are written as null.
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    ShortestDigits d = shortest_digits(value);
    if (d.negative) out += '-';
    const std::string& digits = d.digits;
    int n = static_cast<int>(digits.size());
    // For example, digits "15" with point -6 give exponent -7, which is outside -5..15, so the
    // result is "1.5e-7".
    int exponent = d.point - 1;  // value = d.ddd × 10^exponent
    if (exponent >= -5 && exponent <= 15) {
        // Digits "125" with point -2 give "0." plus two zeros plus the digits, which is "0.00125".
        if (d.point <= 0) {
            out += "0.";
            out.append(static_cast<size_t>(-d.point), '0');
            out += digits;
        } else if (d.point >= n) {
            out += digits;
            out.append(static_cast<size_t>(d.point - n), '0');
            out += ".0";
        } else {
            // Digits "12345" with point 3 split into "123.45".
            out.append(digits, 0, static_cast<size_t>(d.point));
            out += '.';
            out.append(digits, static_cast<size_t>(d.point));
        }
        return;
    }
    out += digits[0];
    if (n > 1) {
        out += '.';
        out.append(digits, 1);
    }
    out += 'e';
    out += exponent < 0 ? '-' : '+';
    // The exponent's magnitude is written unpadded, so the result is "e-7" and not "e-07".
    out += std::to_string(exponent < 0 ? -exponent : exponent);
}

}  // namespace

std::string format_json_f64(double value) {
    std::string out;
    append_f64(out, value);
    return out;
}

void append_json_string(std::string& out, std::string_view text) {
    escape_string(text, [&](std::string_view bytes) { out.append(bytes); });
}

void JsonSink::raw_slow(std::string_view bytes) {
    // Flushing first keeps the staged bytes ahead of these. If the bytes then fit the empty stage
    // they are staged; larger ones go straight to the writer, and nothing is written once ok_ is
    // false.
    flush();
    if (bytes.size() <= kStage) {
        raw(bytes);
    } else if (ok_) {
        ok_ = out_.write(bytes);
    }
}

namespace {
constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighs = 0x8080808080808080ull;
// True when some byte of the word is below 0x20, a double quote or a backslash.
inline bool word_needs_escape(uint64_t w) {
    // has_zero is the zero-byte bit trick. XOR with a byte repeated in every lane turns each
    // matching byte into zero.
    auto has_zero = [](uint64_t v) { return ((v - kOnes) & ~v & kHighs) != 0; };
    // The third test subtracts 0x20 from every byte to flag a byte below it. This is the same
    // trick without the XOR.
    return has_zero(w ^ (kOnes * '"')) || has_zero(w ^ (kOnes * '\\')) || ((w - kOnes * 0x20) & ~w & kHighs) != 0;
}
}  // namespace

void JsonSink::string(std::string_view text) {
    raw('"');
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        // With at least 64 bytes free, a chunk takes at least ten input bytes, so the loop always
        // makes progress.
        if (kStage - used_ < 64) flush();
        // Every input byte takes at most six output bytes.
        size_t take = std::min<size_t>((kStage - used_) / 6, static_cast<size_t>(end - p));
        const char* stop = p + take;
        char* o = stage_.get() + used_;
        while (p < stop) {
            // Whole words are only read while eight bytes remain before `stop`, so no read passes
            // the chunk. memcpy avoids an unaligned load.
            if (stop - p >= 8) {
                uint64_t w;
                std::memcpy(&w, p, 8);
                if (!word_needs_escape(w)) {
                    std::memcpy(o, p, 8);
                    o += 8;
                    p += 8;
                    continue;
                }
            }
            // When a word needs escaping, only its first byte is handled here; the next pass tries
            // a whole word again.
            unsigned char c = static_cast<unsigned char>(*p++);
            if (kEscape[c] == 0)
                *o++ = static_cast<char>(c);
            else
                o += escape_byte(c, o);
        }
        // used_ is set once per chunk from the output cursor.
        used_ = static_cast<size_t>(o - stage_.get());
    }
    raw('"');
}

void JsonSink::u64(uint64_t value) {
    // 24 bytes is more than the longest 64-bit decimal (20 digits, or a sign and 19 digits), so
    // to_chars always fits.
    if (kStage - used_ < 24) flush();
    auto r = std::to_chars(stage_.get() + used_, stage_.get() + kStage, value);
    used_ = static_cast<size_t>(r.ptr - stage_.get());
}

void JsonSink::i64(int64_t value) {
    if (kStage - used_ < 24) flush();
    auto r = std::to_chars(stage_.get() + used_, stage_.get() + kStage, value);
    used_ = static_cast<size_t>(r.ptr - stage_.get());
}

void JsonSink::f64(double value) {
    // The float is formatted into a temporary string and then staged through raw.
    std::string text;
    append_f64(text, value);
    raw(text);
}

void JsonSink::key(std::string_view name, bool first) {
    // The caller tells whether this is the first member; write_json_value passes true for index 0.
    if (!first) raw(',');
    string(name);
    raw(':');
}

// ---- value tree ----

JsonValue JsonValue::string_list(const std::vector<std::string>& items) {
    Array a;
    a.reserve(items.size());
    for (const auto& s : items) a.emplace_back(s);
    return JsonValue(std::move(a));
}

// The scan is linear, so each set costs the number of members.
JsonValue& JsonValue::set(std::string name, JsonValue member) {
    // A value that is not an object is replaced by an empty object, and its old contents are
    // dropped.
    if (!is_object()) value = Object{};
    auto& members = std::get<Object>(value);
    for (auto& [k, v] : members) {
        if (k == name) {
            v = std::move(member);
            return v;
        }
    }
    // The returned reference points into the member vector, so a later append can move it.
    return members.emplace_back(std::move(name), std::move(member)).second;
}

const JsonValue* JsonValue::find(std::string_view name) const {
    // The first member of that name is returned.
    if (!is_object()) return nullptr;
    for (const auto& [k, v] : std::get<Object>(value))
        if (k == name) return &v;
    return nullptr;
}

void JsonValue::push(JsonValue element) {
    // As with set, a value that is not an array is first replaced by an empty array.
    if (!is_array()) value = Array{};
    std::get<Array>(value).push_back(std::move(element));
}

namespace {

// `indent` is the column of the opening bracket. Children go two spaces deeper, and the closing
// bracket returns to `indent`. For example, {"a":[1]} becomes "{", then two spaces and "a": [,
// four spaces and 1, two spaces and ], then "}", one per line.
void append_pretty(std::string& out, const JsonValue& v, size_t indent) {
    struct Visitor {
        std::string& out;
        size_t indent;
        void operator()(std::nullptr_t) const { out += "null"; }
        void operator()(bool b) const { out += b ? "true" : "false"; }
        // Numbers, floats and strings use the same forms as the compact writer.
        void operator()(int64_t n) const { out += std::to_string(n); }
        void operator()(uint64_t n) const { out += std::to_string(n); }
        void operator()(double d) const { append_f64(out, d); }
        void operator()(const std::string& s) const { append_json_string(out, s); }
        void operator()(const JsonValue::Array& a) const {
            if (a.empty()) {
                out += "[]";
                return;
            }
            out += "[\n";
            for (size_t i = 0; i < a.size(); ++i) {
                if (i > 0) out += ",\n";
                out.append(indent + 2, ' ');
                append_pretty(out, a[i], indent + 2);
            }
            out += '\n';
            out.append(indent, ' ');
            out += ']';
        }
        void operator()(const JsonValue::Object& o) const {
            if (o.empty()) {
                out += "{}";
                return;
            }
            out += "{\n";
            for (size_t i = 0; i < o.size(); ++i) {
                if (i > 0) out += ",\n";
                out.append(indent + 2, ' ');
                append_json_string(out, o[i].first);
                out += ": ";
                append_pretty(out, o[i].second, indent + 2);
            }
            out += '\n';
            out.append(indent, ' ');
            out += '}';
        }
    };
    std::visit(Visitor{out, indent}, v.value);
}

}  // namespace

JsonValue sorted_by_name(JsonValue value) {
    // Children are sorted before their parent. stable_sort keeps members with equal names in the
    // order they were set.
    if (auto* array = std::get_if<JsonValue::Array>(&value.value)) {
        for (JsonValue& element : *array) element = sorted_by_name(std::move(element));
    } else if (auto* object = std::get_if<JsonValue::Object>(&value.value)) {
        for (auto& member : *object) member.second = sorted_by_name(std::move(member.second));
        std::stable_sort(object->begin(), object->end(),
                         [](const auto& x, const auto& y) { return x.first < y.first; });
    }
    return value;
}

std::string format_json_pretty(const JsonValue& value) {
    std::string out;
    // sorted_by_name takes its argument by value, so the caller's tree is copied and left
    // unsorted.
    append_pretty(out, sorted_by_name(value), 0);
    return out;
}

// No whitespace is written, and members keep their stored order. Recursion depth follows the
// tree's depth.
void write_json_value(JsonSink& out, const JsonValue& value) {
    struct Visitor {
        JsonSink& out;
        void operator()(std::nullptr_t) const { out.null(); }
        void operator()(bool b) const { out.boolean(b); }
        void operator()(int64_t n) const { out.i64(n); }
        void operator()(uint64_t n) const { out.u64(n); }
        void operator()(double d) const { out.f64(d); }
        void operator()(const std::string& s) const { out.string(s); }
        void operator()(const JsonValue::Array& a) const {
            out.raw('[');
            for (size_t i = 0; i < a.size(); ++i) {
                if (i > 0) out.raw(',');
                write_json_value(out, a[i]);
            }
            out.raw(']');
        }
        void operator()(const JsonValue::Object& o) const {
            out.raw('{');
            for (size_t i = 0; i < o.size(); ++i) {
                out.key(o[i].first, i == 0);
                write_json_value(out, o[i].second);
            }
            out.raw('}');
        }
    };
    std::visit(Visitor{out}, value.value);
}

}  // namespace quorvex
