#include "diff/partial_file.h"

#include <zlib.h>
#include <zstd.h>

#include <cstring>

#include "base/alloc.h"
#include "base/varint.h"

namespace quorvex {

namespace {

constexpr std::string_view kMagic{"QVXPART\x01", 8};
constexpr size_t kCrcBytes = 4;
constexpr int kZstdLevel = 3;
// A body larger than this is refused as damaged rather than allocated.
constexpr uint64_t kMaxBodyBytes = uint64_t{1} << 40;
constexpr std::string_view kLabelPartial = "the partial file";

enum CellKind : uint64_t { kText = 0, kCount = 1, kChanges = 2, kWholeRow = 3 };

uint32_t crc_of(std::string_view bytes) {
    uLong crc = crc32(0, nullptr, 0);
    // zlib takes lengths as uInt: feed it in pieces.
    while (!bytes.empty()) {
        const size_t n = std::min<size_t>(bytes.size(), 1u << 30);
        crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(n));
        bytes.remove_prefix(n);
    }
    return static_cast<uint32_t>(crc);
}

class Writer {
public:
    std::string out;

    void u(uint64_t v) { append_varint(out, v); }
    void flag(bool b) { u(b ? 1 : 0); }
    void text(std::string_view t) {
        u(t.size());
        out.append(t);
    }
    void number(double d) {
        uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
    }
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
    void table(const RowTable& t) {
        texts(t.columns);
        report_rows(t.rows);
        flag(t.truncated);
        texts(t.extra);
    }
    void notes(const InputReadNotes& n) {
        for (const NoteCount* c : {&n.short_rows, &n.long_rows, &n.non_object_lines, &n.invalid_utf8_rows}) {
            u(c->rows);
            u(c->first);
        }
    }
    void input(const PartialInput& in) {
        text(in.typed);
        text(in.name);
        text(in.real_path);
        u(in.size);
        u(static_cast<uint64_t>(in.modified_ns));
    }
};

// Reads what Writer wrote; a read past the end, or a count larger than the bytes
// left could hold, marks the reader bad and reads zeros from then on.
class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}

    bool bad() const { return bad_; }
    bool at_end() const { return pos_ == bytes_.size(); }

    uint64_t u() {
        if (bad_) return 0;
        uint64_t v = 0;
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
        std::string t(bytes_.substr(pos_, n));
        pos_ += n;
        return t;
    }
    double number() {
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
    uint64_t set_bad() {
        bad_ = true;
        return 0;
    }
    std::string_view bytes_;
    size_t pos_ = 0;
    bool bad_ = false;
};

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
    w.u(r.columns.size());
    for (const ColumnStats& c : r.columns) {
        w.text(c.name);
        w.u(c.changed);
        w.u(c.blanked);
        w.u(c.filled);
        w.u(c.numbers.written_differently);
        w.flag(c.numbers.largest_difference.has_value());
        if (c.numbers.largest_difference) w.number(*c.numbers.largest_difference);
    }
    for (const RowTable* t : {&r.changed, &r.added, &r.removed, &r.dup_a, &r.dup_b}) w.table(*t);
    const DiffCounts& c = r.counts;
    for (uint64_t v : {c.a_rows, c.b_rows, c.a_keys, c.b_keys, c.matched, c.unchanged, c.changed, c.added, c.removed,
                       c.a_dup_keys, c.a_dup_rows, c.b_dup_keys, c.b_dup_rows})
        w.u(v);
    w.notes(r.notes_a);
    w.notes(r.notes_b);
    w.flag(r.exports.has_value());
    if (!r.exports) return;
    const ExportRows& e = *r.exports;
    w.report_rows(e.more_added);
    w.report_rows(e.more_removed);
    for (const std::vector<TextRow>* rows : {&e.changed_a, &e.changed_b}) {
        w.u(rows->size());
        for (const TextRow& row : *rows) w.text_row(row);
    }
    w.u(e.changed_columns.starts.size());
    for (uint64_t s : e.changed_columns.starts) w.u(s);
    w.u(e.changed_columns.columns.size());
    for (uint32_t col : e.changed_columns.columns) w.u(col);
}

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
    if (!r.flag()) return out;
    ExportRows& e = out.exports.emplace();
    e.more_added = r.report_rows();
    e.more_removed = r.report_rows();
    for (std::vector<TextRow>* rows : {&e.changed_a, &e.changed_b}) {
        rows->resize(r.count());
        for (TextRow& row : *rows) row = r.text_row();
    }
    e.changed_columns.starts.resize(r.count());
    for (uint64_t& s : e.changed_columns.starts) s = r.u();
    e.changed_columns.columns.resize(r.count());
    for (uint32_t& col : e.changed_columns.columns) {
        const uint64_t v = r.u();
        col = static_cast<uint32_t>(v);
        if (v > UINT32_MAX) col = UINT32_MAX;
    }
    return out;
}

// What the merge takes for granted of a section's rows: their key cells are texts,
// and a duplicate section's rows carry their count after the key.
bool rows_hold_keys(const std::vector<ReportRow>& rows, uint64_t k, bool counted) {
    for (const ReportRow& row : rows) {
        if (row.size() < k + (counted ? 1 : 0)) return false;
        for (uint64_t c = 0; c < k; ++c)
            if (!row[c].is_text()) return false;
        if (counted && !row[k].is_count()) return false;
    }
    return true;
}

