/*
 * Encodes and decodes the file a shard writes for the merge. The layout is: eight magic bytes, a
 * little-endian CRC-32 of every byte after the checksum, an uncompressed head, one zstd frame
 * holding the body, then zero or three export frames back to back. The head holds the version
 * text, the body frame's length, and each export frame's length and row count. Writer and Reader
 * mirror each other, so fields are read in exactly the order they were written. read_partial_file
 * checks the checksum, version, frame layout and the body's shape. The export rows stay out of the
 * body: decode_partial_file reads them all into memory, while PartialExportReader streams one
 * list's frame a record at a time.
 */
#include "diff/partial_file.h"

#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <span>

#include "base/alloc.h"
#include "base/varint.h"

namespace quorvex {

namespace {

// The file opens with these eight bytes, followed by the checksum. read_partial_file tells a file
// of another layout apart by matching only the first kMagicName bytes.
constexpr std::string_view kMagic{"QVXPART\x03", 8};
// The magic's first seven bytes: the format's number follows.
constexpr size_t kMagicName = 7;
// The checksum is stored little-endian right after the magic. It covers every byte from the head
// to the file's end.
constexpr size_t kCrcBytes = 4;
// This one level is used both for the body frame and for each export frame.
constexpr int kZstdLevel = 3;
// A body larger than this is refused as damaged rather than allocated.
constexpr uint64_t kMaxBodyBytes = uint64_t{1} << 40;
// These labels name the allocation in the messages try_reserve_more and try_reserve_growing give
// when they fail.
constexpr std::string_view kLabelPartial = "the partial file";
constexpr std::string_view kLabelExportRow = "a row of the partial file";
// The export lists are added, removed and changed, in that order. Their index is also their
// PartialExportList value.
constexpr size_t kExportLists = 3;
// The checksum is taken over blocks of this size.
constexpr size_t kCrcBlock = size_t{1} << 20;
// The export frames' window (and so each streaming decoder's): 512 KiB.
constexpr int kExportWindowLog = 19;

// A tag written before each report cell's payload, telling Reader which form follows. Reader marks
// any other value bad.
enum CellKind : uint64_t { kText = 0, kCount = 1, kChanges = 2, kWholeRow = 3 };

// Each piece is at most 2^30 bytes, so the cast to uInt never cuts a length.
uLong crc_add(uLong crc, std::string_view bytes) {
    // zlib takes lengths as uInt: feed it in pieces.
    while (!bytes.empty()) {
        const size_t n = std::min<size_t>(bytes.size(), 1u << 30);
        crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(n));
        bytes.remove_prefix(n);
    }
    return crc;
}

// The CRC-32 of `bytes`, starting from the value crc32 gives for no data.
uint32_t crc_of(std::string_view bytes) { return static_cast<uint32_t>(crc_add(crc32(0, nullptr, 0), bytes)); }

// Builds a byte string from varints, flags and length-prefixed texts. Each method has a Reader
// counterpart that reads the same fields in the same order, so a change to one side needs the same
// change to the other, or every file stops reading.
class Writer {
public:
    std::string out;

    void u(uint64_t v) { append_varint(out, v); }
    // Written as varint 0 or 1. Reader::flag refuses any other value.
    void flag(bool b) { u(b ? 1 : 0); }
    // The length comes first, then the raw bytes with no terminator, so a text may hold any byte,
    // NUL included.
    void text(std::string_view t) {
        u(t.size());
        out.append(t);
    }
    // The double's bits go out little-endian as eight bytes, whatever the host's byte order.
    void number(double d) {
        uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
    }
    // The presence flag comes first, so a missing cell reads back as nullopt and not as an empty
    // text.
    void maybe_text(const std::optional<std::string>& t) {
        flag(t.has_value());
        if (t) text(*t);
    }
    void texts(const std::vector<std::string>& list) {
        u(list.size());
        for (const auto& t : list) text(t);
    }
    void text_row(const TextRow& row) {
        u(row.size());
        for (const auto& cell : row) maybe_text(cell);
    }
    // Each cell is its tag, then its payload. Counts are cast to unsigned, and Reader casts them
    // back, so a negative count round-trips.
    void report_row(const ReportRow& row) {
        u(row.size());
        for (const ReportCell& cell : row) {
            if (cell.is_text()) {
                u(kText);
                maybe_text(cell.as_text());
            } else if (cell.is_count()) {
                u(kCount);
                u(static_cast<uint64_t>(cell.as_count()));
            } else if (cell.is_changes()) {
                u(kChanges);
                u(cell.as_changes().size());
                for (const ChangedCell& c : cell.as_changes()) {
                    maybe_text(c.a);
                    maybe_text(c.b);
                    u(c.column);
                }
            } else {
                u(kWholeRow);
                u(cell.as_whole_row().size());
                for (const RowCell& c : cell.as_whole_row()) {
                    maybe_text(c.a);
                    maybe_text(c.b);
                    flag(c.differs);
                }
            }
        }
    }
    void report_rows(const std::vector<ReportRow>& rows) {
        u(rows.size());
        for (const auto& row : rows) report_row(row);
    }
    // Written in this order: columns, rows, truncated flag, extra. Reader::table reads the same
    // order.
    void table(const RowTable& t) {
        texts(t.columns);
        report_rows(t.rows);
        flag(t.truncated);
        texts(t.extra);
    }
    void notes(const InputReadNotes& n) {
        // The four note counts go in a fixed order, each as its row count and then `first`.
        for (const NoteCount* c : {&n.short_rows, &n.long_rows, &n.non_object_lines, &n.invalid_utf8_rows}) {
            u(c->rows);
            u(c->first);
        }
    }
    // A failing rank r as r + 1, 0 for a column that holds.
    void evidence(const std::optional<KeyRepeatsEvidence>& e) {
        flag(e.has_value());
        if (!e) return;
        flag(e->searched);
        texts(e->candidates);
        u(e->fails_at.size());
        // Example: fails_at {kHolds, 0, 4} is written as 0, 1, 5. kHolds is tested before the +1,
        // so the addition never wraps.
        for (uint64_t rank : e->fails_at) u(rank == FurtherColumnSearch::kHolds ? 0 : rank + 1);
    }
    void input(const PartialInput& in) {
        text(in.typed);
        text(in.name);
        text(in.real_path);
        u(in.size);
        // The nanosecond time goes through unsigned and back, so a time before the epoch survives.
        u(static_cast<uint64_t>(in.modified_ns));
    }
};

// Reads what Writer wrote; a read past the end, or a count larger than the bytes
// left could hold, marks the reader bad and reads zeros from then on.
class Reader {
public:
    // Keeps only a view: the bytes must outlive the Reader.
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}

