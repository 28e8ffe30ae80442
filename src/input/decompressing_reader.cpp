// Compressed inputs: recognition, refusal of other containers, gzip and zstd streams.
#include "input/decompressing_reader.h"

#include <zstd.h>

#include <algorithm>
#include <new>

#include "input/inflate_step.h"

namespace quorvex {

namespace {

constexpr uint64_t kCompressedBufferBytes = 256 * 1024;
constexpr std::string_view kWhatWeRead =
    "quorvex reads CSV, NDJSON and Parquet files, plain or compressed with gzip or zstd";

bool starts_with_bytes(std::string_view bytes, std::string_view magic) { return bytes.starts_with(magic); }

// Builds messages such as "<path> is compressed with xz, not a table: <what is read>; <advice>".
std::string refusal(const std::string& path, std::string_view looks_like, std::string_view advice) {
    return path + " " + std::string(looks_like) + ", not a table: " + std::string(kWhatWeRead) + "; " +
           std::string(advice);
}

}  // namespace

// Looks only at the leading bytes in b. Unrecognised or too-short bytes give None, so a plain CSV
// reads on unchanged. The containers listed below are refused with advice instead of being read as
// text.
Result<Compression> identify_compression(std::string_view b, const std::string& path) {
    using namespace std::string_view_literals;
    if (starts_with_bytes(b, "\x1F\x8B\x08"sv)) return Compression::Gzip;
    if (starts_with_bytes(b, "\x28\xB5\x2F\xFD"sv)) return Compression::Zstd;
    // A skippable zstd frame: 50..5F 2A 4D 18.
    if (b.size() >= 4 && (static_cast<unsigned char>(b[0]) & 0xF0) == 0x50 && b.substr(1, 3) == "\x2A\x4D\x18"sv)
        return Compression::Zstd;
    if (starts_with_bytes(b, "PK\x03\x04"sv) || starts_with_bytes(b, "PK\x05\x06"sv) ||
        starts_with_bytes(b, "PK\x07\x08"sv))
        return fail(refusal(path, "is a zip archive (an .xlsx or .ods workbook is one)",
                            "save the sheet as CSV, or unzip the archive and give the file inside"));
    // "BZh", the block size, then the magic of a block or of the stream's end.
    if (b.size() >= 10 && b.substr(0, 3) == "BZh" && b[3] >= '1' && b[3] <= '9' &&
        (b.substr(4, 6) == "\x31\x41\x59\x26\x53\x59"sv || b.substr(4, 6) == "\x17\x72\x45\x38\x50\x90"sv))
        return fail(refusal(path, "is compressed with bzip2", "decompress it first (bunzip2), or use gzip or zstd"));
    if (starts_with_bytes(b,
                          "\xFD"
                          "7zXZ\x00"sv))
        return fail(refusal(path, "is compressed with xz", "decompress it first (unxz), or use gzip or zstd"));
    if (starts_with_bytes(b, "7z\xBC\xAF\x27\x1C"sv))
        return fail(refusal(path, "is a 7z archive", "extract the file inside it first (7z x)"));
    if (starts_with_bytes(b, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv))
        return fail(refusal(path, "is an OLE2 compound file (an Excel .xls workbook in the old binary format is one)",
                            "save the sheet as CSV"));
    return Compression::None;
}

// Holds the byte source, one compressed buffer whose unread part is in[in_pos, in_end), and the
// decoder chosen by kind. zs_ready and zstd tell the destructor which decoder to free.
struct DecompressingReader::State {
    std::unique_ptr<ByteReader> source;
    Compression kind = Compression::Gzip;
    std::string path;
    std::unique_ptr<char[]> in;
    uint64_t in_pos = 0;
    uint64_t in_end = 0;
    bool source_ended = false;
    uint64_t consumed = 0;  // compressed bytes taken in so far
    uint64_t produced = 0;  // decompressed bytes handed out so far
    bool finished = false;

    z_stream zs{};
    bool zs_ready = false;
    bool member_open = false;  // a gzip member has begun and not ended

    ZSTD_DCtx* zstd = nullptr;
    size_t zstd_hint = 0;  // the last return of ZSTD_decompressStream: 0 between frames

    ~State() {
        if (zs_ready) inflateEnd(&zs);
        if (zstd != nullptr) ZSTD_freeDCtx(zstd);
    }

    std::string progress() const {
        return "after " + std::to_string(consumed) + " compressed bytes (" + std::to_string(produced) +
               " bytes decompressed)";
    }
    std::string name() const { return kind == Compression::Gzip ? "gzip" : "zstd"; }

    // Refills the compressed buffer when it is empty; false at the end of the source.
    Result<bool> refill() {
        // The source is read only once the buffer is used up. A read of 0 bytes sets source_ended,
        // so the source is never read again after its end.
        if (in_pos < in_end) return true;
        if (source_ended) return false;
        const uint64_t got = TRY(source->read(in.get(), kCompressedBufferBytes));
        in_pos = 0;
        in_end = got;
        if (got == 0) source_ended = true;
        return got > 0;
    }

