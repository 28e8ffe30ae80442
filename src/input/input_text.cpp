// The text of an input: the plain file, or its decoded text in memory or in a scratch file.
#include "input/input_text.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>

#include "base/files.h"
#include "base/input_identity.h"
#include "base/interrupt_cleanup.h"
#include "base/parallel.h"
#include "input/cr_line_ends.h"
#include "input/decompressing_reader.h"

namespace quorvex {

namespace {

// Copies into a scratch file go 1 MiB at a time, and decoding into memory asks for at most this
// much room per read.
constexpr uint64_t kCopyChunkBytes = 1u << 20;
// The larger of the compression magic length and the 4 bytes of "PAR1", which is 10 bytes. Those
// first bytes are enough to tell Parquet, gzip, zstd and the refused containers apart.
constexpr uint64_t kDetectionBytes = std::max<uint64_t>(kCompressionMagicBytes, 4);
constexpr std::string_view kParquetMagic = "PAR1";

// The live InputTexts, most recent last.
std::mutex g_texts_lock;
// A stack of the live InputTexts. The newest one is the one that readers consult, and destruction
// removes each entry wherever it sits.
std::vector<InputTexts*> g_texts;

InputTexts* current_texts() {
    std::lock_guard guard(g_texts_lock);
    return g_texts.empty() ? nullptr : g_texts.back();
}

// Used when no InputTexts is alive. It is built once on first use, and only its default settings
// apply.
const InputReading& default_reading() {
    static const InputReading reading;
    return reading;
}

const InputReading& current_reading() {
    InputTexts* texts = current_texts();
    return texts != nullptr ? texts->reading() : default_reading();
}

// Opened without waiting for a FIFO's writer (one that has none reads as empty),
// then read with blocking reads.
OwnedFd open_blocking(const std::string& path) {
    // O_NONBLOCK is cleared again after the open, so a FIFO that later gets a writer is read with
    // blocking reads instead of failing with EAGAIN.
    const int fd = open_read_only(path);
    if (fd >= 0) {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    return OwnedFd(fd);
}

// The folder scratch files go in: the one the run names, else /tmp.
std::string scratch_folder(const std::optional<std::string>& scratch_parent) {
    return scratch_parent ? *scratch_parent : std::string("/tmp");
}

// A private scratch file in `folder`, created exclusively with mode 0600 and
// unlinked at once: it lives only as the descriptor returned. Registered for
// removal on a signal for the moment it has a name.
Result<OwnedFd> create_scratch_file(const std::string& path_for_messages, const std::string& folder) {
    // The counter is shared by all calls in the process and the stem holds the pid. Two calls, or
    // two processes, therefore try different names first.
    static std::atomic<uint64_t> counter{0};
    const std::string stem = (folder.ends_with('/') ? folder : folder + "/") + "quorvex-input-" +
                             std::to_string(static_cast<uint64_t>(::getpid())) + "-";
    auto failure = [&](int err) {
        return fail("cannot write a scratch copy of " + path_for_messages + " in " + folder + ": " +
                    describe_errno(err));
    };
    // An existing name (EEXIST) moves on to the next number. After 1000 such collisions the
    // failure is reported as EEXIST, and any other open error ends the search at once.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const std::string name = stem + std::to_string(counter.fetch_add(1)) + ".txt";
        // The path is registered before the file exists. A signal between the open and the unlink
        // can then still remove it.
        InterruptCleanup cleanup;
        if (int err = cleanup.register_path(name, CleanupKind::File); err != 0) return failure(err);
        OwnedFd fd(::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd.is_open()) {
            if (errno == EEXIST) continue;
            return failure(errno);
        }
        // Unlinked at once, the file is left with no name. Its space is freed when the returned
        // descriptor is closed.
        if (::unlink(name.c_str()) != 0) {
            const int err = errno;
            fd.reset();
            (void)::unlink(name.c_str());
            return failure(err);
        }
        return fd;
    }
    return failure(EEXIST);
}

// Appends bytes to the decoded text's scratch file in `folder`.
Status append_to_scratch(int fd, std::string_view bytes, const std::string& path, const std::string& folder) {
    if (int err = write_all_fd(fd, bytes); err != 0)
        return fail("cannot write a scratch copy of " + path + " in " + folder + ": " + describe_errno(err));
    return {};
}

// Any text, in memory or in a scratch file, is refused once it passes kMaxSlabBytes.
Status check_text_length(uint64_t length, const std::string& path) {
    if (length > kMaxSlabBytes)
        return fail(path + " holds more than " + std::to_string(kMaxSlabBytes) +
                    " bytes of text (a CSV or JSON input can hold at most that many)");
    return {};
}

// Decodes `reader` into `text->memory` until its end, or until the text passes
// `memory_left` bytes: then what is held moves into a scratch file in `folder`
// (`text->fd`). The text's length so far.
Result<uint64_t> decode_into_memory(ByteReader& reader, DecodedText& text, uint64_t memory_left,
                                    const std::string& path, const std::string& folder) {
    // This is the length of text held so far. At the top of each pass it never exceeds
    // memory_left, so the subtraction below cannot wrap.
    uint64_t length = 0;
    for (;;) {
        // At most one byte past what memory allows, and one past what a slab can address.
        const uint64_t left = memory_left - length;
        // Near the limit, one byte more than memory allows is asked for, so that only real excess
        // causes a spill. With memory_left 100, a 100-byte text reads 100 bytes, then 0, and stays
        // in memory. A 150-byte text reads 101 bytes, passes the limit and spills.
        uint64_t want = left >= kCopyChunkBytes ? kCopyChunkBytes : left + 1;
        // Likewise one byte past kMaxSlabBytes may be read, so that check_text_length sees the
        // excess. The value is at least 1, because length never passes kMaxSlabBytes here.
        want = std::min(want, kMaxSlabBytes + 1 - length);
        // Asks for room for `want` more bytes after what is held; advance then counts only the
        // `got` bytes actually read into it.
        char* room = text.memory.room(want);
        if (room == nullptr) return std::unexpected(make_out_of_memory_error("the decoded text of " + path, want));
        const uint64_t got = TRY(read_up_to(reader, room, want));
        // No more bytes means the reader has ended. The text stays in memory, and the caller tells
        // that case apart with in_memory().
        if (got == 0) return length;
        TRY(check_text_length(length + got, path));
        text.memory.advance(got);
        length += got;
        if (length > memory_left) {
            // Past what memory allows: the rest goes to a scratch file, after what is held.
            OwnedFd scratch = TRY(create_scratch_file(path, folder));
            TRY(append_to_scratch(scratch.get(), std::string_view(text.memory.data(), static_cast<size_t>(length)),
                                  path, folder));
            // After its bytes are in the scratch file, the memory copy is dropped. From here the
            // caller appends the rest of the reader after `length`.
            text.memory = MappedText();
            text.fd = std::move(scratch);
            return length;
        }
    }
}

}  // namespace

Status check_input_path(const std::string& path) {
    if (path == kStandardInputPath) return {};
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return fail("file not found: " + path);
    if (S_ISDIR(st.st_mode)) return fail(path + " is a directory");
    return {};
}

// A text that spilled is read from its scratch descriptor. A text in memory is copied with
// clamping: length 10, offset 8 and n 5 copy 2 bytes, and an offset at or past the end gives 0.
int64_t read_decoded_text_at(const DecodedText& text, char* out, uint64_t n, uint64_t offset) {
    if (!text.in_memory()) return read_fully_at(text.fd.get(), out, n, offset);
    if (offset >= text.length) return 0;
    const uint64_t count = std::min(n, text.length - offset);
    std::memcpy(out, text.memory.data() + offset, static_cast<size_t>(count));
    return static_cast<int64_t>(count);
}

// memory_left shrinks only by the length of a text kept in memory. A spilled text costs it
// nothing, and an allowance of 0 sends the text straight to a scratch file.
Result<std::shared_ptr<DecodedText>> read_decoded_text(ByteReader& reader, const std::string& path,
                                                       uint64_t& memory_left,
                                                       const std::optional<std::string>& scratch_parent) {
    const std::string folder = scratch_folder(scratch_parent);
    std::shared_ptr<DecodedText> text;
    try {
        text = std::make_shared<DecodedText>();
    } catch (const std::bad_alloc&) {
        return std::unexpected(make_out_of_memory_error("the decoded text of " + path, sizeof(DecodedText)));
    }
    uint64_t length = 0;
    if (memory_left > 0) {
        length = TRY(decode_into_memory(reader, *text, memory_left, path, folder));
        if (text->in_memory()) {
            memory_left -= length;
            text->length = length;
            return text;
        }
    } else {
        text->fd = TRY(create_scratch_file(path, folder));
    }

    // Allocated with nothrow, so that a failed allocation becomes an out-of-memory error rather
    // than an exception.
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kCopyChunkBytes]);
    if (buffer == nullptr) return std::unexpected(make_out_of_memory_error("the decoding buffer", kCopyChunkBytes));
    // Copies the rest of the reader after whatever decode_into_memory already moved to the scratch
    // file. `length` keeps counting from there.
    for (;;) {
        const uint64_t got = TRY(read_up_to(reader, buffer.get(), kCopyChunkBytes));
        if (got == 0) break;
        TRY(check_text_length(length + got, path));
        TRY(append_to_scratch(text->fd.get(), std::string_view(buffer.get(), static_cast<size_t>(got)), path, folder));
        length += got;
    }
    text->length = length;
    return text;
}

