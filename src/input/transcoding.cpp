// Text in another encoding than UTF-8, converted to UTF-8 as it is read.
#include "input/transcoding.h"

#include <unicode/ucnv.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace quorvex {

namespace {

// Each refill asks the source for up to this many bytes, and the input window in State never holds
// more.
constexpr uint64_t kSourceBufferBytes = 64 * 1024;
// ucnv_convertEx converts through this buffer of UTF-16 units: input goes to UTF-16 first, then
// from UTF-16 to UTF-8.
constexpr size_t kPivotUnits = 8 * 1024;

// A converter that closes itself.
struct ConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// Fails with "unknown encoding" when ICU reports an error, and also when it returns no converter
// without one.
Result<Converter> open_converter(const std::string& name) {
    UErrorCode err = U_ZERO_ERROR;
    Converter c(ucnv_open(name.c_str(), &err));
    if (U_FAILURE(err) || c == nullptr) return fail("unknown encoding: " + name);
    return c;
}

}  // namespace

// An empty name fails before ICU sees it. The converter is opened only to read ICU's canonical
// name; utf8 is true only when that name is exactly "UTF-8", which is also the case for names ICU
// treats as aliases of it.
Result<TextEncoding> resolve_text_encoding(std::string_view name) {
    TextEncoding encoding;
    encoding.name = std::string(name);
    if (name.empty()) return fail("unknown encoding: " + encoding.name);
    auto converter = TRY(open_converter(encoding.name));
    UErrorCode err = U_ZERO_ERROR;
    const char* canonical = ucnv_getName(converter.get(), &err);
    encoding.utf8 = U_SUCCESS(err) && canonical != nullptr && std::strcmp(canonical, "UTF-8") == 0;
    return encoding;
}

// Order matters: the UTF-32LE mark FF FE 00 00 begins with the UTF-16LE mark FF FE, so FF FE 00 00
// gives "utf-32le" while FF FE 41 00 falls through to "utf-16le".
std::optional<std::string> encoding_of_byte_order_mark(std::string_view b) {
    using namespace std::string_view_literals;
    if (b.starts_with("\xFF\xFE\x00\x00"sv)) return "utf-32le";
    if (b.starts_with("\x00\x00\xFE\xFF"sv)) return "utf-32be";
    if (b.starts_with("\xFF\xFE"sv)) return "utf-16le";
    if (b.starts_with("\xFE\xFF"sv)) return "utf-16be";
    return std::nullopt;
}

// in_pos..in_end is the unconverted part of `in`, and pivot_source..pivot_target is UTF-16 still
// waiting for the UTF-8 converter. Both windows persist across read() calls, so nothing is lost
// when `out` fills.
struct TranscodingReader::State {
    std::unique_ptr<ByteReader> source;
    std::string path;
    Converter from;  // the input's encoding
    Converter to;    // UTF-8
    std::unique_ptr<char[]> in;
    const char* in_pos = nullptr;
    const char* in_end = nullptr;
    bool source_ended = false;
    bool flushed = false;
    std::unique_ptr<UChar[]> pivot;
    UChar* pivot_source = nullptr;
    UChar* pivot_target = nullptr;
    bool reset = true;
};

TranscodingReader::TranscodingReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
TranscodingReader::~TranscodingReader() = default;

Result<std::unique_ptr<TranscodingReader>> TranscodingReader::open(std::unique_ptr<ByteReader> source,
                                                                   const std::string& encoding_name, std::string path) {
    std::unique_ptr<State> s;
    try {
        s = std::make_unique<State>();
        s->in = std::make_unique<char[]>(kSourceBufferBytes);
        s->pivot = std::make_unique<UChar[]>(kPivotUnits);
    } catch (const std::bad_alloc&) {
        return std::unexpected(make_out_of_memory_error("the text converter", kSourceBufferBytes));
    }
    s->from = TRY(open_converter(encoding_name));
    s->to = TRY(open_converter("UTF-8"));
    s->source = std::move(source);
    s->path = std::move(path);
    // Both windows start empty, so the first read() refills from the source.
    s->in_pos = s->in_end = s->in.get();
    s->pivot_source = s->pivot_target = s->pivot.get();
    return std::unique_ptr<TranscodingReader>(new TranscodingReader(std::move(s)));
}

// Loops until some output is made or the stream is flushed. Input that yields nothing yet, such as
// a partial multibyte sequence, makes it read more. It returns 0 only for n == 0 or after the
// flush.
Result<uint64_t> TranscodingReader::read(char* out, uint64_t n) {
    State& s = *state_;
    if (s.flushed || n == 0) return 0;
    char* target = out;
    char* const target_limit = out + std::min<uint64_t>(n, 1u << 30);
    while (target == out) {
        // The source is read only once the window is used up; a read of 0 bytes marks its end.
        if (s.in_pos == s.in_end && !s.source_ended) {
            const uint64_t got = TRY(s.source->read(s.in.get(), kSourceBufferBytes));
            s.in_pos = s.in.get();
            s.in_end = s.in.get() + got;
            if (got == 0) s.source_ended = true;
        }
        UErrorCode err = U_ZERO_ERROR;
        // Flush only after the source ended, so ICU keeps an incomplete trailing sequence until no
        // more bytes can come.
        const bool flush = s.source_ended;
        ucnv_convertEx(s.to.get(), s.from.get(), &target, target_limit, &s.in_pos, s.in_end, s.pivot.get(),
                       &s.pivot_source, &s.pivot_target, s.pivot.get() + kPivotUnits, s.reset, flush, &err);
        // Only the first call resets the converters; later calls continue their state across
        // buffer boundaries.
        s.reset = false;
        // Unconverted input and pivot units stay in State for the next call.
        if (err == U_BUFFER_OVERFLOW_ERROR) break;  // `out` is full
        if (U_FAILURE(err)) return fail("cannot convert " + s.path + " to UTF-8: " + u_errorName(err));
        if (flush) {
            s.flushed = true;
            break;
        }
    }
    return static_cast<uint64_t>(target - out);
}

}  // namespace quorvex
