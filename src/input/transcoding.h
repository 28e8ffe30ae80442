// Text in another encoding than UTF-8, converted to UTF-8 (ICU) as it is read.
//
// --encoding names the encoding of the inputs: any name ICU's converters know
// (latin1, ISO-8859-15, windows-1252, UTF-16, UTF-16LE, UTF-32, Shift_JIS,
// GB18030...). UTF-8 under any of its names reads the bytes as they are. Without
// the option (or with UTF-8), a UTF-16 or UTF-32 byte-order mark at the start of
// an input says its encoding. A byte sequence that is not valid in the encoding
// reads as U+FFFD.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "input/byte_reader.h"

namespace quorvex {

// An encoding that ICU knows, by the name the user gave it.
struct TextEncoding {
    std::string name;  // as given ("utf-8" by default)
    bool utf8 = true;  // the bytes are read as they are
};

// The encoding named `name`. Errors: "unknown encoding: {name}".
Result<TextEncoding> resolve_text_encoding(std::string_view name);

// The encoding a UTF-16 or UTF-32 byte-order mark at the start of `first_bytes`
// (up to 4 bytes) says: "utf-32le", "utf-32be", "utf-16le", "utf-16be"; none
// for other bytes (a UTF-8 mark included).
std::optional<std::string> encoding_of_byte_order_mark(std::string_view first_bytes);

// The bytes of `source`, in the encoding `encoding_name` (which ICU must know),
// as UTF-8. A byte-order mark of the source comes out as the UTF-8 mark, which
// every reader skips.
class TranscodingReader final : public ByteReader {
public:
    static Result<std::unique_ptr<TranscodingReader>> open(std::unique_ptr<ByteReader> source,
                                                           const std::string& encoding_name, std::string path);
    ~TranscodingReader() override;
    Result<uint64_t> read(char* out, uint64_t n) override;

    struct State;

private:
    explicit TranscodingReader(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace quorvex