// The shape the rest of the program relies on; a file that passed its checksum
// but breaks it was not written by this program.
bool well_formed(const EngineResult& r) {
    const uint64_t k = r.contract.key.size();
    const uint64_t compared = r.contract.compared.size();
    if (k == 0 || r.columns.size() != compared) return false;
    for (size_t c = 0; c < compared; ++c)
        if (r.columns[c].name != r.contract.compared[c]) return false;
    if (!rows_hold_keys(r.changed.rows, k, false) || !rows_hold_keys(r.added.rows, k, false) ||
        !rows_hold_keys(r.removed.rows, k, false) || !rows_hold_keys(r.dup_a.rows, k, true) ||
        !rows_hold_keys(r.dup_b.rows, k, true))
        return false;
    for (const ReportRow& row : r.changed.rows)
        for (const ReportCell& cell : row)
            if (cell.is_changes())
                for (const ChangedCell& change : cell.as_changes())
                    if (change.column >= compared) return false;
    if (!r.exports) return true;
    const ExportRows& e = *r.exports;
    if (!rows_hold_keys(e.more_added, k, false) || !rows_hold_keys(e.more_removed, k, false)) return false;
    if (e.changed_a.size() != e.changed_b.size() || e.changed_columns.starts.size() != e.changed_a.size() + 1)
        return false;
    if (e.changed_columns.starts.front() != 0 || e.changed_columns.starts.back() != e.changed_columns.columns.size())
        return false;
    for (size_t i = 1; i < e.changed_columns.starts.size(); ++i)
        if (e.changed_columns.starts[i] < e.changed_columns.starts[i - 1]) return false;
    for (uint32_t col : e.changed_columns.columns)
        if (col >= compared) return false;
    for (const std::vector<TextRow>* rows : {&e.changed_a, &e.changed_b})
        for (const TextRow& row : *rows)
            if (row.size() < k) return false;
    return true;
}

RunError damaged(std::string_view path, std::string_view what) {
    return RunError{"cannot read the partial file " + std::string(path) + ": " + std::string(what) +
                    "; run its shard again"};
}

}  // namespace

Result<std::string> encode_partial_file(const PartialFile& partial) {
    Writer body;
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

    Writer head;
    head.text(partial.version);
    const size_t bound = ZSTD_compressBound(body.out.size());
    std::string out;
    TRY(try_reserve_more(out, kMagic.size() + kCrcBytes + head.out.size() + bound, kLabelPartial));
    out.append(kMagic);
    out.append(kCrcBytes, '\0');
    out.append(head.out);
    const size_t start = out.size();
    out.resize(start + bound);
    const size_t written = ZSTD_compress(out.data() + start, bound, body.out.data(), body.out.size(), kZstdLevel);
    if (ZSTD_isError(written))
        return fail(std::string("cannot compress the partial file: ") + ZSTD_getErrorName(written));
    out.resize(start + written);
    const uint32_t crc = crc_of(std::string_view(out).substr(kMagic.size() + kCrcBytes));
    for (size_t i = 0; i < kCrcBytes; ++i) out[kMagic.size() + i] = static_cast<char>((crc >> (8 * i)) & 0xFF);
    return out;
}

Result<PartialFile> decode_partial_file(std::string_view bytes, std::string_view path, std::string_view version) {
    if (bytes.size() < kMagic.size() || bytes.substr(0, kMagic.size()) != kMagic) {
        if (bytes.size() < kMagic.size() && kMagic.starts_with(bytes) && !bytes.empty())
            return std::unexpected(damaged(path, "it is truncated"));
        return fail(std::string(path) +
                    " is not a partial file of quorvex; give the files that compare --shard I/N --partial wrote");
    }
    if (bytes.size() < kMagic.size() + kCrcBytes) return std::unexpected(damaged(path, "it is truncated"));
    uint32_t stored = 0;
    for (size_t i = 0; i < kCrcBytes; ++i)
        stored |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[kMagic.size() + i])) << (8 * i);
    const std::string_view rest = bytes.substr(kMagic.size() + kCrcBytes);
    if (crc_of(rest) != stored)
        return std::unexpected(damaged(path, "its checksum does not match its bytes (it is damaged or truncated)"));

    Reader head(rest);
    PartialFile partial;
    partial.version = head.text();
    if (head.bad()) return std::unexpected(damaged(path, "it is truncated"));
    if (partial.version != version)
        return fail("the partial file " + std::string(path) + " was written by quorvex " + partial.version +
                    ", not by this quorvex " + std::string(version) + "; run its shard again with this version");

    const std::string_view frame = rest.substr(head.position());
    const unsigned long long size = ZSTD_getFrameContentSize(frame.data(), frame.size());
    if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN || size > kMaxBodyBytes)
        return std::unexpected(damaged(path, "its compressed body is damaged"));
    std::string body;
    TRY(try_reserve_more(body, size, kLabelPartial));
    body.resize(size);
    const size_t got = ZSTD_decompress(body.data(), body.size(), frame.data(), frame.size());
    if (ZSTD_isError(got) || got != size) return std::unexpected(damaged(path, "its compressed body is damaged"));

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
    if (r.bad() || !r.at_end()) return std::unexpected(damaged(path, "its body is damaged"));
    if (partial.shard.count == 0 || partial.shard.index >= partial.shard.count || !well_formed(partial.result))
        return std::unexpected(damaged(path, "its body is damaged"));
    return partial;
}

}  // namespace quorvex
