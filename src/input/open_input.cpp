// Opening an input: mapping, format detection, delimiter sniffing, header reading.
#include "input/open_input.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "base/alloc.h"
#include "base/files.h"
#include "base/input_identity.h"
#include "base/owned_fd.h"
#include "base/unicode.h"
#include "input/csv_field.h"
#include "input/input_text.h"
#include "input/json_value_skip.h"
#include "input/parquet/file_metadata.h"

namespace quorvex {

namespace {

constexpr std::string_view kParquetMagic = "PAR1";
// Only this many bytes after any byte-order mark are looked at when telling NDJSON from CSV.
constexpr uint64_t kDetectionWindow = 64;
constexpr std::string_view kLabelHeader = "the header row";

// The first non-blank byte among `bytes` is '{'.
bool starts_like_json(std::string_view bytes) {
    // Returns false for an empty or all-blank window, so such a file is taken for CSV.
    for (char c : bytes) {
        if (is_json_blank(c)) continue;
        return c == '{';
    }
    return false;
}

std::string describe_character(char32_t c) {
    std::string out;
    // Code points past U+10FFFF and UTF-16 surrogates are shown as U+FFFD, so append_utf8 is only
    // given a Unicode scalar value; e.g. 0xD800 prints as the replacement character.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    append_utf8(out, c);
    return out;
}

// ---------------------------------------------------------------------------
// Parquet: the file is mapped anew and its footer decoded; no page is read.
Result<ParquetInput> open_parquet_input(const std::string& path) {
    auto slab = TRY(map_input_file(path));
    std::string_view bytes = slab.bytes();
    // Twelve bytes is the least that holds both magic numbers and the four-byte footer length
    // between the footer and the closing magic.
    if (bytes.size() < 12 || bytes.substr(0, 4) != kParquetMagic || bytes.substr(bytes.size() - 4) != kParquetMagic)
        return fail(path + " does not begin and end with a Parquet magic number");
    uint32_t footer_length;
    // The length word sits in the four bytes just before the closing magic; memcpy reads it
    // without an aligned load.
    std::memcpy(&footer_length, bytes.data() + bytes.size() - 8, 4);
    // Widened to 64 bits so adding 8 cannot wrap; e.g. a 100-byte file declaring a 95-byte footer
    // gives 103 > 100 and fails.
    if (static_cast<uint64_t>(footer_length) + 8 > bytes.size())
        return fail(path + "'s footer is longer than the file");
    // The footer is the footer_length bytes that end right where the length word begins.
    auto meta = TRY(read_parquet_metadata(bytes.substr(bytes.size() - 8 - footer_length, footer_length)));

    ParquetInput input;
    // A failed allocation while copying the names or building the shared footer is reported as out
    // of memory, sized by the footer length.
    try {
        input.column_names.reserve(meta.columns.size());
        for (const ParquetColumnInfo& column : meta.columns) input.column_names.push_back(column.name);
        input.meta = std::make_shared<const ParquetFileMeta>(std::move(meta));
    } catch (const std::bad_alloc&) {
        return std::unexpected(make_out_of_memory_error("the Parquet footer", footer_length));
    }
    // The mapping is moved in only once every step has succeeded; an early return unmaps it with
    // the local slab.
    input.slab = std::move(slab);
    input.path = path;
    return input;
}

}  // namespace

const std::vector<std::string>& input_column_names(const OpenedInput& in) {
    if (const auto* t = std::get_if<TextInput>(&in)) return t->header;
    return std::get<ParquetInput>(in).column_names;
}

std::vector<std::string> comparable_column_names(const OpenedInput& in) {
    const auto* parquet = std::get_if<ParquetInput>(&in);
    // A text input has no nested columns, so its whole header is comparable.
    if (parquet == nullptr) return input_column_names(in);
    std::vector<std::string> out;
    for (const ParquetColumnInfo& column : parquet->meta->columns)
        if (!column.nested) out.push_back(column.name);
    return out;
}

Result<InputSlab> map_input_file(const std::string& path) {
    // OwnedFd closes the descriptor on every early return; release() below hands it to the slab
    // instead.
    OwnedFd fd(open_read_only(path));
    if (fd.get() < 0) return fail("cannot read " + path + ": " + describe_errno(errno));
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return fail("cannot map " + path + ": " + describe_errno(errno));
    note_input_opened(path, fd.get());
    // A size reported as zero or negative is taken as an empty file.
    uint64_t length = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    // A zero-length mmap fails, so an empty file maps one byte while the slab's length stays 0.
    uint64_t map_length = length > 0 ? length : 1;
    // Only bites where size_t is narrower than 64 bits; such a file is reported as too big to map.
    if (map_length > SIZE_MAX) return fail("cannot map " + path + ": " + describe_errno(EFBIG));
    void* map = ::mmap(nullptr, static_cast<size_t>(map_length), PROT_READ, MAP_SHARED, fd.get(), 0);
    if (map == MAP_FAILED) return fail("cannot map " + path + ": " + describe_errno(errno));
    (void)::madvise(map, static_cast<size_t>(map_length), MADV_SEQUENTIAL);
#ifdef MADV_HUGEPAGE
    // Pages that this run is the first to read come in as 2 MiB folios where the
    // file system allows: the sweep then faults once per 2 MiB instead of once per
    // 4 KiB, and the join's reads of rows at random walk shorter page tables.
    (void)::madvise(map, static_cast<size_t>(map_length), MADV_HUGEPAGE);
#endif
    return InputSlab::from_mapping(fd.release(), map, map_length, length, path);
}

Result<char> check_delimiter_option(char32_t delimiter) {
    // The delimiter must fit one byte, so anything from 128 up is refused and shown as the
    // character itself.
    if (delimiter >= 128) return fail("--delimiter must be an ASCII character, got " + describe_character(delimiter));
    // A quote or a line break as the delimiter would make every row ambiguous.
    if (delimiter == '"' || delimiter == '\r' || delimiter == '\n')
        return fail("--delimiter cannot be a double quote, a carriage return or a line feed");
    return static_cast<char>(delimiter);
}

InputKind detect_input_kind(std::string_view bytes) {
    // The same test open_parquet_input makes, so a file judged Parquet here passes its magic check
    // there.
    if (bytes.size() >= 12 && bytes.substr(0, 4) == kParquetMagic && bytes.substr(bytes.size() - 4) == kParquetMagic)
        return InputKind::Parquet;
    // A leading magic without the trailing one, or in a file under 12 bytes, marks a cut-off
    // Parquet file rather than CSV.
    if (bytes.size() >= 4 && bytes.substr(0, 4) == kParquetMagic) return InputKind::TruncatedParquet;
    // The mark is stripped first, so the 64-byte window counts from the first byte after it.
    bytes.remove_prefix(utf8_bom_length(bytes));
    return starts_like_json(bytes.substr(0, kDetectionWindow)) ? InputKind::Ndjson : InputKind::Csv;
}

char detect_delimiter(std::string_view bytes) {
    const char* text = bytes.data();
    uint64_t end = find_byte(text, 0, bytes.size(), '\n');
    // An empty header line (the bytes begin with LF, or there are none) gives the default comma.
    if (end == 0) return ',';
    const char candidates[4] = {',', ';', '\t', '|'};
    char best = ',';
    // Comma is the starting best and only a strictly larger count replaces it, so ties keep the
    // earlier candidate; e.g. "a;b\tc" counts one ';' and one TAB and picks ';'.
    uint64_t best_count = count_byte(text, 0, end, ',');
    for (int i = 1; i < 4; ++i) {
        uint64_t n = count_byte(text, 0, end, candidates[i]);
        if (n > best_count) {
            best = candidates[i];
            best_count = n;
        }
    }
    return best;
}

Result<CsvHeader> read_csv_header(const InputSlab& slab, char delimiter) {
    CsvHeader header;
    const char* text = slab.data();
    const uint64_t length = slab.size();
    // Scanning starts after any byte-order mark so the first name does not hold it.
    uint64_t p = utf8_bom_length(slab.bytes());
    for (;;) {
        CsvField f = scan_csv_field(text, p, length, delimiter);
        // Every field is kept, empty ones too; an allocation failure is worded against the header
        // row.
        TRY(try_push(header.names, field_handle_to_string(slab, csv_field_handle(f)), kLabelHeader));
        // The header ran to the end of the file: the data offset is the file's length and there
        // are no rows.
        if (f.terminator >= length) {
            header.data_offset = length;
            return header;
        }
        // A line feed ends the record and data starts after it; any other terminator is taken as a
        // delimiter and the next field starts after it.
        if (text[f.terminator] == '\n') {
            header.data_offset = f.terminator + 1;
            return header;
        }
        p = f.terminator + 1;
    }
}

Result<std::vector<std::string>> read_json_header(const InputSlab& slab, const std::string& path) {
    const char* text = slab.data();
    const uint64_t length = slab.size();
    auto skip_blanks = [&](uint64_t p) {
        while (p < length && is_json_blank(text[p])) ++p;
        return p;
    };
    auto no_keys = [&] { return fail("the first JSON object has no keys: " + path); };

    std::vector<std::string> names;
    uint64_t p = skip_blanks(utf8_bom_length(slab.bytes()));
    // An object must open after the blanks and have at least one byte after its brace, or no key
    // can follow.
    if (p >= length || text[p] != '{' || p + 1 >= length) return no_keys();
    ++p;
    for (;;) {
        while (p < length && (is_json_blank(text[p]) || text[p] == ',')) ++p;
        // Anything but a quote here, such as the closing brace, ends the keys.
        if (p >= length || text[p] != '"') break;

        // The key; one cut off by the end of the file stops one byte short of it.
        uint64_t key_start = p + 1;
        uint64_t q = key_start;
        bool escaped = false;
        while (q < length && text[q] != '"') {
            // A backslash steps over the byte after it, so an escaped quote does not end the key;
            // the escaped flag goes into the handle so the name is read with the slab's Json
            // escapes.
            if (text[q] == '\\') {
                escaped = true;
                ++q;
            }
            ++q;
        }
        bool cut = q >= length;
        // E.g. a file that is just `{"abc` (length 5) has key_start 2 and key_end 4, giving "ab".
        // For `{"a` (length 3) key_end stays 2 and the name is empty.
        uint64_t key_end = cut ? (length - 1 > key_start ? length - 1 : key_start) : q;
        FieldHandle h = pack_field_handle(key_start, key_end - key_start, escaped);
        TRY(try_push(names, field_handle_to_string(slab, h), kLabelHeader));
        // A cut key is the last name; nothing follows it.
        if (cut) break;
        p = q + 1;
        if (p >= length) break;

        p = skip_blanks(p);
        // A missing colon stops the scan, and the names read so far are kept.
        if (p >= length || text[p] != ':') break;
        p = skip_blanks(p + 1);
        if (p >= length) break;

        // The value, stepped over; nested keys never become columns.
        char c = text[p];
        if (c == '"') {
            // A string value is skipped with the same backslash rule as a key; one left open by
            // the end of the file stops the scan.
            uint64_t v = p + 1;
            while (v < length && text[v] != '"') {
                if (text[v] == '\\') ++v;
                ++v;
            }
            if (v >= length) break;
            p = v + 1;
        } else if (c == '[' || c == '{') {
            p = find_json_container_end(text, length, p, length);
        } else {
            while (p < length && !is_json_blank(text[p]) && text[p] != ',' && text[p] != '}') ++p;
        }
    }
    // Only an object yielding no name at all fails; a malformed tail after some names does not.
    if (names.empty()) return no_keys();
    return names;
}

Result<OpenedInput> open_input_from_slab(InputSlab slab, const std::string& path, std::optional<char32_t> delimiter) {
    InputKind kind = detect_input_kind(slab.bytes());
    if (kind == InputKind::Parquet) {
        slab = InputSlab();  // the detection mapping goes before the file is mapped anew
        auto parquet = TRY(open_parquet_input(path));
        return OpenedInput(std::move(parquet));
    }
    if (kind == InputKind::TruncatedParquet)
        return fail(path + " begins with a Parquet magic number but does not end with one: the file is truncated");
    // Only text inputs are held to this bound, since their offsets must fit a field handle;
    // Parquet has returned above.
    if (slab.size() > kMaxTextInputBytes)
        return fail(path + " is too large to read: " + std::to_string(slab.size()) +
                    " bytes (a CSV or JSON input can hold at most " + std::to_string(kMaxTextInputBytes) + " bytes)");

    TextInput text;
    if (kind == InputKind::Ndjson) {
        // The mode is set before the header is read, so escaped keys are decoded by JSON rules.
        slab.set_mode(EscapeMode::Json);
        auto names = TRY(read_json_header(slab, path));
        text.header = std::move(names);
        // The data offset points at the first object itself (after any mark), so that object is
        // both the header's source and the first row.
        text.data_offset = utf8_bom_length(slab.bytes());  // the first object is also the first row
        text.delimiter = ',';
        text.slab = std::move(slab);
        return OpenedInput(std::move(text));
    }

    char d;
    if (delimiter) {
        // A given delimiter is checked even for an empty file, so its error comes before the
        // missing-header one.
        d = TRY(check_delimiter_option(*delimiter));
    } else {
        d = detect_delimiter(slab.bytes().substr(utf8_bom_length(slab.bytes())));
    }
    // An empty file, and a blank first line, which the record reader of the other
    // engines also takes for a missing header rather than a header of one nameless column.
    const std::string_view first = slab.bytes().substr(utf8_bom_length(slab.bytes()));
    // Only LF or CRLF counts as a blank first line; a line of spaces is a header of one name.
    if (first.empty() || first.starts_with('\n') || first.starts_with("\r\n"))
        return fail("file has no header row: " + path);
    // Csv mode is set before the header is read, since field_handle_to_string decodes the names
    // through the slab.
    slab.set_mode(EscapeMode::Csv);
    auto header = TRY(read_csv_header(slab, d));
    text.header = std::move(header.names);
    text.data_offset = header.data_offset;
    text.delimiter = d;
    text.slab = std::move(slab);
    return OpenedInput(std::move(text));
}

Result<OpenedInput> open_input(const std::string& path, std::optional<char32_t> delimiter) {
    // map_input_text yields the text to read, which may be decoded rather than the file's own
    // bytes.
    auto slab = TRY(map_input_text(path));
    return open_input_from_slab(std::move(slab), path, delimiter);
}

bool is_parquet_file(const std::string& path) {
    // A file whose decoded text is held is read as text, so it is never Parquet here even if its
    // bytes begin with the magic.
    if (holds_decoded_text(path)) return false;
    OwnedFd fd(open_read_only(path));
    if (fd.get() < 0) return false;
    char head[4];
    // Only the leading magic is checked, so a truncated Parquet file still gives true.
    return read_fully(fd.get(), head, 4) == 4 && std::string_view(head, 4) == kParquetMagic;
}

bool is_ndjson_file(const std::string& path) {
    std::string bytes = read_input_text_start(path, kDetectionWindow);
    // An unreadable or empty file yields no bytes and is not NDJSON.
    if (bytes.empty()) return false;
    // A file that starts with the Parquet magic is never read as JSON.
    if (bytes.starts_with(kParquetMagic)) return false;
    return detect_input_kind(bytes) == InputKind::Ndjson;
}

bool probe_parquet_or_ndjson(const std::string& path) {
    std::string head = read_input_text_start(path, kDetectionWindow + 3);  // room for a byte-order mark
    std::string_view bytes = head;
    // A leading magic is confirmed by the last four bytes. If they cannot be read, the JSON test
    // below still fails, since the first byte is 'P'.
    if (bytes.size() >= 4 && bytes.substr(0, 4) == kParquetMagic) {
        OwnedFd fd(open_read_only(path));
        char tail[4];
        if (fd.get() >= 0 && ::lseek(fd.get(), -4, SEEK_END) >= 0 && read_fully(fd.get(), tail, 4) == 4)
            return std::string_view(tail, 4) == kParquetMagic;
    }
    // As in detect_input_kind, the mark is dropped and the next 64 bytes decide.
    bytes.remove_prefix(utf8_bom_length(bytes));
    return starts_like_json(bytes.substr(0, kDetectionWindow));
}

}  // namespace quorvex