// Works out how an input is read. A regular file that is Parquet, or plain UTF-8 with no BOM, no
// compression and no bare CR line ends, comes back with only plain_fd for mapping. Anything else
// comes back as a chain of readers in `decoded`: source, then decompression, then transcoding when
// needed, then the line-end stage.
Result<InputSource> open_input_source(const std::string& path) {
    const InputReading& reading = current_reading();
    InputSource source;
    std::unique_ptr<PeekingByteReader> stream;
    std::string first;
    if (path == kStandardInputPath) {
        stream = std::make_unique<PeekingByteReader>(std::make_unique<FdByteReader>(STDIN_FILENO, "standard input"));
    } else {
        OwnedFd fd = open_blocking(path);
        if (!fd.is_open()) return fail("cannot read " + path + ": " + describe_errno(errno));
        struct stat st;
        if (::fstat(fd.get(), &st) != 0) return fail("cannot read " + path + ": " + describe_errno(errno));
        if (S_ISDIR(st.st_mode)) return fail(path + " is a directory");
        if (S_ISREG(st.st_mode)) {
            note_input_opened(path, fd.get());
            source.plain_fd = std::move(fd);
            first.resize(kDetectionBytes);
            // For a regular file the first bytes are read at offset 0. The file itself is later
            // read again from its start, either mapped or through FdByteReader.
            int64_t got = read_fully_at(source.plain_fd.get(), first.data(), kDetectionBytes, 0);
            if (got < 0) return fail("cannot read " + path + ": " + describe_errno(errno));
            first.resize(static_cast<size_t>(got));
        } else {
            stream = std::make_unique<PeekingByteReader>(std::make_unique<FdByteReader>(std::move(fd), path));
        }
    }
    // Streams (standard input, FIFOs, devices) are peeked rather than read, so the detection bytes
    // still reach the decoder. A stream that starts with "PAR1" is therefore never taken for
    // Parquet.
    if (stream) first = std::string(TRY(stream->peek(kDetectionBytes)));

    // Parquet is read as it is, whatever the encoding.
    if (source.plain_fd.is_open() && first.starts_with(kParquetMagic)) return source;
    const Compression compression = TRY(identify_compression(first, path));
    if (source.plain_fd.is_open() && compression == Compression::None && reading.encoding.utf8 &&
        !encoding_of_byte_order_mark(first)) {
        // Plain UTF-8 text is its own text, unless its lines end with bare CRs.
        std::string start;
        const int fd = source.plain_fd.get();
        // has_bare_cr_line_ends may ask for several lengths. Each request re-reads the first n
        // bytes from offset 0 into the same string.
        auto start_of = [&](uint64_t n) -> Result<std::string_view> {
            try {
                start.resize(static_cast<size_t>(n));
            } catch (const std::bad_alloc&) {
                return std::unexpected(make_out_of_memory_error("the first line of an input", n));
            }
            const int64_t got = read_fully_at(fd, start.data(), n, 0);
            if (got < 0) return fail("cannot read " + path + ": " + describe_errno(errno));
            start.resize(static_cast<size_t>(got));
            return std::string_view(start);
        };
        if (!TRY(has_bare_cr_line_ends(start_of))) return source;
    }

    std::unique_ptr<ByteReader> raw;
    if (stream) {
        raw = std::move(stream);
    } else {
        // The descriptor moves into the reader, which leaves source.plain_fd closed. Callers rely
        // on this to tell a decoded source from a plain one.
        raw = std::make_unique<FdByteReader>(std::move(source.plain_fd), path);
    }
    if (compression != Compression::None) raw = TRY(DecompressingReader::open(std::move(raw), compression, path));
    auto peeking = std::make_unique<PeekingByteReader>(std::move(raw));
    std::string encoding = reading.encoding.name;
    bool transcode = !reading.encoding.utf8;
    // The BOM is looked for in the decompressed text. It selects the encoding only when UTF-8 was
    // asked for; a configured non-UTF-8 encoding always wins over a BOM.
    if (!transcode) {
        if (auto bom = encoding_of_byte_order_mark(TRY(peeking->peek(4)))) {
            encoding = *bom;
            transcode = true;
        }
    }
    source.encoding = encoding;
    if (transcode)
        peeking = std::make_unique<PeekingByteReader>(TRY(TranscodingReader::open(std::move(peeking), encoding, path)));
    source.decoded = TRY(read_line_ends_as_line_feeds(std::move(peeking)));
    return source;
}

