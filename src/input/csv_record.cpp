// The CSV record reader over libcsv.
//
// libcsv reads the bytes; this file configures it and steps in only where its
// conventions differ from this program's CSV grammar (see csv_record.h):
//  - Strict mode makes libcsv stop at the two irregular spots where its lenient
//    mode reads differently: a quote inside an unquoted field (fed again
//    leniently, which keeps it as an ordinary byte) and a byte after a closing
//    quote (stepped over up to the next delimiter or line feed, where libcsv
//    closes the field as usual).
//  - Spaces are not trimmed and only LF ends a record. libcsv asks a function
//    about every byte for that, which halves its speed; it gives the same answers
//    as libcsv's built-in classes (space and TAB are spaces, CR and LF end
//    records) on every byte but space, TAB and CR. So runs of other bytes are
//    parsed with the built-in classes and each space, TAB or CR alone with the
//    functions installed: the parse is the same, only faster.
//  - After a CR is fed, libcsv says whether the field it lies in is quoted; a CR
//    that ends an unquoted field (a delimiter, a line feed or the end of the file
//    comes next) is dropped from the field when libcsv hands it over.
//  - A record made of one unquoted "\r" that ends at a line feed is a blank line.
//  - The byte-order mark and a blank first line are stepped over before libcsv
//    sees the bytes; a quoted field still open at the end of the file loses its
//    last byte, unless that byte is the second quote of a pair.
#include "input/csv_record.h"

#include <csv.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/alloc.h"
#include "base/files.h"
#include "base/owned_fd.h"
#include "base/unicode.h"
#include "input/csv_field.h"
#include "input/input_text.h"
#include "input/open_input.h"
#include "input/read_notes.h"

namespace quorvex {

namespace {

constexpr size_t kReadBufferBytes = 8192;
// libcsv grows its field buffer by this much at a time.
constexpr size_t kFieldBlockBytes = 64 * 1024;
constexpr std::string_view kLabelRecord = "a CSV record";
constexpr std::string_view kLabelField = "a CSV field";

int is_never_space(unsigned char) { return 0; }
int is_line_feed(unsigned char c) { return c == '\n'; }

RunError read_error(const std::string& path, int err) {
    return RunError("cannot read " + path + ": " + describe_errno(err));
}

// The first byte equal to one of three, at or after `from`, before `limit`.
uint64_t find_any_of_three(const char* text, uint64_t from, uint64_t limit, uint64_t p1, uint64_t p2, uint64_t p3) {
    auto mask = [&](uint64_t w) { return byte_match_mask(w, p1) | byte_match_mask(w, p2) | byte_match_mask(w, p3); };
    return find_by_word_mask(text, from, limit, mask);
}

}  // namespace

// Everything a reader holds. Lives on the heap, so that libcsv's callbacks can
// keep a pointer to it while the reader object moves.
struct CsvReadState {
    std::string path;
    OwnedFd fd;                                  // the plain file (input_text.h)
    std::shared_ptr<const DecodedText> decoded;  // or the decoded text, read at `offset`
    uint64_t offset = 0;
    char delimiter = ',';
    csv_parser parser{};
    bool parser_ready = false;
    bool exact_classes = false;  // the space and line-end functions are installed
    // The bytes on which libcsv's built-in classes differ from the functions.
    uint64_t special_1 = 0, special_2 = 0, special_3 = 0;
    // Bytes that are none of space, TAB, CR, LF, quote or the delimiter.
    bool ordinary[256] = {};

    std::unique_ptr<char[]> buffer;  // one read, after a CR carried over from the last one
    size_t carried = 0;              // 0 or 1
    bool at_start = true;
    bool first_line_blank = false;  // then the file has no header row
    bool finished = false;          // the end of the file has been read and libcsv told
    char last_byte = 0;             // the last byte given to libcsv
    bool fed_any = false;