    bool bad() const { return bad_; }
    bool at_end() const { return pos_ == bytes_.size(); }

    uint64_t u() {
        if (bad_) return 0;
        uint64_t v = 0;
        // read_uleb128 works on a copy of the position, so the position moves only when a whole
        // varint reads.
        size_t p = pos_;
        if (read_uleb128(reinterpret_cast<const uint8_t*>(bytes_.data()), bytes_.size(), p, v) != VarintStatus::Ok)
            return set_bad();
        pos_ = p;
        return v;
    }
    bool flag() {
        const uint64_t v = u();
        if (v > 1) set_bad();
        return v == 1;
    }
    // A count of items that each take at least one byte.
    uint64_t count() {
        const uint64_t n = u();
        if (n > bytes_.size() - pos_) return set_bad();
        return n;
    }
    std::string text() {
        const uint64_t n = count();
        if (bad_) return {};
        // count has already checked that `n` bytes remain, so substr takes all of them.
        std::string t(bytes_.substr(pos_, n));
        pos_ += n;
        return t;
    }
    double number() {
        // With fewer than eight bytes left, the reader goes bad and reads 0.0.
        if (bad_ || bytes_.size() - pos_ < 8) return static_cast<double>(set_bad());
        uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) bits |= static_cast<uint64_t>(static_cast<uint8_t>(bytes_[pos_ + i])) << (8 * i);
        pos_ += 8;
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
    std::optional<std::string> maybe_text() {
        if (!flag()) return std::nullopt;
        return text();
    }
    std::vector<std::string> texts() {
        // Once bad, count gives 0, so the list comes back empty and nothing more is read into it.
        std::vector<std::string> list(count());
        for (auto& t : list) t = text();
        return list;
    }
    TextRow text_row() {
        TextRow row(count());
        for (auto& cell : row) cell = maybe_text();
        return row;
    }
    ReportRow report_row() {
        ReportRow row(count());
        for (ReportCell& cell : row) {
            // An unknown tag marks the reader bad and leaves the cell as it was built. The caller
            // then refuses the whole row.
            switch (u()) {
                case kText:
                    cell = ReportCell::text(maybe_text());
                    break;
                case kCount:
                    cell = ReportCell::count(static_cast<int64_t>(u()));
                    break;
                case kChanges: {
                    std::vector<ChangedCell> changes(count());
                    for (ChangedCell& c : changes) {
                        c.a = maybe_text();
                        c.b = maybe_text();
                        const uint64_t column = u();
                        // ChangedCell keeps the column as 32 bits. A larger value marks the reader
                        // bad rather than being cut down.
                        if (column > UINT32_MAX) set_bad();
                        c.column = static_cast<uint32_t>(column);
                    }
                    cell = ReportCell::changes(std::move(changes));
                    break;
                }
                case kWholeRow: {
                    std::vector<RowCell> cells(count());
                    for (RowCell& c : cells) {
                        c.a = maybe_text();
                        c.b = maybe_text();
                        c.differs = flag();
                    }
                    cell = ReportCell::whole_row(std::move(cells));
                    break;
                }
                default:
                    set_bad();
            }
        }
        return row;
    }
    std::vector<ReportRow> report_rows() {
        std::vector<ReportRow> rows(count());
        for (auto& row : rows) row = report_row();
        return rows;
    }
    RowTable table() {
        RowTable t;
        t.columns = texts();
        t.rows = report_rows();
        t.truncated = flag();
        t.extra = texts();
        return t;
    }
    InputReadNotes notes() {
        InputReadNotes n;
        for (NoteCount* c : {&n.short_rows, &n.long_rows, &n.non_object_lines, &n.invalid_utf8_rows}) {
            c->rows = u();
            c->first = u();
        }
        return n;
    }
    std::optional<KeyRepeatsEvidence> evidence() {
        if (!flag()) return std::nullopt;
        KeyRepeatsEvidence e;
        e.searched = flag();
        e.candidates = texts();
        e.fails_at.resize(count());
        for (uint64_t& rank : e.fails_at) {
            const uint64_t v = u();
            // This undoes Writer::evidence: 0 becomes kHolds and v becomes v - 1.
            rank = v == 0 ? FurtherColumnSearch::kHolds : v - 1;
        }
        return e;
    }
    PartialInput input() {
        PartialInput in;
        in.typed = text();
        in.name = text();
        in.real_path = text();
        in.size = u();
        in.modified_ns = static_cast<int64_t>(u());
        return in;
    }
    size_t position() const { return pos_; }

private:
    // Returns 0, so the read methods can return its result as the value they read.
    uint64_t set_bad() {
        bad_ = true;
        return 0;
    }
    std::string_view bytes_;
    size_t pos_ = 0;
    bool bad_ = false;
};