// Registers this object as the current one, so that the free functions below consult its held
// texts.
InputTexts::InputTexts(InputReading reading) : reading_(std::move(reading)), memory_left_(reading_.memory_allowance) {
    std::lock_guard guard(g_texts_lock);
    g_texts.push_back(this);
}

InputTexts::~InputTexts() {
    std::lock_guard guard(g_texts_lock);
    std::erase(g_texts, this);
}

std::shared_ptr<const DecodedText> InputTexts::find(const std::string& path) const {
    std::lock_guard guard(lock_);
    for (const Held& held : held_)
        if (held.path == path) return held.text;
    return nullptr;
}

// lock_ is held for the whole decode. A second caller asking for the same path waits and then gets
// the text already held instead of decoding again.
Result<std::shared_ptr<const DecodedText>> InputTexts::find_or_decode(const std::string& path, InputSource source) {
    std::lock_guard guard(lock_);
    for (const Held& held : held_)
        if (held.path == path) return held.text;
    // Plain files are never held; only sources with a reader chain are decoded here.
    check_invariant(source.decoded != nullptr, "a plain file kept as decoded text");
    auto text = TRY(read_decoded_text(*source.decoded, path, memory_left_, reading_.scratch_parent));
    text->encoding = source.encoding;
    try {
        held_.push_back(Held{path, text});
    } catch (const std::bad_alloc&) {
        return std::unexpected(make_out_of_memory_error("the inputs' texts", sizeof(Held)));
    }
    return std::shared_ptr<const DecodedText>(std::move(text));
}