    bool skipping = false;          // dropping bytes after a closing quote
    bool strip_cr = false;          // the field libcsv hands over next is unquoted and ends in a CR
    bool drop_last = false;         // the field libcsv hands over next is a quoted field cut off by the end
    bool blank_line_field = false;  // the open record is one unquoted "\r" so far

    // Records read but not yet handed out, then the open record's fields.
    std::string bytes;
    std::vector<uint64_t> field_ends;   // end offset in `bytes` of each field
    std::vector<uint64_t> record_ends;  // number of fields up to the end of each record
    uint64_t handed = 0;                // records handed out
    std::optional<RunError> failure;    // set by a callback

    std::optional<std::vector<std::string>> header;
    uint64_t records_read = 0;  // data records handed out
    InputReadNotes notes;       // firsts: data-record numbers

    CsvReadState() = default;
    CsvReadState(const CsvReadState&) = delete;
    CsvReadState& operator=(const CsvReadState&) = delete;
    ~CsvReadState() {
        if (parser_ready) csv_free(&parser);
    }

    uint64_t open_record_start() const { return record_ends.empty() ? 0 : record_ends.back(); }
};

namespace {

void on_field(void* data, size_t length, void* user) noexcept {
    auto& s = *static_cast<CsvReadState*>(user);
    if (s.failure) return;
    const char* p = static_cast<const char*>(data);
    const bool first = s.field_ends.size() == s.open_record_start();
    if (s.strip_cr) {
        s.strip_cr = false;
        if (length > 0 && p[length - 1] == '\r') {
            if (first && length == 1) s.blank_line_field = true;
            --length;
        }
    }
    if (s.drop_last) {
        s.drop_last = false;
        if (length > 0) --length;
    }
    try {
        if (length > 0) s.bytes.append(p, length);
        s.field_ends.push_back(s.bytes.size());
    } catch (...) {
        s.failure = make_out_of_memory_error(kLabelRecord, saturating_bytes(s.bytes.size() + length, 2));
    }
}

void on_record(int c, void* user) noexcept {
    auto& s = *static_cast<CsvReadState*>(user);
    if (s.failure) return;
    const uint64_t start = s.open_record_start();
    const bool blank = s.blank_line_field && c == '\n' && s.field_ends.size() == start + 1;
    s.blank_line_field = false;
    if (blank) {
        s.field_ends.pop_back();  // its one field is empty: no bytes to take back
        return;
    }
    try {
        s.record_ends.push_back(s.field_ends.size());
    } catch (...) {
        s.failure = make_out_of_memory_error(kLabelRecord, saturating_bytes(s.record_ends.size() + 1, 16));
    }
}

void use_exact_classes(CsvReadState& s, bool exact) {
    if (s.exact_classes == exact) return;
    csv_set_space_func(&s.parser, exact ? is_never_space : nullptr);
    csv_set_term_func(&s.parser, exact ? is_line_feed : nullptr);
    s.exact_classes = exact;
}

RunError take_failure(CsvReadState& s) {
    RunError e = std::move(*s.failure);
    s.failure.reset();
    return e;
}

// libcsv stopped at data[at]. Returns where to go on.
Result<uint64_t> recover_from_parse_stop(CsvReadState& s, const char* data, uint64_t at) {
    if (csv_error(&s.parser) != CSV_EPARSE)
        return std::unexpected(
            make_out_of_memory_error(kLabelField, csv_get_buffer_size(&s.parser) + kFieldBlockBytes));
    if (data[at] == '"') {
        // A quote inside an unquoted field: an ordinary byte, as the lenient mode reads it.
        csv_set_opts(&s.parser, 0);
        size_t used = csv_parse(&s.parser, data + at, 1, on_field, on_record, &s);
        csv_set_opts(&s.parser, CSV_STRICT);
        if (s.failure) return std::unexpected(take_failure(s));
        if (used < 1)
            return std::unexpected(
                make_out_of_memory_error(kLabelField, csv_get_buffer_size(&s.parser) + kFieldBlockBytes));
        return at + 1;
    }
    // A byte after a closing quote: it and what follows up to the field's end are dropped.
    s.skipping = true;
    return at;
}

// The next byte at or after `from` that libcsv must read with the functions
// installed. A space or TAB between two ordinary bytes reads the same either way:
// inside a field it is neither leading nor trailing, so nothing trims it, and
// inside quotes it is content.
uint64_t next_special_byte(const CsvReadState& s, const char* data, uint64_t from, uint64_t n) {
    for (uint64_t i = from;;) {
        i = find_any_of_three(data, i, n, s.special_1, s.special_2, s.special_3);
        if (i >= n || data[i] == '\r' || i == 0 || i + 1 >= n) return i;
        if (!s.ordinary[static_cast<unsigned char>(data[i - 1])] ||
            !s.ordinary[static_cast<unsigned char>(data[i + 1])])
            return i;
        ++i;
    }
}

// Hands data[0, n) to libcsv; `at_end` says that the file ends after it.
Status feed_bytes(CsvReadState& s, const char* data, uint64_t n, bool at_end) {
    if (n > 0) {
        s.last_byte = data[n - 1];
        s.fed_any = true;
    }
    uint64_t pos = 0;
    while (pos < n) {
        if (s.skipping) {
            uint64_t t = find_either_byte(data, pos, n, s.delimiter, '\n');
            if (t >= n) return {};
            s.skipping = false;
            pos = t;
        }
        const uint64_t stop = next_special_byte(s, data, pos, n);
        const bool special = stop == pos;
        const uint64_t end = special ? pos + 1 : stop;
        use_exact_classes(s, special);
        size_t used = csv_parse(&s.parser, data + pos, static_cast<size_t>(end - pos), on_field, on_record, &s);
        if (s.failure) return std::unexpected(take_failure(s));
        if (used < end - pos) {
            pos = TRY(recover_from_parse_stop(s, data, pos + used));
            continue;
        }
        if (special && data[pos] == '\r' && !s.parser.quoted) {
            // The CR lies in an unquoted field; when the field ends right after it, it is dropped.
            bool ends_field = pos + 1 < n ? (data[pos + 1] == s.delimiter || data[pos + 1] == '\n') : at_end;
            if (ends_field) s.strip_cr = true;
        }
        pos = end;
    }
    return {};
}

// The end of the file: libcsv closes the last field and record.
Status finish_input(CsvReadState& s) {
    // A quoted field still open ends one byte before the end of the file. Its
    // last byte is a content byte unless it is a quote, which can only be the
    // second of a pair (a lone one would have closed the field); the content then
    // keeps that quote.
    if (!s.skipping && s.parser.quoted && s.fed_any && s.last_byte != '"') s.drop_last = true;
    csv_fini(&s.parser, on_field, on_record, &s);
    s.finished = true;
    s.strip_cr = s.drop_last = s.blank_line_field = false;
    if (s.failure) return std::unexpected(take_failure(s));
    return {};
}

// Reads up to n bytes of the text from where the reader is (fewer only at its
// end): the count read, or -1 on a read error (errno says which).
int64_t read_text(CsvReadState& s, char* out, uint64_t n) {
    if (!s.decoded) return read_fully(s.fd.get(), out, static_cast<size_t>(n));
    const int64_t got = read_decoded_text_at(*s.decoded, out, n, s.offset);
    if (got > 0) s.offset += static_cast<uint64_t>(got);
    return got;
}

// Reads the next buffer of the file and parses it.
Status read_more(CsvReadState& s) {
    char* buf = s.buffer.get();
    int64_t got = read_text(s, buf + s.carried, kReadBufferBytes);
    if (got < 0) return std::unexpected(read_error(s.path, errno));
    const bool at_end = static_cast<uint64_t>(got) < kReadBufferBytes;
    uint64_t n = s.carried + static_cast<uint64_t>(got);
    s.carried = 0;
    uint64_t from = 0;
    if (s.at_start) {
        s.at_start = false;
        from = utf8_bom_length(std::string_view(buf, static_cast<size_t>(n)));
        // The first line is the header even when blank; then there is none.
        if (from < n && buf[from] == '\n') {
            from += 1;
            s.first_line_blank = true;
        } else if (from + 1 < n && buf[from] == '\r' && buf[from + 1] == '\n') {
            from += 2;
            s.first_line_blank = true;
        }
    }
    // A CR at the end of the buffer waits for the byte after it.
    if (!at_end && n > from && buf[n - 1] == '\r') {
        s.carried = 1;
        --n;
    }
    TRY(feed_bytes(s, buf + from, n - from, at_end));
    if (at_end) return finish_input(s);
    if (s.carried) buf[0] = '\r';
    return {};
}

// Drops the records handed out, keeping the open record's fields.
void compact(CsvReadState& s) {
    if (s.record_ends.empty()) return;
    const uint64_t fields = s.record_ends.back();
    const uint64_t bytes = fields == 0 ? 0 : s.field_ends[fields - 1];
    s.bytes.erase(0, static_cast<size_t>(bytes));
    s.field_ends.erase(s.field_ends.begin(), s.field_ends.begin() + static_cast<std::ptrdiff_t>(fields));
    for (uint64_t& e : s.field_ends) e -= bytes;
    s.record_ends.clear();
    s.handed = 0;
}

// Reads until a record waits or the file has ended.
Status fill(CsvReadState& s) {
    while (s.handed >= s.record_ends.size() && !s.finished) {
        compact(s);
        TRY(read_more(s));
    }
    return {};
}

// The delimiter detected over the first line, read through the buffer; the file
// is then read again from its start.
Result<char> detect_file_delimiter(CsvReadState& s) {
    const char candidates[4] = {',', ';', '\t', '|'};
    uint64_t counts[4] = {0, 0, 0, 0};
    char* buf = s.buffer.get();
    for (;;) {
        int64_t got = read_text(s, buf, kReadBufferBytes);
        if (got < 0) return std::unexpected(read_error(s.path, errno));
        uint64_t n = static_cast<uint64_t>(got);
        uint64_t end = find_byte(buf, 0, n, '\n');
        for (int i = 0; i < 4; ++i) counts[i] += count_byte(buf, 0, end, candidates[i]);
        if (end < n || n < kReadBufferBytes) break;
    }
    if (!s.decoded && ::lseek(s.fd.get(), 0, SEEK_SET) != 0) return std::unexpected(read_error(s.path, errno));
    s.offset = 0;
    char best = ',';
    uint64_t best_count = counts[0];
    for (int i = 1; i < 4; ++i) {
        if (counts[i] > best_count) {
            best = candidates[i];
            best_count = counts[i];
        }
    }
    return best;
}

// The first record is the header, unless the first line was blank.
Status settle_header(CsvReadState& s) {
    TRY(fill(s));
    if (s.first_line_blank || s.handed >= s.record_ends.size()) return {};
    const uint64_t count = s.record_ends[0];
    std::vector<std::string> names;
    try {
        names.reserve(static_cast<size_t>(count));
        uint64_t start = 0;
        for (uint64_t i = 0; i < count; ++i) {
            names.emplace_back(s.bytes.data() + start, static_cast<size_t>(s.field_ends[i] - start));
            start = s.field_ends[i];
        }
    } catch (const std::bad_alloc&) {
        return std::unexpected(make_out_of_memory_error("the header row", s.bytes.size()));
    }
    s.header = std::move(names);
    s.handed = 1;
    return {};
}

}  // namespace

CsvFileReader::CsvFileReader(std::unique_ptr<CsvReadState> state) : state_(std::move(state)) {}
CsvFileReader::CsvFileReader(CsvFileReader&&) noexcept = default;
CsvFileReader& CsvFileReader::operator=(CsvFileReader&&) noexcept = default;
CsvFileReader::~CsvFileReader() = default;

const std::string& CsvFileReader::path() const { return state_->path; }
char CsvFileReader::delimiter() const { return state_->delimiter; }
const std::optional<std::vector<std::string>>& CsvFileReader::header_fields() const { return state_->header; }

Result<bool> CsvFileReader::next_record(CsvRecord& record) {
    CsvReadState& s = *state_;
    TRY(fill(s));
    if (s.handed >= s.record_ends.size()) return false;
    const uint64_t first = s.handed == 0 ? 0 : s.record_ends[s.handed - 1];
    const uint64_t last = s.record_ends[s.handed];
    record.bytes_ = s.bytes.data();
    record.ends_ = s.field_ends.data() + first;
    record.start_ = first == 0 ? 0 : s.field_ends[first - 1];
    record.count_ = last - first;
    ++s.handed;
    bool valid = true;
    for (uint64_t i = 0; i < record.count_ && valid; ++i) valid = is_valid_utf8(record.field(i));
    note_csv_record(record.count_, s.header ? s.header->size() : 0, valid, s.records_read++, s.notes);
    return true;
}

Result<InputReadNotes> CsvFileReader::notes_at_lines() const {
    const CsvReadState& s = *state_;
    if (s.notes.empty()) return s.notes;
    // Where the rows are: the mapped reader cuts the text into the same rows.
    auto opened = TRY(open_input(s.path, static_cast<char32_t>(static_cast<unsigned char>(s.delimiter))));
    const auto* text = std::get_if<TextInput>(&opened);
    if (!text) return s.notes;
    return notes_at_lines_by_row(s.notes, *text);
}

Result<CsvFileReader> open_csv_reader(const std::string& path, std::optional<char32_t> delimiter) {
    std::unique_ptr<CsvReadState> state;
    try {
        state = std::make_unique<CsvReadState>();
        state->path = path;
        state->buffer = std::make_unique<char[]>(kReadBufferBytes + 1);
    } catch (const std::bad_alloc&) {
        return std::unexpected(make_out_of_memory_error("the CSV read buffer", kReadBufferBytes));
    }
    CsvReadState& s = *state;
    {
        // The text of the input: the file itself, or what it decodes to.
        auto text = TRY(open_input_text(path));
        s.fd = std::move(text.fd);
        s.decoded = std::move(text.decoded);
    }

    if (delimiter) {
        s.delimiter = TRY(check_delimiter_option(*delimiter));
    } else {
        s.delimiter = TRY(detect_file_delimiter(s));
    }
    if (s.fd.is_open()) (void)::posix_fadvise(s.fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    check_invariant(csv_init(&s.parser, CSV_STRICT) == 0, "the CSV parser cannot start");
    s.parser_ready = true;
    csv_set_delim(&s.parser, static_cast<unsigned char>(s.delimiter));
    csv_set_quote(&s.parser, '"');
    csv_set_blk_size(&s.parser, kFieldBlockBytes);
    use_exact_classes(s, true);
    // A delimiter is never a space to libcsv, so it needs no care of its own.
    s.special_1 = broadcast_byte(s.delimiter == ' ' ? '\r' : ' ');
    s.special_2 = broadcast_byte(s.delimiter == '\t' ? '\r' : '\t');
    s.special_3 = broadcast_byte('\r');
    for (int b = 0; b < 256; ++b) s.ordinary[b] = true;
    for (char b : {' ', '\t', '\r', '\n', '"', s.delimiter}) s.ordinary[static_cast<unsigned char>(b)] = false;

    TRY(settle_header(s));
    return CsvFileReader(std::move(state));
}

Result<std::vector<std::string>> read_csv_header(const std::string& path, std::optional<char32_t> delimiter) {
    auto reader = TRY(open_csv_reader(path, delimiter));
    const auto& fields = reader.header_fields();
    if (!fields || fields->empty()) return fail("file has no header row: " + path);
    for (const auto& name : *fields)
        if (!is_valid_utf8(name)) return fail("file has no header row: " + path);
    return *fields;
}

char sniff_delimiter_in_line(std::string_view line) { return detect_delimiter(line); }

}  // namespace quorvex