// Writes the result's fields in this order: contract, not-compared columns, column stats, then the
// five row tables, the thirteen counts and both sides' notes. Export rows are not written here;
// encode_partial_file puts them in frames of their own.
void write_result(Writer& w, const EngineResult& r) {
    w.texts(r.contract.key);
    w.texts(r.contract.compared);
    w.texts(r.contract.only_in_a);
    w.texts(r.contract.only_in_b);
    w.u(r.contract.a_cols);
    w.u(r.contract.b_cols);
    w.u(r.not_compared.size());
    for (const NotComparedColumn& c : r.not_compared) {
        w.text(c.name);
        w.flag(c.in_a);
        w.flag(c.in_b);
        w.text(c.b_name);
    }
    w.u(r.not_compared_left_out);
    w.u(r.columns.size());
    for (const ColumnStats& c : r.columns) {
        w.text(c.name);
        w.u(c.changed);
        w.u(c.blanked);
        w.u(c.filled);
        w.u(c.numbers.written_differently);
        w.flag(c.numbers.largest_difference.has_value());
        // The double is written only when the flag says there is one.
        if (c.numbers.largest_difference) w.number(*c.numbers.largest_difference);
    }
    for (const RowTable* t : {&r.changed, &r.added, &r.removed, &r.dup_a, &r.dup_b}) w.table(*t);
    const DiffCounts& c = r.counts;
    for (uint64_t v : {c.a_rows, c.b_rows, c.a_keys, c.b_keys, c.matched, c.unchanged, c.changed, c.added, c.removed,
                       c.a_dup_keys, c.a_dup_rows, c.b_dup_keys, c.b_dup_rows})
        w.u(v);
    w.notes(r.notes_a);
    w.notes(r.notes_b);
}

// Reads write_result's fields in the same order. A reader gone bad yields zeros and empty lists,
// and the caller refuses it through r.bad().
EngineResult read_result(Reader& r) {
    EngineResult out;
    out.contract.key = r.texts();
    out.contract.compared = r.texts();
    out.contract.only_in_a = r.texts();
    out.contract.only_in_b = r.texts();
    out.contract.a_cols = r.u();
    out.contract.b_cols = r.u();
    out.not_compared.resize(r.count());
    for (NotComparedColumn& c : out.not_compared) {
        c.name = r.text();
        c.in_a = r.flag();
        c.in_b = r.flag();
        c.b_name = r.text();
    }
    out.not_compared_left_out = r.u();
    out.columns.resize(r.count());
    for (ColumnStats& c : out.columns) {
        c.name = r.text();
        c.changed = r.u();
        c.blanked = r.u();
        c.filled = r.u();
        c.numbers.written_differently = r.u();
        if (r.flag()) c.numbers.largest_difference = r.number();
    }
    for (RowTable* t : {&out.changed, &out.added, &out.removed, &out.dup_a, &out.dup_b}) *t = r.table();
    DiffCounts& c = out.counts;
    for (uint64_t* v : {&c.a_rows, &c.b_rows, &c.a_keys, &c.b_keys, &c.matched, &c.unchanged, &c.changed, &c.added,
                        &c.removed, &c.a_dup_keys, &c.a_dup_rows, &c.b_dup_keys, &c.b_dup_rows})
        *v = r.u();
    out.notes_a = r.notes();
    out.notes_b = r.notes();
    return out;
}

// What the merge takes for granted of a section's row: its key cells are texts,
// and a duplicate section's rows carry their count after the key.
bool row_holds_key(const ReportRow& row, uint64_t k, bool counted) {
    if (row.size() < k + (counted ? 1 : 0)) return false;
    for (uint64_t c = 0; c < k; ++c)
        if (!row[c].is_text()) return false;
    return !counted || row[k].is_count();
}

bool rows_hold_keys(const std::vector<ReportRow>& rows, uint64_t k, bool counted) {
    // Rows of an empty section pass.
    return std::all_of(rows.begin(), rows.end(), [&](const ReportRow& row) { return row_holds_key(row, k, counted); });
}

// A changed key of the export: both rows hold the key, the columns are compared ones.
bool changed_row_well_formed(const TextRow& a, const TextRow& b, std::span<const uint32_t> columns, uint64_t k,
                             uint64_t compared) {
    // Checks only the key width of the two rows and that each changed column indexes a compared
    // column.
    return a.size() >= k && b.size() >= k &&
           std::all_of(columns.begin(), columns.end(), [&](uint32_t c) { return c < compared; });
}