// All paths are checked before any is opened. Standard input may appear once, since a stream can
// be read only once.
Status InputTexts::prepare(const std::vector<std::string>& paths) {
    uint64_t standard_inputs = 0;
    for (const std::string& path : paths) {
        TRY(check_input_path(path));
        if (path == kStandardInputPath) ++standard_inputs;
    }
    if (standard_inputs > 1) return fail("standard input (-) can be read for one input only");

    // Opened in order (a stream begins to be read here), then decoded side by
    // side, each with an even share of the memory left.
    std::vector<std::string> names;
    std::vector<InputSource> sources;
    try {
        for (const std::string& path : paths) {
            // Paths already held, or repeated in `paths`, are opened once. Plain files are left
            // out because they are mapped directly.
            if (find(path) || std::find(names.begin(), names.end(), path) != names.end()) continue;
            auto source = TRY(open_input_source(path));
            if (!source.decoded) continue;
            names.push_back(path);
            sources.push_back(std::move(source));
        }
    } catch (const std::bad_alloc&) {
        return std::unexpected(make_out_of_memory_error("the inputs' texts", paths.size() * sizeof(InputSource)));
    }
    if (sources.empty()) return {};
    // Each source gets an even share of the memory left. With 900 MiB and 3 inputs each gets 300
    // MiB, and a text past its share spills even when another input used less. sources is
    // non-empty here.
    const uint64_t share = memory_left_ / sources.size();
    struct Decoded {
        std::shared_ptr<DecodedText> text;
        uint64_t memory_used = 0;
    };
    auto decoded = TRY(run_shares<Decoded>(
        sources.size(), "an input decoding worker panicked", "the decoded inputs", [&](size_t i) -> Result<Decoded> {
            uint64_t left = share;
            auto text = TRY(read_decoded_text(*sources[i].decoded, names[i], left, reading_.scratch_parent));
            text->encoding = sources[i].encoding;
            // memory_used is the share minus what is left, so a spilled text reports 0.
            return Decoded{std::move(text), share - left};
        }));
    std::lock_guard guard(lock_);
    try {
        for (size_t i = 0; i < decoded.size(); ++i) {
            // Done under lock_ after every worker has finished, so memory_left_ and held_ change
            // in one place.
            memory_left_ -= decoded[i].memory_used;
            held_.push_back(Held{names[i], std::move(decoded[i].text)});
        }
    } catch (const std::bad_alloc&) {
        return std::unexpected(make_out_of_memory_error("the inputs' texts", sizeof(Held)));
    }
    return {};
}

