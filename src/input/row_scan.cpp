// Column layouts, the CSV and NDJSON row scanners, and side loading.
#include "input/row_scan.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>

#include "base/alloc.h"
#include "base/keyed_hash.h"
#include "input/csv_field.h"
#include "input/json_row_end.h"
#include "input/parquet/column_decoding.h"
#include "input/parquet/side_rows.h"

namespace quorvex {

namespace {

constexpr std::string_view kLabelLayout = "the column layout";

// Bytes that end a bare JSON value inside an object member (and in skip_json_value
// also ']').
struct ByteClass {
    bool member_end[256] = {};
    bool value_end[256] = {};
    constexpr ByteClass() {
        for (unsigned char c : {'\t', '\n', '\r', ' ', ',', '}'}) member_end[c] = value_end[c] = true;
        value_end[static_cast<unsigned char>(']')] = true;
    }
};
constexpr ByteClass kByteClass;

inline uint64_t skip_json_blanks(const char* text, uint64_t p, uint64_t limit) {
    while (p < limit && is_json_blank(text[p])) ++p;
    return p;
}

inline uint64_t after_next_lf(const char* text, uint64_t p, uint64_t limit) {
    uint64_t lf = find_byte(text, p, limit, '\n');
    return lf < limit ? lf + 1 : limit;
}

// The closing quote of a JSON string whose content starts at `p`, or the limit.
// Sets `escaped` when a backslash was crossed.
inline uint64_t find_json_string_end(const char* text, uint64_t p, uint64_t limit, bool& escaped) {
    for (;;) {
        uint64_t q = find_either_byte(text, p, limit, '"', '\\');
        if (q >= limit) return limit;
        if (text[q] == '"') return q;
        escaped = true;
        if (q + 1 >= limit) return limit;
        p = q + 2;
    }
}

// The same with a cursor over the row's quotes and backslashes, so that the many
// short strings of a row cost one block scan between them.
inline uint64_t find_json_string_end(EitherByteCursor& quotes, const char* text, uint64_t p, uint64_t limit,
                                     bool& escaped) {
    for (;;) {
        uint64_t q = quotes.next_at_or_after(p);
        if (q >= limit) return limit;
        if (text[q] == '"') return q;
        escaped = true;
        if (q + 1 >= limit) return limit;
        p = q + 2;
    }
}

// The next '"', '[', ']', '{' or '}' at or after `from`.
uint64_t find_json_structural(const char* text, uint64_t from, uint64_t limit) {
    const uint64_t quote = broadcast_byte('"'), open = broadcast_byte('{'), close = broadcast_byte('}');
    const uint64_t fold = broadcast_byte(0x20);  // '[' | 0x20 == '{', ']' | 0x20 == '}'
    auto mask = [&](uint64_t w) {
        uint64_t f = w | fold;
        return byte_match_mask(w, quote) | byte_match_mask(f, open) | byte_match_mask(f, close);
    };
    return find_by_word_mask(text, from, limit, mask);
}

// ---------------------------------------------------------------------------
// CSV rows.

inline void store_csv_field(const CsvColumnMap& m, uint64_t position, FieldHandle h, FieldHandle* row) {
    int32_t s = m.summary[position];
    if (s >= 0) {
        row[s] = h;
    } else if (s == -2) {
        for (uint16_t slot : m.slot_lists[position]) row[slot] = h;
    }
}

inline void null_positions_from(const CsvColumnMap& m, uint64_t position, FieldHandle* row) {
    for (uint64_t j = position; j <= m.last_needed_position; ++j) store_csv_field(m, j, kNullHandle, row);
}

// With `need_end` false the scan stops after the last needed field and returns
// where it stopped instead of where the next row begins.
uint64_t parse_csv_row(const CsvColumnMap& m, const char* text, uint64_t limit, uint64_t offset, FieldHandle* row,
                       bool need_end) {
    const char delimiter = m.delimiter;
    const uint64_t last = m.last_needed_position;
    // Short unquoted fields that end in the same block cost no further scan.
    TerminatorCursor cursor(text, limit, delimiter, offset);
    uint64_t p = offset;
    for (uint64_t j = 0;; ++j) {
        uint64_t start, length, term;
        bool escaped = false;
        if (p < limit && text[p] == '"') {
            CsvField f = scan_csv_field(text, p, limit, delimiter);
            start = f.start;
            length = f.length;
            escaped = f.escaped;
            term = f.terminator;
        } else {
            start = p;
            term = cursor.next_at_or_after(p);
            length = term - start;
            if (length > 0 && text[term - 1] == '\r') --length;
        }
        store_csv_field(m, j, pack_field_handle(start, length, escaped), row);
        if (term >= limit) {
            null_positions_from(m, j + 1, row);
            return limit;
        }
        if (text[term] == '\n') {
            null_positions_from(m, j + 1, row);
            return term + 1;
        }
        if (j >= last) return need_end ? skip_csv_row_rest(text, term + 1, limit, delimiter) : term;
        p = term + 1;
    }
}

// ---------------------------------------------------------------------------
// NDJSON rows.

// Matches a row key against the names: the expected name first, else the table.
// `raw` holds the key's bytes as written; `escaped` says it holds a backslash, in
// which case it is matched by what it decodes to.
std::optional<uint32_t> match_json_key(const JsonKeyTable& t, std::string_view raw, bool escaped, uint64_t expected) {
    std::string_view key = raw;
    char small[256];
    std::string large;
    if (escaped) {
        // Decoding never lengthens a key, and a key longer than every name never
        // matches: decode at most that many bytes.
        uint64_t room = std::min<uint64_t>(t.max_name_length, raw.size());
        char* out = small;
        if (room > sizeof small) {
            large.resize(static_cast<size_t>(room));
            out = large.data();
        }
        EscapedByteReader r = make_bytes_reader(raw, EscapeMode::Json);
        uint64_t len = 0;
        while (auto b = next_unescaped_byte(r)) {
            if (len == room) return std::nullopt;
            out[len++] = static_cast<char>(*b);
        }
        key = std::string_view(out, static_cast<size_t>(len));
    }
    if (expected < t.names.size() && t.names[expected] && *t.names[expected] == key)
        return static_cast<uint32_t>(expected);
    return lookup_json_key(t, key);
}

// With `need_end` false the scan stops once every wanted key has a value, when
// all of them keep their first value (a key-only table), and returns where it stopped.
uint64_t parse_json_row(const JsonKeyTable& t, const char* text, uint64_t limit, uint64_t offset, FieldHandle* row,
                        uint64_t n, bool need_end) {
    std::fill(row, row + n, kNullHandle);
    uint64_t p = skip_json_blanks(text, offset, limit);
    if (p >= limit) return limit;
    if (text[p] != '{') return after_next_lf(text, p, limit);
    ++p;

    const uint64_t names = t.names.size();
    const uint64_t w = t.first_occurrence_count;
    EitherByteCursor quotes(text, limit, '"', '\\', p);
    bool matching = names > 0;
    uint64_t stored = 0, expected = 0;
    uint64_t stop;
    for (;;) {
        // The key.
        if (p + 1 < limit && text[p] == ',' && text[p + 1] == '"') {
            ++p;
        } else {
            while (p < limit && (is_json_blank(text[p]) || text[p] == ',')) ++p;
            if (p >= limit || text[p] != '"') {
                stop = p;
                break;
            }
        }
        bool key_escaped = false;
        uint64_t key_start = p + 1;
        uint64_t key_end = find_json_string_end(quotes, text, key_start, limit, key_escaped);
        if (key_end >= limit) {
            stop = limit;
            break;
        }
        p = key_end + 1;

        // The colon.
        if (p + 1 < limit && text[p] == ':' && text[p + 1] == '"') {
            ++p;
        } else {
            p = skip_json_blanks(text, p, limit);
            if (p >= limit || text[p] != ':') {
                stop = p;
                break;
            }
            p = skip_json_blanks(text, p + 1, limit);
            if (p >= limit) {
                stop = limit;
                break;
            }
        }

        // The value.
        FieldHandle value = kNullHandle;
        char c = text[p];
        if (c == '"') {
            bool escaped = false;
            uint64_t vs = p + 1;
            uint64_t ve = find_json_string_end(quotes, text, vs, limit, escaped);
            uint64_t length;
            if (ve < limit) {
                length = ve - vs;
                p = ve + 1;
            } else {
                // Cut off: the content stops one byte short of the limit.
                length = limit - 1 > vs ? limit - 1 - vs : 0;
                p = limit;
            }
            value = pack_field_handle(vs, length, escaped);
        } else if (c == '[' || c == '{') {
            // A nested value is its JSON text exactly as it stands, from the opening
            // bracket to the matching closing one, compared and shown as that text.
            // Never flagged: its backslashes belong to the text and stay as written.
            uint64_t vs = p;
            p = find_json_container_end(text, limit, p, limit);
            uint64_t ve = p;
            // One that the limit cuts off ends at its last byte that is not a blank.
            if (ve >= limit)
                while (ve > vs + 1 && is_json_blank(text[ve - 1])) --ve;
            value = pack_field_handle(vs, ve - vs, false);
        } else {
            uint64_t vs = p;
            p = find_bare_json_value_end(text, p, limit);
            if (!(p - vs == 4 && std::memcmp(text + vs, "null", 4) == 0)) value = pack_field_handle(vs, p - vs, false);
        }

        // Match and store.
        if (matching) {
            auto name =
                match_json_key(t, std::string_view(text + key_start, key_end - key_start), key_escaped, expected);
            if (name) {
                int32_t s = t.slot_per_name[*name];
                expected = static_cast<uint64_t>(s) + 1;
                if (value != kNullHandle) {
                    if (static_cast<uint64_t>(s) < w) {
                        if (row[s] == kNullHandle) {
                            row[s] = value;
                            // Every key slot seen: the rest of the object is only stepped over,
                            // or not at all when its bytes show where the row ends.
                            if (++stored == names) {
                                if (!need_end) return p;
                                if (auto end = flat_json_row_end(text, p, limit)) return *end;
                                matching = false;
                            }
                        }
                    } else {
                        row[s] = value;
                    }
                }
            }
        }
        if (p >= limit) {
            stop = limit;
            break;
        }
    }
    return after_next_lf(text, stop, limit);
}

}  // namespace

// ---------------------------------------------------------------------------
// Layouts.

Result<CsvColumnMap> build_csv_column_map(char delimiter, std::span<const std::optional<uint64_t>> positions) {
    TRY(check_wanted_column_count(positions.size()));
    CsvColumnMap m;
    m.delimiter = delimiter;
    uint64_t p = 1;
    for (const auto& pos : positions)
        if (pos) p = std::max(p, *pos + 1);
    try {
        m.slot_lists.resize(static_cast<size_t>(p));
        m.summary.assign(static_cast<size_t>(p), -1);
        for (size_t s = 0; s < positions.size(); ++s) {
            if (!positions[s]) continue;
            m.slot_lists[static_cast<size_t>(*positions[s])].push_back(static_cast<uint16_t>(s));
            m.slot_count = s + 1;
        }
    } catch (const std::bad_alloc&) {
        return std::unexpected(make_out_of_memory_error(kLabelLayout, saturating_bytes(p, 32)));
    }
    for (size_t j = 0; j < m.slot_lists.size(); ++j) {
        const auto& list = m.slot_lists[j];
        m.summary[j] = list.empty() ? -1 : list.size() == 1 ? static_cast<int32_t>(list[0]) : -2;
    }
    m.last_needed_position = p - 1;
    return m;
}

// Keyed, so that member names chosen to meet in one slot cannot make every
// lookup of every row walk them all.
uint64_t json_key_hash(std::string_view key) { return hash_key_string(key); }

std::optional<uint32_t> lookup_json_key(const JsonKeyTable& t, std::string_view key) {
    if (t.table.empty()) return std::nullopt;
    uint64_t i = json_key_hash(key) & t.mask;
    for (;;) {
        int32_t e = t.table[i];
        if (e < 0) return std::nullopt;
        const auto& name = t.names[static_cast<size_t>(e)];
        if (name && *name == key) return static_cast<uint32_t>(e);
        i = (i + 1) & t.mask;
    }
}

Result<JsonKeyTable> build_json_key_table(std::span<const std::optional<std::string>> names, uint64_t k) {
    TRY(check_wanted_column_count(names.size()));
    JsonKeyTable t;
    uint64_t size = 16;
    while (size < 4 * names.size()) size *= 2;
    try {
        t.names.assign(names.begin(), names.end());
        t.table.assign(static_cast<size_t>(size), -1);
        t.slot_per_name.assign(names.size(), -1);
    } catch (const std::bad_alloc&) {
        return std::unexpected(make_out_of_memory_error(kLabelLayout, saturating_bytes(size, 4)));
    }
    t.mask = size - 1;
    // A repeated name maps to its first occurrence, which a lookup always meets
    // first; it takes no entry of its own, so that a name listed thousands of times
    // does not make every insert walk past all of its copies.
    for (size_t i = 0; i < names.size(); ++i) {
        if (!names[i]) continue;
        t.max_name_length = std::max<uint64_t>(t.max_name_length, names[i]->size());
        if (auto first = lookup_json_key(t, *names[i])) {
            t.slot_per_name[i] = static_cast<int32_t>(*first);
            continue;
        }
        uint64_t h = json_key_hash(*names[i]) & t.mask;
        while (t.table[h] >= 0) h = (h + 1) & t.mask;
        t.table[h] = static_cast<int32_t>(i);
        t.slot_per_name[i] = static_cast<int32_t>(i);
    }
    t.first_occurrence_count = std::min<uint64_t>(names.size(), k);
    return t;
}

Result<ColumnLayout> build_text_column_layout(const TextInput& side, std::span<const std::string> wanted, uint64_t k) {
    TRY(check_wanted_column_count(wanted.size()));
    std::unordered_map<std::string_view, uint64_t> first_position;
    try {
        first_position.reserve(side.header.size());
        for (uint64_t i = 0; i < side.header.size(); ++i) first_position.try_emplace(side.header[i], i);
    } catch (const std::bad_alloc&) {
        return std::unexpected(make_out_of_memory_error(kLabelLayout, saturating_bytes(side.header.size(), 32)));
    }
    if (side.slab.mode() == EscapeMode::Json) {
        std::vector<std::optional<std::string>> names;
        for (const auto& name : wanted) {
            if (first_position.contains(name))
                names.emplace_back(name);
            else
                names.emplace_back();
        }
        auto table = TRY(build_json_key_table(names, k));
        return ColumnLayout(std::move(table));
    }
    std::vector<std::optional<uint64_t>> positions;
    for (const auto& name : wanted) {
        auto it = first_position.find(name);
        positions.push_back(it == first_position.end() ? std::nullopt : std::optional<uint64_t>(it->second));
    }
    auto map = TRY(build_csv_column_map(side.delimiter, positions));
    return ColumnLayout(std::move(map));
}

// ---------------------------------------------------------------------------
// Scanning.

namespace {

uint64_t parse_row(const ColumnLayout& layout, const char* text, uint64_t text_length, uint64_t offset, uint64_t limit,
                   FieldHandle* row, uint64_t n, bool need_end) {
    check_invariant(text_length <= kMaxSlabBytes, "a text too large for field handles");
    if (limit > text_length) limit = text_length;
    // A row asked for at the limit reads as an empty last row.
    if (offset > limit) offset = limit;
    if (const auto* m = std::get_if<CsvColumnMap>(&layout)) {
        check_invariant(n >= m->slot_count, "a row buffer shorter than its layout");
        return parse_csv_row(*m, text, limit, offset, row, need_end);
    }
    const auto& t = std::get<JsonKeyTable>(layout);
    check_invariant(n >= t.names.size(), "a row buffer shorter than its layout");
    return parse_json_row(t, text, limit, offset, row, n, need_end);
}

}  // namespace

uint64_t parse_row_fields(const ColumnLayout& layout, const char* text, uint64_t text_length, uint64_t offset,
                          uint64_t limit, FieldHandle* row, uint64_t n) {
    return parse_row(layout, text, text_length, offset, limit, row, n, true);
}

void parse_row_cells(const ColumnLayout& layout, const char* text, uint64_t text_length, uint64_t offset,
                     uint64_t limit, FieldHandle* row, uint64_t n) {
    parse_row(layout, text, text_length, offset, limit, row, n, false);
}

uint64_t skip_blank_lines(EscapeMode mode, const char* text, uint64_t text_length, uint64_t offset, uint64_t limit) {
    if (limit > text_length) limit = text_length;
    uint64_t p = offset;
    if (mode == EscapeMode::Csv) {
        for (;;) {
            if (p < limit && text[p] == '\n') {
                ++p;
            } else if (p + 1 < limit && text[p] == '\r' && text[p + 1] == '\n') {
                p += 2;
            } else {
                return std::min(p, limit);
            }
        }
    }
    for (;;) {
        while (p < limit && (text[p] == ' ' || text[p] == '\t' || text[p] == '\r')) ++p;
        if (p >= limit) return limit;
        if (text[p] != '\n') return p;
        ++p;
    }
}

uint64_t find_json_container_end(const char* text, uint64_t text_length, uint64_t offset, uint64_t limit) {
    if (limit > text_length) limit = text_length;
    int64_t depth = 0;
    uint64_t i = offset;
    while (i < limit) {
        uint64_t j = find_json_structural(text, i, limit);
        if (j >= limit) return limit;
        char c = text[j];
        if (c == '"') {
            bool escaped = false;
            uint64_t close = find_json_string_end(text, j + 1, limit, escaped);
            if (close >= limit) return limit;
            i = close + 1;
        } else if (c == '[' || c == '{') {
            ++depth;
            i = j + 1;
        } else {
            if (--depth <= 0) return j + 1;
            i = j + 1;
        }
    }
    return limit;
}

uint64_t skip_json_value(const char* text, uint64_t text_length, uint64_t offset, uint64_t limit) {
    if (limit > text_length) limit = text_length;
    if (offset >= limit) return limit;
    char c = text[offset];
    if (c == '"') {
        bool escaped = false;
        uint64_t close = find_json_string_end(text, offset + 1, limit, escaped);
        return close >= limit ? limit : close + 1;
    }
    if (c == '[' || c == '{') return find_json_container_end(text, text_length, offset, limit);
    uint64_t p = offset;
    while (p < limit && !kByteClass.value_end[static_cast<unsigned char>(text[p])]) ++p;
    return p;
}

// ---------------------------------------------------------------------------
// Loading a side.

namespace {

// A Parquet side: every wanted column decoded for every row into rows of cells
// in one owned text. The file's mapping goes when the input does.
Result<LoadedSide> load_parquet_columns(ParquetInput& input, std::span<const std::string> wanted, uint64_t threads) {
    auto decoded = TRY(decode_parquet_side(input, wanted, threads));
    ColumnarSide side;
    side.slab = std::move(decoded.text);
    side.checkpoints = std::move(decoded.checkpoints);
    side.width = decoded.width;
    side.rows = decoded.rows;
    return LoadedSide(std::move(side));
}

}  // namespace

Result<LoadedSide> load_side_columns(OpenedInput input, std::span<const std::string> wanted, uint64_t k,
                                     uint64_t threads) {
    TRY(check_wanted_column_count(wanted.size()));
    if (auto* parquet = std::get_if<ParquetInput>(&input)) return load_parquet_columns(*parquet, wanted, threads);
    auto& text = std::get<TextInput>(input);
    uint64_t key_width = std::min<uint64_t>(wanted.size(), k);
    auto full = TRY(build_text_column_layout(text, wanted, k));
    auto key_only = TRY(build_text_column_layout(text, wanted.first(static_cast<size_t>(key_width)), k));
    TextSide side;
    side.full = std::move(full);
    side.key_only = std::move(key_only);
    side.data_offset = text.data_offset;
    side.slab = std::move(text.slab);
    side.width = wanted.size();
    side.key_width = key_width;
    return LoadedSide(std::move(side));
}

}  // namespace quorvex