// The shape the rest of the program relies on; a file that passed its checksum
// but breaks it was not written by this program.
bool well_formed(const EngineResult& r) {
    // A result with no key, or whose column stats do not name the compared columns one for one in
    // order, is refused.
    const uint64_t k = r.contract.key.size();
    const uint64_t compared = r.contract.compared.size();
    if (k == 0 || r.columns.size() != compared) return false;
    for (size_t c = 0; c < compared; ++c)
        if (r.columns[c].name != r.contract.compared[c]) return false;
    if (!rows_hold_keys(r.changed.rows, k, false) || !rows_hold_keys(r.added.rows, k, false) ||
        !rows_hold_keys(r.removed.rows, k, false) || !rows_hold_keys(r.dup_a.rows, k, true) ||
        !rows_hold_keys(r.dup_b.rows, k, true))
        return false;
    // Each change must name a compared column, since `columns` is indexed by it.
    for (const ReportRow& row : r.changed.rows)
        for (const ReportCell& cell : row)
            if (cell.is_changes())
                for (const ChangedCell& change : cell.as_changes())
                    if (change.column >= compared) return false;
    return true;
}

// A side's evidence of how its key repeats: there exactly when the key repeats
// on the side, a failing rank for each candidate, each rank a place in the
// duplicate section (0 when the section is empty: every row was looked at).
bool evidence_well_formed(const std::optional<KeyRepeatsEvidence>& e, uint64_t dup_keys, const RowTable& section) {
    // The evidence must be there exactly when the side has a repeated key.
    if (e.has_value() != (dup_keys != 0)) return false;
    if (!e) return true;
    if (e->fails_at.size() != e->candidates.size()) return false;
    // A search that did not run to its end may record no candidates.
    if (!e->searched && !e->candidates.empty()) return false;
    // An empty section allows only rank 0 or kHolds. A section of 5 rows allows ranks 0 through 4.
    const uint64_t ranks = std::max<uint64_t>(section.rows.size(), 1);
    return std::all_of(e->fails_at.begin(), e->fails_at.end(),
                       [&](uint64_t rank) { return rank == FurtherColumnSearch::kHolds || rank < ranks; });
}

// Every damage message tells the user to run the shard again.
RunError damaged(std::string_view path, std::string_view what) {
    return RunError{"cannot read the partial file " + std::string(path) + ": " + std::string(what) +
                    "; run its shard again"};
}

using ZstdCCtx = std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)>;

// Appends one zstd frame of `bytes` (with its content checksum) to `out`.
Status append_export_frame(std::string& out, std::string_view bytes) {
    // Each frame gets a fresh context, freed when this function returns.
    ZstdCCtx cctx(ZSTD_createCCtx(), ZSTD_freeCCtx);
    if (!cctx) return fail("cannot compress the partial file: out of memory");
    // The checksum flag makes zstd check the frame's content when it decodes. The window log caps
    // the window each streaming decoder needs, and Stream::decode_more sets the same value as its
    // ZSTD_d_windowLogMax.
    for (auto [param, value] : {std::pair{ZSTD_c_compressionLevel, kZstdLevel}, std::pair{ZSTD_c_checksumFlag, 1},
                                std::pair{ZSTD_c_windowLog, kExportWindowLog}}) {
        const size_t set = ZSTD_CCtx_setParameter(cctx.get(), param, value);
        if (ZSTD_isError(set)) return fail(std::string("cannot compress the partial file: ") + ZSTD_getErrorName(set));
    }
    // Room for the compress bound is reserved first, so ZSTD_compress2 cannot run out of space.
    // The string is then cut back to the bytes written.
    const size_t bound = ZSTD_compressBound(bytes.size());
    const size_t start = out.size();
    TRY(try_reserve_more(out, bound, kLabelPartial));
    out.resize(start + bound);
    const size_t written = ZSTD_compress2(cctx.get(), out.data() + start, bound, bytes.data(), bytes.size());
    if (ZSTD_isError(written))
        return fail(std::string("cannot compress the partial file: ") + ZSTD_getErrorName(written));
    out.resize(start + written);
    return {};
}

// An export row: its length, then its bytes.
void append_record(Writer& list, Writer& row) {
    // Writes the row's bytes into the list as a length-prefixed text, then clears the row Writer
    // for reuse on the next record.
    list.text(row.out);
    row.out.clear();
}

// The export lists' frames, back to back, and each one's length and rows.
Status write_export_frames(const EngineResult& r, std::string& frames,
                           std::array<PartialExportFrame, kExportLists>& table) {
    // changed_columns.starts holds one more offset than there are changed rows. The loop below
    // reads each row's columns through it.
    const ExportRows& e = *r.exports;
    check_invariant(
        e.changed_a.size() == e.changed_b.size() && e.changed_columns.starts.size() == e.changed_a.size() + 1,
        "changed rows of A and B and their changed columns differ in number");
    Writer row;
    // Compresses one list into its frame and records its length and row count in the table. swap
    // then frees the list's bytes before the next list is built.
    auto finish = [&](Writer& list, size_t i, uint64_t rows) -> Status {
        const size_t before = frames.size();
        TRY(append_export_frame(frames, list.out));
        table[i].length = frames.size() - before;
        table[i].rows = rows;
        std::string().swap(list.out);
        return {};
    };
    // The added and removed lists hold the section's kept rows first, then the rows beyond them.
    // read_export_rows depends on this order to split them back apart.
    const std::pair<const RowTable*, const std::vector<ReportRow>*> sections[] = {{&r.added, &e.more_added},
                                                                                  {&r.removed, &e.more_removed}};
    for (size_t i = 0; i < 2; ++i) {
        Writer list;
        for (const std::vector<ReportRow>* rows : {&sections[i].first->rows, sections[i].second})
            for (const ReportRow& each : *rows) {
                row.report_row(each);
                append_record(list, row);
            }
        TRY(finish(list, i, sections[i].first->rows.size() + sections[i].second->size()));
    }
    Writer list;
    // One record per changed key: A's row, B's row, the number of changed columns and their
    // indexes.
    for (size_t i = 0; i < e.changed_a.size(); ++i) {
        row.text_row(e.changed_a[i]);
        row.text_row(e.changed_b[i]);
        const std::span<const uint32_t> columns = e.changed_columns.of(i);
        row.u(columns.size());
        for (uint32_t c : columns) row.u(c);
        append_record(list, row);
    }
    return finish(list, 2, e.changed_a.size());
}