// With a non-UTF-8 reading the configured name is returned as it is. Otherwise the result lists,
// once each and comma-separated, the held encodings that differ from the configured one, such as
// those chosen by a BOM, and the fallback is used if there are none. Mapped plain files are never
// counted.
std::string InputTexts::encoding_used(const std::string& fallback) const {
    if (!reading_.encoding.utf8) return reading_.encoding.name;
    std::lock_guard guard(lock_);
    std::string out;
    for (const Held& held : held_) {
        if (held.text->encoding == reading_.encoding.name) continue;  // read as UTF-8
        if (out.find(held.text->encoding) != std::string::npos) continue;
        if (!out.empty()) out += ", ";
        out += held.text->encoding;
    }
    return out.empty() ? fallback : out;
}

bool holds_decoded_text(const std::string& path) {
    InputTexts* texts = current_texts();
    return texts != nullptr && texts->find(path) != nullptr;
}

Result<OpenedText> open_input_text(const std::string& path) {
    OpenedText opened;
    InputTexts* texts = current_texts();
    std::shared_ptr<const DecodedText> text = texts != nullptr ? texts->find(path) : nullptr;
    if (!text) {
        auto source = TRY(open_input_source(path));
        if (!source.decoded) {
            struct stat st;
            if (::fstat(source.plain_fd.get(), &st) != 0)
                return fail("cannot read " + path + ": " + describe_errno(errno));
            // A negative st_size is counted as an empty file.
            opened.length = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
            opened.fd = std::move(source.plain_fd);
            return opened;
        }
        if (texts != nullptr) {
            text = TRY(texts->find_or_decode(path, std::move(source)));
        } else {
            // With no InputTexts alive, the text is kept whole in memory. An unlimited allowance
            // never spills, and the size check still caps it at kMaxSlabBytes.
            uint64_t unlimited = UINT64_MAX;
            text = TRY(read_decoded_text(*source.decoded, path, unlimited, current_reading().scratch_parent));
        }
    }
    opened.length = text->length;
    opened.decoded = std::move(text);
    return opened;
}