    Result<uint64_t> read_gzip(char* out, uint64_t n) {
        uint64_t written = 0;
        // A return of 0 means the end of the stream, so the loop keeps going until it has produced
        // at least one byte; steps that only take in header bytes give none.
        while (written == 0) {
            const bool more = TRY(refill());
            if (!more) {
                // Running out of input inside a member means the file is truncated; running out
                // between members is the normal end.
                if (member_open)
                    return fail(path + " ends in the middle of a gzip stream: it is truncated " + progress());
                finished = true;
                return 0;
            }
            // Concatenated gzip members are read as one stream. After a member ends, the next byte
            // must be 0x1F, and inflateReset reuses the same z_stream for the next member.
            if (!member_open) {
                // Between members: another member, or nothing else.
                if (static_cast<unsigned char>(in[in_pos]) != 0x1F)
                    return fail(path + " is not a valid gzip file: unexpected bytes after a gzip member " + progress());
                if (inflateReset(&zs) != Z_OK) return fail(path + " cannot be decompressed: " + progress());
                member_open = true;
            }
            // Each step asks for at most 1 << 30 output bytes, so one read call returns no more
            // than that from a member.
            const auto [took, gave, rc] = inflate_step(zs, in.get() + in_pos, in_end - in_pos, out + written,
                                                       std::min<uint64_t>(n - written, 1u << 30));
            in_pos += took;
            consumed += took;
            written += gave;
            produced += gave;
            if (rc == Z_STREAM_END) {
                member_open = false;
                continue;
            }
            if (rc == Z_MEM_ERROR) return std::unexpected(make_out_of_memory_error("the gzip decompressor", 0));
            // Z_BUF_ERROR is let through because it only means no progress was possible with the
            // buffers given; refill or the check below deals with that.
            if (rc != Z_OK && rc != Z_BUF_ERROR)
                return fail(path + " is not a valid gzip file: " + (zs.msg != nullptr ? zs.msg : "damaged data") + " " +
                            progress());
            // Input is left yet nothing moved, so looping again would never end.
            if (took == 0 && gave == 0 && in_pos < in_end)
                return fail(path + " is not a valid gzip file: the decompressor made no progress " + progress());
        }
        return written;
    }

    Result<uint64_t> read_zstd(char* out, uint64_t n) {
        uint64_t written = 0;
        while (written == 0) {
            const bool more = TRY(refill());
            if (!more) {
                // A nonzero hint means the last frame was not complete when the source ended.
                if (zstd_hint != 0)
                    return fail(path + " ends in the middle of a zstd frame: it is truncated " + progress());
                finished = true;
                return 0;
            }
            // Starting pos at in_pos lets the decompressor resume where the previous call stopped;
            // the input's new pos gives how many bytes it took.
            ZSTD_inBuffer input{in.get(), static_cast<size_t>(in_end), static_cast<size_t>(in_pos)};
            ZSTD_outBuffer output{out + written, static_cast<size_t>(n - written), 0};
            const size_t rc = ZSTD_decompressStream(zstd, &output, &input);
            const uint64_t took = input.pos - in_pos;
            in_pos = input.pos;
            consumed += took;
            written += output.pos;
            produced += output.pos;
            if (ZSTD_isError(rc))
                return fail(path + " is not a valid zstd file: " + ZSTD_getErrorName(rc) + " " + progress());
            // A return of 0 means a frame has just ended; a following frame is decoded with the
            // same context on the next pass.
            zstd_hint = rc;
        }
        return written;
    }
};

DecompressingReader::DecompressingReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
DecompressingReader::~DecompressingReader() = default;

Result<std::unique_ptr<DecompressingReader>> DecompressingReader::open(std::unique_ptr<ByteReader> source,
                                                                       Compression kind, std::string path) {
    check_invariant(kind != Compression::None, "a decompressing reader of plain bytes");
    std::unique_ptr<State> s;
    try {
        s = std::make_unique<State>();
        s->in = std::make_unique<char[]>(kCompressedBufferBytes);
    } catch (const std::bad_alloc&) {
        return std::unexpected(make_out_of_memory_error("the decompression buffer", kCompressedBufferBytes));
    }
    s->source = std::move(source);
    s->kind = kind;
    s->path = std::move(path);
    if (kind == Compression::Gzip) {
        // 15 + 16: a gzip header and trailer around the deflate stream.
        if (inflateInit2(&s->zs, 15 + 16) != Z_OK)
            return std::unexpected(make_out_of_memory_error("the gzip decompressor", 0));
        s->zs_ready = true;
    } else {
        s->zstd = ZSTD_createDCtx();
        if (s->zstd == nullptr) return std::unexpected(make_out_of_memory_error("the zstd decompressor", 0));
    }
    return std::unique_ptr<DecompressingReader>(new DecompressingReader(std::move(s)));
}

Result<uint64_t> DecompressingReader::read(char* out, uint64_t n) {
    State& s = *state_;
    // n of 0 returns at once without touching the decoder, and after the end every read returns 0.
    if (s.finished || n == 0) return 0;
    return s.kind == Compression::Gzip ? s.read_gzip(out, n) : s.read_zstd(out, n);
}

}  // namespace quorvex