// Reads the file's bytes in order, each read checked against the file's size;
// small reads are served from a block read ahead.
class ByteCursor {
public:
    // `at` must not be past the end. read_partial_file starts the cursor only after the magic and
    // checksum have been read.
    ByteCursor(const PartialBytes& bytes, uint64_t at) : bytes_(bytes), at_(at) {}
    uint64_t at() const { return at_; }
    // The next n bytes (valid until the next call); nullopt (truncated) when fewer are left.
    Result<std::optional<std::string_view>> take(uint64_t n) {
        // When too few bytes are left, this gives nullopt without reading. `at_` only grows by
        // amounts this check allows, so the subtraction stays in range.
        if (n > bytes_.size() - at_) return std::optional<std::string_view>();
        // The block is read again when the wanted bytes are not all inside it. At least kReadAhead
        // bytes are read, or `n` if larger, capped at what is left. Example: at 12 in a 10
        // 000-byte file, a take of 1 reads 4096 bytes, and a take of 5000 reads 5000.
        if (at_ < block_at_ || at_ - block_at_ + n > block_.size()) {
            const uint64_t want = std::min<uint64_t>(std::max<uint64_t>(n, kReadAhead), bytes_.size() - at_);
            block_ = TRY(bytes_.read(at_, static_cast<size_t>(want), buffer_));
            block_at_ = at_;
        }
        // The view points into buffer_, so the next refill invalidates it.
        const std::string_view got = block_.substr(at_ - block_at_, n);
        at_ += n;
        return std::optional<std::string_view>(got);
    }
    // The next varint; nullopt when the bytes end inside it or it is too long.
    Result<std::optional<uint64_t>> varint() {
        VarintBuilder number;
        for (;;) {
            const auto byte = TRY(take(1));
            if (!byte) return std::optional<uint64_t>();
            // Bytes are fed one at a time: Truncated means the varint continues.
            const VarintStatus status = number.add(static_cast<uint8_t>((*byte)[0]));
            if (status == VarintStatus::Truncated) continue;
            if (status == VarintStatus::TooLong || !number.fits_64_bits()) return std::optional<uint64_t>();
            return std::optional<uint64_t>(number.value());
        }
    }

private:
    static constexpr uint64_t kReadAhead = 4096;
    const PartialBytes& bytes_;
    uint64_t at_;
    std::string buffer_;
    std::string_view block_;  // the bytes from block_at_ on, read last
    uint64_t block_at_ = 0;
};

// The export rows of a file in memory, into result.exports.
Status read_export_rows(const PartialBytes& bytes, std::string_view path, PartialFile& partial) {
    ExportRows& e = partial.result.exports.emplace();
    const std::pair<RowTable*, std::vector<ReportRow>*> sections[] = {{&partial.result.added, &e.more_added},
                                                                      {&partial.result.removed, &e.more_removed}};
    for (size_t i = 0; i < 2; ++i) {
        PartialExportReader reader(bytes, std::string(path), partial, static_cast<PartialExportList>(i));
        ReportRow row;
        // The frame's first `kept` rows repeat the section rows already in the body, so they are
        // skipped. The rest become more_added or more_removed. A frame with fewer rows than the
        // section is damaged.
        uint64_t kept = sections[i].first->rows.size();
        while (TRY(reader.next_section_row(row))) {
            // The list starts with the section's kept rows.
            if (kept > 0)
                --kept;
            else
                sections[i].second->push_back(std::move(row));
        }
        if (kept > 0) return std::unexpected(damaged(path, "its body is damaged"));
    }
    PartialExportReader reader(bytes, std::string(path), partial, PartialExportList::changed);
    TextRow a, b;
    std::vector<uint32_t> columns;
    while (TRY(reader.next_changed_row(a, b, columns))) {
        e.changed_a.push_back(std::move(a));
        e.changed_b.push_back(std::move(b));
        // The row's columns go on the end of the shared array, and the new end is pushed as the
        // row's closing offset.
        e.changed_columns.columns.insert(e.changed_columns.columns.end(), columns.begin(), columns.end());
        e.changed_columns.starts.push_back(e.changed_columns.columns.size());
    }
    return {};
}

}  // namespace