Result<InputSlab> map_input_text(const std::string& path) {
    auto opened = TRY(open_input_text(path));
    const uint64_t length = opened.length;
    if (opened.decoded) {
        if (opened.decoded->in_memory()) {
            // An empty text in memory still gives the slab a non-null pointer, to this one static
            // byte.
            static constexpr char kEmptyText[1] = {0};
            const char* data = length > 0 ? opened.decoded->bytes().data() : kEmptyText;
            return InputSlab::from_held(std::move(opened.decoded), data, length);
        }
        // A scratch file is mapped through a duplicate descriptor. The slab owns and closes its
        // copy, while the held DecodedText keeps the original.
        opened.fd.reset(::fcntl(opened.decoded->fd.get(), F_DUPFD_CLOEXEC, 0));
        if (!opened.fd.is_open()) return fail("cannot read " + path + ": " + describe_errno(errno));
    }
    // mmap refuses a zero length, so an empty file is mapped as one byte, while the slab's length
    // stays 0.
    const uint64_t map_length = length > 0 ? length : 1;
    if (map_length > SIZE_MAX) return fail("cannot map " + path + ": " + describe_errno(EFBIG));
    void* map = ::mmap(nullptr, static_cast<size_t>(map_length), PROT_READ, MAP_SHARED, opened.fd.get(), 0);
    if (map == MAP_FAILED) return fail("cannot map " + path + ": " + describe_errno(errno));
    (void)::madvise(map, static_cast<size_t>(map_length), MADV_SEQUENTIAL);
#ifdef MADV_HUGEPAGE
    // Pages that this run is the first to read come in as 2 MiB folios where the
    // file system allows: the sweep then faults once per 2 MiB instead of once per
    // 4 KiB, and the join's reads of rows at random walk shorter page tables.
    (void)::madvise(map, static_cast<size_t>(map_length), MADV_HUGEPAGE);
#endif
    return InputSlab::from_mapping(opened.fd.release(), map, map_length, length, path);
}

// Returns the first n bytes of an input's text, or fewer at its end. Any failure, whether
// allocation, open or read, gives an empty string rather than an error.
std::string read_input_text_start(const std::string& path, uint64_t n) {
    std::string out;
    try {
        out.resize(static_cast<size_t>(n));
    } catch (const std::bad_alloc&) {
        return {};
    }
    InputTexts* texts = current_texts();
    if (auto text = texts != nullptr ? texts->find(path) : nullptr) {
        int64_t got = read_decoded_text_at(*text, out.data(), n, 0);
        out.resize(got > 0 ? static_cast<size_t>(got) : 0);
        return out;
    }
    auto source = open_input_source(path);
    if (!source) return {};
    if (!source->decoded) {
        int64_t got = read_fully_at(source->plain_fd.get(), out.data(), n, 0);
        out.resize(got > 0 ? static_cast<size_t>(got) : 0);
        return out;
    }
    // A decoded source opened here is read from its start and then dropped with the source;
    // nothing of it is held.
    auto got = read_up_to(*source->decoded, out.data(), n);
    out.resize(got ? static_cast<size_t>(*got) : 0);
    return out;
}

}  // namespace quorvex
