// The text of an input: what every reader reads, whatever the user handed over.
//
// An input is a path, or "-" for standard input. A regular file that is plain
// UTF-8 text (or Parquet) is its own text and is mapped as it is. Any other
// input is decoded front to back into text of its own:
//  - a gzip or zstd file (decompressing_reader.h),
//  - a stream: standard input, a pipe or FIFO (`<(zcat a.csv.gz)`), a device,
//  - text in another encoding (transcoding.h): --encoding, or a UTF-16 or
//    UTF-32 byte-order mark,
//  - text whose lines end with bare CRs (cr_line_ends.h), plain or any of the
//    above: it is read with LF line ends. Of a plain file only the first line
//    is read to tell; one with LF or CR LF line ends stays its own text.
// The decoded text is held in anonymous memory of its own, on huge pages where
// the system gives them (the reader decodes straight into it, and the slab reads
// it there), or, once it would pass the memory the run allows it, in a private
// scratch file (created exclusively, mode 0600, in the scratch folder the run
// names (TMPDIR), and unlinked at once, so that no way out of the process leaves
// it behind), which is then mapped or read like a file.
//
// A run that reads its inputs more than once (a comparison: detection, headers,
// rows) keeps their decoded texts in an InputTexts for as long as it lives, and
// decodes them up front (InputTexts::prepare), so that a stream is read once and
// every engine sees the same bytes. The identity of a decoded file is the
// identity of the file it came from (base/input_identity.h); a stream has none.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/owned_fd.h"
#include "input/byte_reader.h"
#include "input/parquet/mapped_text.h"
#include "input/slab.h"
#include "input/transcoding.h"

namespace quorvex {

// The name that stands for standard input.
inline constexpr std::string_view kStandardInputPath = "-";

// How a run reads its inputs.
struct InputReading {
    TextEncoding encoding;  // --encoding
    // The decoded bytes all inputs together may hold in memory; beyond, a scratch file.
    uint64_t memory_allowance = UINT64_MAX;
    // The folder scratch files go in (TMPDIR, as the command line reads it); absent: /tmp.
    std::optional<std::string> scratch_parent;
};

// Whether `path` names something to read: "file not found: {}" when nothing is
// there, "{} is a directory" for a folder. "-" is standard input.
Status check_input_path(const std::string& path);

// A decoded text of `length` bytes: held in `memory`, or in the scratch file `fd`.
struct DecodedText {
    MappedText memory;
    OwnedFd fd;
    uint64_t length = 0;
    std::string encoding;  // the encoding it was read in

    bool in_memory() const { return !fd.is_open(); }
    // The text held in memory.
    std::string_view bytes() const {
        return length == 0 ? std::string_view() : std::string_view(memory.data(), static_cast<size_t>(length));
    }
};

// Reads up to `n` bytes of a decoded text at `offset` (fewer only at its end):
// the count, or -1 on a read error of its scratch file (errno says which).
int64_t read_decoded_text_at(const DecodedText& text, char* out, uint64_t n, uint64_t offset);

// An input opened for reading as text: either the plain file itself (`plain_fd`,
// to map or read; its identity noted), or a reader of its decoded text.
struct InputSource {
    OwnedFd plain_fd;
    std::unique_ptr<ByteReader> decoded;
    std::string encoding;  // what `decoded` reads in
};
// Opens `path` with the current InputReading. Errors: those of check_input_path,
// "cannot read {}: {}", and a worded refusal of a container it does not read.
Result<InputSource> open_input_source(const std::string& path);

// The decoded texts of one run's inputs. While one lives, every reader of an input
// it holds reads the decoded text, and inputs it does not hold are read with its
// InputReading. The most recent one that lives is the one used.
class InputTexts {
public:
    explicit InputTexts(InputReading reading);
    InputTexts(const InputTexts&) = delete;
    InputTexts& operator=(const InputTexts&) = delete;
    ~InputTexts();

    // Decodes every input that is not a plain text file, each once. Errors: those
    // of check_input_path, "standard input can be read for one input only", and
    // those of decoding (a damaged file, an unknown container...).
    Status prepare(const std::vector<std::string>& paths);
    // The encoding the inputs were read in: --encoding as given, else the one a
    // byte-order mark said ("utf-16le"...; different ones joined by ", "), else
    // `fallback`.
    std::string encoding_used(const std::string& fallback) const;

    // The decoded text held for `path`, if any.
    std::shared_ptr<const DecodedText> find(const std::string& path) const;
    // The text of `path`: the one held, else decoded now and kept.
    Result<std::shared_ptr<const DecodedText>> find_or_decode(const std::string& path, InputSource source);
    const InputReading& reading() const { return reading_; }
    // The bytes of decoded text held in memory (not in scratch files).
    uint64_t bytes_in_memory() const {
        std::lock_guard guard(lock_);
        return reading_.memory_allowance - memory_left_;
    }

private:
    struct Held {
        std::string path;
        std::shared_ptr<const DecodedText> text;
    };
    InputReading reading_;
    uint64_t memory_left_;
    std::vector<Held> held_;
    mutable std::mutex lock_;
};

// The text of an input: a plain file itself (`fd`, read through its own file
// offset), or its decoded text (`decoded`, read with read_decoded_text_at; held
// by the current InputTexts when it holds the input, else decoded now).
struct OpenedText {
    OwnedFd fd;
    std::shared_ptr<const DecodedText> decoded;
    uint64_t length = 0;
};
Result<OpenedText> open_input_text(const std::string& path);

// The text of an input as a kind-0 slab in Csv mode: a file mapped read-only
// (max(length, 1) bytes) with sequential-access advice, or the decoded text held
// in memory, read where it is.
Result<InputSlab> map_input_text(const std::string& path);

// Up to `n` first bytes of an input's text; empty when it cannot be read. Never
// consumes a stream that the current InputTexts holds.
std::string read_input_text_start(const std::string& path, uint64_t n);

// Whether the current InputTexts holds a decoded text for `path`.
bool holds_decoded_text(const std::string& path);

// Reads `reader` to its end into a decoded text, in memory while `memory_left`
// allows (reduced by what it keeps there), else in a scratch file in
// `scratch_parent` (absent: /tmp). Errors: the reader's, "{path} holds more than
// {} bytes of text", the out-of-memory error, "cannot write a scratch copy of
// {path} in {folder}: {}".
Result<std::shared_ptr<DecodedText>> read_decoded_text(ByteReader& reader, const std::string& path,
                                                       uint64_t& memory_left,
                                                       const std::optional<std::string>& scratch_parent);

}  // namespace quorvex