Result<std::string> encode_partial_file(const PartialFile& partial) {
    // Export frames are built first, because the head must hold their lengths.
    std::string frames;
    std::array<PartialExportFrame, kExportLists> table{};
    if (partial.result.exports) TRY(write_export_frames(partial.result, frames, table));

    Writer body;
    // The body's fields, in the order read_partial_file reads them back.
    body.u(partial.shard.index);
    body.u(partial.shard.count);
    body.input(partial.a);
    body.input(partial.b);
    body.u(partial.settings.size());
    for (const PartialSetting& s : partial.settings) {
        body.text(s.name);
        body.texts(s.values);
    }
    body.flag(partial.summary_only);
    body.text(partial.engine);
    body.number(partial.seconds);
    write_result(body, partial.result);
    body.evidence(partial.key_repeats_a);
    body.evidence(partial.key_repeats_b);
    body.texts(partial.nested_a);
    body.texts(partial.nested_b);
    std::string body_frame;
    const size_t bound = ZSTD_compressBound(body.out.size());
    TRY(try_reserve_more(body_frame, bound, kLabelPartial));
    body_frame.resize(bound);
    // A one-shot ZSTD_compress records the content size in the frame header. read_partial_file
    // needs that size to allocate the body before decoding.
    const size_t written = ZSTD_compress(body_frame.data(), bound, body.out.data(), body.out.size(), kZstdLevel);
    if (ZSTD_isError(written))
        return fail(std::string("cannot compress the partial file: ") + ZSTD_getErrorName(written));
    body_frame.resize(written);
    std::string().swap(body.out);

    Writer head;
    // The head stays uncompressed, and its version text comes first, so a file of another version
    // is told apart before any decompression.
    head.text(partial.version);
    head.u(body_frame.size());
    // Zero lists when there are no exports, otherwise three, each given as its frame's length and
    // row count.
    head.u(partial.result.exports ? kExportLists : 0);
    if (partial.result.exports)
        for (const PartialExportFrame& f : table) {
            head.u(f.length);
            head.u(f.rows);
        }
    std::string out;
    TRY(try_reserve_more(out, kMagic.size() + kCrcBytes + head.out.size() + body_frame.size() + frames.size(),
                         kLabelPartial));
    out.append(kMagic);
    // Placeholder bytes for the checksum. They are filled in once every byte after them is in
    // place.
    out.append(kCrcBytes, '\0');
    out.append(head.out);
    out.append(body_frame);
    std::string().swap(body_frame);
    out.append(frames);
    std::string().swap(frames);
    const uint32_t crc = crc_of(std::string_view(out).substr(kMagic.size() + kCrcBytes));
    for (size_t i = 0; i < kCrcBytes; ++i) out[kMagic.size() + i] = static_cast<char>((crc >> (8 * i)) & 0xFF);
    return out;
}

Result<PartialFile> read_partial_file(const PartialBytes& bytes, std::string_view path, std::string_view version) {
    const uint64_t size = bytes.size();
    std::string buffer;
    // Reads up to the magic and checksum, fewer if the file is shorter.
    const std::string_view start = TRY(bytes.read(0, std::min<uint64_t>(size, kMagic.size() + kCrcBytes), buffer));
    // A non-empty file that is a strict prefix of the magic is called truncated. Twelve bytes
    // whose first seven match the magic are another layout of this format. Anything else is not a
    // partial file.
    if (start.size() < kMagic.size() || start.substr(0, kMagic.size()) != kMagic) {
        if (start.size() < kMagic.size() && kMagic.starts_with(start) && !start.empty())
            return std::unexpected(damaged(path, "it is truncated"));
        if (start.size() == kMagic.size() + kCrcBytes && start.substr(0, kMagicName) == kMagic.substr(0, kMagicName))
            return fail("the partial file " + std::string(path) +
                        " was written by another quorvex, in another layout; run its shard again with this version");
        return fail(std::string(path) +
                    " is not a partial file of quorvex; give the files that compare --shard I/N --partial wrote");
    }
    if (start.size() < kMagic.size() + kCrcBytes) return std::unexpected(damaged(path, "it is truncated"));
    uint32_t stored = 0;
    for (size_t i = 0; i < kCrcBytes; ++i)
        stored |= static_cast<uint32_t>(static_cast<uint8_t>(start[kMagic.size() + i])) << (8 * i);
    uLong crc = crc32(0, nullptr, 0);
    // The checksum is computed in 1 MiB blocks, so the file is never held whole in memory for it.
    for (uint64_t at = kMagic.size() + kCrcBytes; at < size;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kCrcBlock, size - at));
        crc = crc_add(crc, TRY(bytes.read(at, n, buffer)));
        at += n;
    }
    std::string().swap(buffer);
    if (static_cast<uint32_t>(crc) != stored)
        return std::unexpected(damaged(path, "its checksum does not match its bytes (it is damaged or truncated)"));

    ByteCursor head(bytes, kMagic.size() + kCrcBytes);
    PartialFile partial;
    const auto version_length = TRY(head.varint());
    // A missing length, or a version text running past the end, both land in "truncated".
    const auto version_text = version_length ? TRY(head.take(*version_length)) : std::nullopt;
    if (!version_text) return std::unexpected(damaged(path, "it is truncated"));
    partial.version = std::string(*version_text);
    // The version is compared before anything of the body is read, so a file from another version
    // is reported as such rather than as damaged.
    if (partial.version != version)
        return fail("the partial file " + std::string(path) + " was written by quorvex " + partial.version +
                    ", not by this quorvex " + std::string(version) + "; run its shard again with this version");

    const auto body_length = TRY(head.varint());
    const auto lists = TRY(head.varint());
    // The number of lists must be 0 or exactly three.
    if (!body_length || !lists || (*lists != 0 && *lists != kExportLists))
        return std::unexpected(damaged(path, "its body is damaged"));
    std::array<PartialExportFrame, kExportLists> table{};
    for (uint64_t i = 0; i < *lists; ++i) {
        const auto length = TRY(head.varint());
        const auto rows = TRY(head.varint());
        if (!length || !rows) return std::unexpected(damaged(path, "its body is damaged"));
        table[i].length = *length;
        table[i].rows = *rows;
    }
    // The body's frame, then the export frames up to the file's end.
    uint64_t at = head.at();
    // The body frame and export frames must fill the rest of the file exactly. Each check keeps
    // `at` within `size`. Example: size 1000, head ending at 40, body 500, frames 200, 150 and 110
    // give offsets 540, 740 and 890, ending at 1000.
    if (*body_length > size - at) return std::unexpected(damaged(path, "its body is damaged"));
    at += *body_length;
    for (uint64_t i = 0; i < *lists; ++i) {
        if (table[i].length > size - at) return std::unexpected(damaged(path, "its body is damaged"));
        table[i].offset = at;
        at += table[i].length;
    }
    if (at != size) return std::unexpected(damaged(path, "its body is damaged"));
    // export_frames is set only when the file has lists. PartialExportReader requires it.
    if (*lists != 0) partial.export_frames = table;

    // The head cursor ends where the body frame starts, so this take is the whole body frame.
    const auto frame = TRY(head.take(*body_length));
    if (!frame) return std::unexpected(damaged(path, "its body is damaged"));
    const unsigned long long content = ZSTD_getFrameContentSize(frame->data(), frame->size());
    // A frame without a known content size, or one claiming more than kMaxBodyBytes, is refused
    // before anything is allocated.
    if (content == ZSTD_CONTENTSIZE_ERROR || content == ZSTD_CONTENTSIZE_UNKNOWN || content > kMaxBodyBytes)
        return std::unexpected(damaged(path, "its compressed body is damaged"));
    std::string body;
    TRY(try_reserve_more(body, content, kLabelPartial));
    body.resize(content);
    const size_t got = ZSTD_decompress(body.data(), body.size(), frame->data(), frame->size());
    // The decoded length must equal the size the header claimed.
    if (ZSTD_isError(got) || got != content) return std::unexpected(damaged(path, "its compressed body is damaged"));

    Reader r(body);
    partial.shard.index = r.u();
    partial.shard.count = r.u();
    partial.a = r.input();
    partial.b = r.input();
    partial.settings.resize(r.count());
    for (PartialSetting& s : partial.settings) {
        s.name = r.text();
        s.values = r.texts();
    }
    partial.summary_only = r.flag();
    partial.engine = r.text();
    partial.seconds = r.number();
    partial.result = read_result(r);
    partial.key_repeats_a = r.evidence();
    partial.key_repeats_b = r.evidence();
    partial.nested_a = r.texts();
    partial.nested_b = r.texts();
    // Any failed read, or bytes left after the last field, makes the body damaged.
    if (r.bad() || !r.at_end()) return std::unexpected(damaged(path, "its body is damaged"));
    // Fields that read cleanly must still hold together: a shard index below the shard count, a
    // well-formed result, and evidence that agrees with each side's duplicate counts and section.
    if (partial.shard.count == 0 || partial.shard.index >= partial.shard.count || !well_formed(partial.result) ||
        !evidence_well_formed(partial.key_repeats_a, partial.result.counts.a_dup_keys, partial.result.dup_a) ||
        !evidence_well_formed(partial.key_repeats_b, partial.result.counts.b_dup_keys, partial.result.dup_b))
        return std::unexpected(damaged(path, "its body is damaged"));
    return partial;
}

// From bytes in memory, this also loads every export row into result.exports. read_partial_file
// alone leaves them in their frames for PartialExportReader.
Result<PartialFile> decode_partial_file(std::string_view bytes, std::string_view path, std::string_view version) {
    const PartialBytesInMemory source(bytes);
    PartialFile partial = TRY(read_partial_file(source, path, version));
    if (partial.export_frames) TRY(read_export_rows(source, path, partial));
    return partial;
}

// One export list's frame read through a streaming decoder: the frame's bytes in
// blocks into `input`, its rows' bytes decoded into `decoded` from `used` on.
struct PartialExportReader::Stream {
    using ZstdDCtx = std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)>;

    const PartialBytes& bytes;
    std::string path;
    PartialExportFrame frame;
    uint64_t key_width = 0;
    uint64_t compared = 0;
    // Created on the first decode_more call.
    ZstdDCtx dctx{nullptr, ZSTD_freeDCtx};
    // Also serves as the read buffer for `input`. It is replaced only once `input` is used up, so
    // `input` never points into freed bytes.
    std::string block;  // the frame's bytes read last (a file's)
    ZSTD_inBuffer input{nullptr, 0, 0};
    uint64_t frame_read = 0;   // the frame's bytes read so far
    bool frame_done = false;   // the decoder reached the frame's end
    // When a call fills all of its output room, the decoder may still hold output. The next call
    // then decodes from the same input before reading more.
    bool output_full = false;  // the last decoding filled its room
    std::string decoded;
    size_t used = 0;  // decoded bytes already given as rows
    uint64_t rows_read = 0;

    Stream(const PartialBytes& b, std::string p) : bytes(b), path(std::move(p)) {}

    RunError body_damaged() const { return damaged(path, "its body is damaged"); }
    RunError frame_damaged() const { return damaged(path, "its compressed body is damaged"); }

    // Decodes some more of the frame into `decoded`; an error when it has no more.
    Status decode_more() {
        // A record that needs more bytes after the frame has ended is damaged.
        if (frame_done) return std::unexpected(body_damaged());
        if (!dctx) {
            dctx = ZstdDCtx(ZSTD_createDCtx(), ZSTD_freeDCtx);
            if (!dctx) return fail("out of memory: the decoder of " + std::string(kLabelPartial) + " " + path);
            // Frames with a window larger than the writer's are refused, which caps the decoder's
            // memory.
            const size_t set = ZSTD_DCtx_setParameter(dctx.get(), ZSTD_d_windowLogMax, kExportWindowLog);
            if (ZSTD_isError(set)) return std::unexpected(frame_damaged());
        }
        // With its input used up, the decoder may still hold output it had no room for.
        if (input.pos == input.size && !output_full) {
            const uint64_t n = std::min<uint64_t>(ZSTD_DStreamInSize(), frame.length - frame_read);
            // No frame bytes are left, yet the decoder has not reached the frame's end: the frame
            // is cut short.
            if (n == 0) return std::unexpected(frame_damaged());
            const std::string_view got = TRY(bytes.read(frame.offset + frame_read, static_cast<size_t>(n), block));
            frame_read += n;
            input = ZSTD_inBuffer{got.data(), got.size(), 0};
        }
        const size_t before = decoded.size();
        const size_t room = ZSTD_DStreamOutSize();
        // Decodes into room added at the end of `decoded`, then cuts `decoded` back to the bytes
        // actually produced.
        TRY(try_reserve_growing(decoded, room, kLabelExportRow));
        decoded.resize(before + room);
        ZSTD_outBuffer output{decoded.data() + before, room, 0};
        const size_t status = ZSTD_decompressStream(dctx.get(), &output, &input);
        decoded.resize(before + (ZSTD_isError(status) ? 0 : output.pos));
        if (ZSTD_isError(status)) return std::unexpected(frame_damaged());
        output_full = output.pos == room;
        // ZSTD_decompressStream returns 0 once the frame is fully decoded and flushed.
        if (status == 0) frame_done = true;
        return {};
    }

    // The next row's bytes; nullopt after the last row, when the frame must end too.
    Result<std::optional<std::string_view>> next_record() {
        // Consumed bytes are dropped once they are at least half the buffer, so it holds about one
        // record's worth and not the whole frame. A view returned earlier is valid only until the
        // next call.
        if (used > 0 && used >= decoded.size() / 2) {
            decoded.erase(0, used);
            used = 0;
        }
        // After the last row the head claimed, the frame must hold nothing more. Leftover decoded
        // bytes, unread input or unread frame bytes mark it damaged.
        if (rows_read == frame.rows) {
            while (!frame_done && decoded.size() == used) TRY(decode_more());
            if (decoded.size() != used || input.pos != input.size || frame_read != frame.length)
                return std::unexpected(body_damaged());
            return std::optional<std::string_view>();
        }
        uint64_t length = 0;
        size_t start = used;
        for (;;) {
            // The varint is read again from `used` after each decode_more. decode_more only
            // appends to `decoded`, so `used` stays valid.
            start = used;
            const VarintStatus status =
                read_uleb128(reinterpret_cast<const uint8_t*>(decoded.data()), decoded.size(), start, length);
            if (status == VarintStatus::Ok) break;
            if (status == VarintStatus::TooLong) return std::unexpected(body_damaged());
            TRY(decode_more());
        }
        // The buffer grows with the bytes decoded, never by the length a file claims.
        while (decoded.size() - start < length) TRY(decode_more());
        used = start + length;
        ++rows_read;
        return std::optional<std::string_view>(std::string_view(decoded).substr(start, length));
    }
};

PartialExportReader::PartialExportReader(const PartialBytes& bytes, std::string path, const PartialFile& partial,
                                         PartialExportList list)
    : stream_(std::make_unique<Stream>(bytes, std::move(path))) {
    // Only a partial file that has export frames can be streamed.
    check_invariant(partial.export_frames.has_value(), "export rows of a partial file without them");
    // The list's value picks its frame's offset, length and row count.
    stream_->frame = (*partial.export_frames)[static_cast<size_t>(list)];
    stream_->key_width = partial.result.contract.key.size();
    stream_->compared = partial.result.contract.compared.size();
}

// Defined here, after Stream is complete, so unique_ptr<Stream> can destroy it.
PartialExportReader::PartialExportReader(PartialExportReader&&) noexcept = default;
PartialExportReader& PartialExportReader::operator=(PartialExportReader&&) noexcept = default;
PartialExportReader::~PartialExportReader() = default;

Result<bool> PartialExportReader::next_section_row(ReportRow& row) {
    const auto record = TRY(stream_->next_record());
    if (!record) return false;
    Reader r(*record);
    // The record must hold exactly one report row whose key cells are texts.
    row = r.report_row();
    if (r.bad() || !r.at_end() || !row_holds_key(row, stream_->key_width, false))
        return std::unexpected(stream_->body_damaged());
    return true;
}

Result<bool> PartialExportReader::next_changed_row(TextRow& a, TextRow& b, std::vector<uint32_t>& columns) {
    const auto record = TRY(stream_->next_record());
    if (!record) return false;
    Reader r(*record);
    a = r.text_row();
    b = r.text_row();
    columns.resize(r.count());
    for (uint32_t& c : columns) {
        const uint64_t v = r.u();
        // Too large a value is clamped rather than cut to 32 bits, so it cannot wrap into a small
        // index. The compared-column check that follows judges it.
        c = static_cast<uint32_t>(std::min<uint64_t>(v, UINT32_MAX));
    }
    if (r.bad() || !r.at_end() || !changed_row_well_formed(a, b, columns, stream_->key_width, stream_->compared))
        return std::unexpected(stream_->body_damaged());
    return true;
}

}  // namespace quorvex
