#include "input/json_row_scan.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/alloc.h"
#include "base/keyed_hash.h"
#include "input/column_limit.h"
#include "input/csv_field.h"
#include "input/json_row_end.h"
#include "input/json_value_skip.h"
#include "input/row_scan.h"

namespace quorvex {

namespace {

inline uint64_t after_next_lf(const char* text, uint64_t p, uint64_t limit) {
    uint64_t lf = find_byte(text, p, limit, '\n');
    return lf < limit ? lf + 1 : limit;
}

// Matches a row key against the names: the expected name first, else the table.
// `raw` holds the key's bytes as written; `escaped` says it holds a backslash, in
// which case it is matched by what it decodes to.
[[gnu::noinline]] std::optional<uint32_t> match_json_key_in_table(const JsonKeyTable& t, std::string_view raw,
                                                                  bool escaped, uint64_t expected) {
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

// The same, with the common case inline: a key without escapes that is the name
// expected next, as when rows list their members in one order.
[[gnu::always_inline]] inline std::optional<uint32_t> match_json_key(const JsonKeyTable& t, std::string_view raw,
                                                                     bool escaped, uint64_t expected) {
    if (!escaped && expected < t.names.size()) {
        const std::optional<std::string>& name = t.names[expected];
        if (name && name->size() == raw.size() && std::memcmp(name->data(), raw.data(), raw.size()) == 0)
            return static_cast<uint32_t>(expected);
    }
    return match_json_key_in_table(t, raw, escaped, expected);
}

// True when the first and the last sizeof(Word) of the n bytes at a and b (n at
// least that many, at most twice) are the same: then all n are.
template <class Word>
[[gnu::always_inline]] inline bool same_ends(const char* a, const char* b, uint64_t n) {
    Word a1, b1, a2, b2;
    std::memcpy(&a1, a, sizeof(Word));
    std::memcpy(&b1, b, sizeof(Word));
    std::memcpy(&a2, a + n - sizeof(Word), sizeof(Word));
    std::memcpy(&b2, b + n - sizeof(Word), sizeof(Word));
    return ((a1 ^ b1) | (a2 ^ b2)) == 0;
}

// True when the n bytes at a and b are the same; short names without a call.
[[gnu::always_inline]] inline bool same_name_bytes(const char* a, const char* b, uint64_t n) {
    if (n > 16) return std::memcmp(a, b, n) == 0;
    if (n >= 8) return same_ends<uint64_t>(a, b, n);
    if (n >= 4) return same_ends<uint32_t>(a, b, n);
    // Up to three bytes: the first, middle and last are all of them.
    return n == 0 || (a[0] == b[0] && a[n / 2] == b[n / 2] && a[n - 1] == b[n - 1]);
}

// Whether a member name (its bytes as written, flagged when they hold a
// backslash) is one of the names of `header`; `expected`, the header name that
// follows the last one met, is tried first and moved on.
[[gnu::always_inline]] inline bool is_header_name(const JsonKeyTable& header, std::string_view raw, bool escaped,
                                                  uint64_t& expected) {
    if (!escaped && expected < header.names.size()) {
        const std::optional<std::string>& name = header.names[expected];
        if (name && name->size() == raw.size() && same_name_bytes(name->data(), raw.data(), raw.size())) {
            ++expected;
            return true;
        }
    }
    auto known = match_json_key_in_table(header, raw, escaped, expected);
    if (!known) return false;
    expected = static_cast<uint64_t>(*known) + 1;
    return true;
}

// The member value at `p` (which is below the limit), moved past: a string's
// content, a nested array or object's text, or a bare value's bytes (`null`: a
// null cell).
[[gnu::always_inline]] inline FieldHandle scan_member_value(EitherByteCursor& quotes, const char* text, uint64_t& p,
                                                            uint64_t limit) {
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
        return pack_field_handle(vs, length, escaped);
    }
    if (c == '[' || c == '{') {
        // A nested value is its JSON text exactly as it stands, from the opening
        // bracket to the matching closing one, compared and shown as that text.
        // Never flagged: its backslashes belong to the text and stay as written.
        uint64_t vs = p;
        p = find_json_container_end(text, limit, p, limit);
        uint64_t ve = p;
        // One that the limit cuts off ends at its last byte that is not a blank.
        if (ve >= limit)
            while (ve > vs + 1 && is_json_blank(text[ve - 1])) --ve;
        return pack_field_handle(vs, ve - vs, false);
    }
    uint64_t vs = p;
    p = find_bare_json_value_end(text, p, limit);
    if (p - vs == 4 && std::memcmp(text + vs, "null", 4) == 0) return kNullHandle;
    return pack_field_handle(vs, p - vs, false);
}

// Stores a non-null member value in slot s: a key slot (below the table's
// first-occurrence count) keeps the first value seen, any other slot the last.
// True when the value is the one that gives the last key slot its value.
[[gnu::always_inline]] inline bool store_member_value(const JsonKeyTable& t, FieldHandle* row, int32_t s,
                                                      FieldHandle value, uint64_t& stored) {
    if (value == kNullHandle) return false;
    if (static_cast<uint64_t>(s) >= t.first_occurrence_count) {
        row[s] = value;
        return false;
    }
    if (row[s] != kNullHandle) return false;
    row[s] = value;
    return ++stored == t.names.size();
}

// Matches a member against the wanted names and stores its value in its slot
// (store_member_value); true when it gives the last key slot its value.
[[gnu::always_inline]] inline bool take_wanted_member(const JsonKeyTable& t, std::string_view key, bool key_escaped,
                                                      FieldHandle value, FieldHandle* row, uint64_t& expected,
                                                      uint64_t& stored) {
    auto name = match_json_key(t, key, key_escaped, expected);
    if (!name) return false;
    int32_t s = t.slot_per_name[*name];
    expected = static_cast<uint64_t>(s) + 1;
    return store_member_value(t, row, s, value, stored);
}

// Walks the members of the row that starts at `offset` and returns where the
// next row begins. Each member goes to on_member(key, key_escaped, value, after):
// the key's bytes as written (flagged when they hold a backslash), its value, and
// the offset just past the value; an offset it returns ends the walk there.
template <class OnMember>
[[gnu::always_inline]] inline uint64_t walk_json_row(const char* text, uint64_t limit, uint64_t offset,
                                                     OnMember&& on_member) {
    uint64_t p = skip_json_blanks(text, offset, limit);
    if (p >= limit) return limit;
    if (text[p] != '{') return after_next_lf(text, p, limit);
    ++p;

    EitherByteCursor quotes(text, limit, '"', '\\', p);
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

        // The value, then the member.
        const FieldHandle value = scan_member_value(quotes, text, p, limit);
        if (auto done = on_member(std::string_view(text + key_start, key_end - key_start), key_escaped, value, p))
            return *done;
        if (p >= limit) {
            stop = limit;
            break;
        }
    }
    return after_next_lf(text, stop, limit);
}

}  // namespace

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
        return std::unexpected(make_out_of_memory_error(kLabelColumnLayout, saturating_bytes(size, 4)));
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

template <bool NeedEnd>
uint64_t parse_json_row(const JsonKeyTable& t, const char* text, uint64_t limit, uint64_t offset, FieldHandle* row,
                        uint64_t n) {
    std::fill(row, row + n, kNullHandle);
    bool matching = !t.names.empty();
    uint64_t stored = 0, expected = 0;
    return walk_json_row(
        text, limit, offset,
        [&](std::string_view key, bool key_escaped, FieldHandle value, uint64_t p) -> std::optional<uint64_t> {
            if (!matching) return std::nullopt;
            if (!take_wanted_member(t, key, key_escaped, value, row, expected, stored)) return std::nullopt;
            // Every key slot seen: the rest of the object is only stepped over,
            // or not at all when its bytes show where the row ends.
            if (!NeedEnd) return p;
            if (auto end = flat_json_row_end(text, p, limit)) return end;
            matching = false;
            return std::nullopt;
        });
}

uint64_t parse_json_row_noting_unknown_names(const JsonKeyTable& t, const JsonKeyTable& header, const char* text,
                                             uint64_t limit, uint64_t offset, FieldHandle* row, uint64_t n,
                                             bool& unknown) {
    std::fill(row, row + n, kNullHandle);
    bool matching = !t.names.empty();
    uint64_t stored = 0, expected = 0, expected_name = 0;
    return walk_json_row(
        text, limit, offset,
        [&](std::string_view key, bool key_escaped, FieldHandle value, uint64_t p) -> std::optional<uint64_t> {
            // Rows that list their members in the header's order meet the name expected next.
            if (!is_header_name(header, key, key_escaped, expected_name)) unknown = true;
            if (!matching) return std::nullopt;
            if (!take_wanted_member(t, key, key_escaped, value, row, expected, stored)) return std::nullopt;
            // Every key slot seen: the rest of a flat row is read in blocks, which
            // also tell where its member names stand; any other row is walked on.
            FlatRowNames rest;
            if (auto end = flat_json_row_end_noting_names(text, p, limit, rest)) {
                for (uint64_t i = 0; i < rest.count; ++i) {
                    const std::string_view name_bytes(text + rest.start[i], rest.end[i] - rest.start[i]);
                    const bool escaped =
                        rest.backslash && std::memchr(name_bytes.data(), '\\', name_bytes.size()) != nullptr;
                    if (!is_header_name(header, name_bytes, escaped, expected_name)) unknown = true;
                }
                return end;
            }
            matching = false;
            return std::nullopt;
        });
}

KnownJsonNames make_known_json_names(std::span<const std::string> names) {
    KnownJsonNames known;
    known.names = names;
    known.first_position.reserve(names.size());
    for (uint64_t i = 0; i < names.size(); ++i) known.first_position.try_emplace(names[i], i);
    return known;
}

namespace {

// True when `raw` (a name's bytes as written, without escapes) is a known name;
// rows that list their members in one order meet the name expected next.
bool is_known_json_name(const KnownJsonNames& known, std::string_view raw, uint64_t& expected) {
    if (expected < known.names.size() && known.names[expected] == raw) {
        ++expected;
        return true;
    }
    auto it = known.first_position.find(raw);
    if (it == known.first_position.end()) return false;
    expected = it->second + 1;
    return true;
}

// Where the next row begins when the row at `offset` is flat and every name it
// holds is known as written; nothing when it must be walked member by member.
std::optional<uint64_t> end_of_flat_row_of_known_names(const KnownJsonNames& known, const char* text, uint64_t limit,
                                                       uint64_t offset) {
    const uint64_t brace = skip_json_blanks(text, offset, limit);
    if (brace >= limit || text[brace] != '{') return std::nullopt;
    FlatRowNames names;
    const auto end = flat_json_row_end_noting_names(text, brace + 1, limit, names);
    if (!end) return std::nullopt;
    uint64_t expected = 0;
    for (uint64_t i = 0; i < names.count; ++i) {
        const std::string_view raw(text + names.start[i], names.end[i] - names.start[i]);
        if (names.backslash && std::memchr(raw.data(), '\\', raw.size()) != nullptr) return std::nullopt;
        if (!is_known_json_name(known, raw, expected)) return std::nullopt;
    }
    return end;
}

}  // namespace

uint64_t note_new_json_names(const KnownJsonNames& known, const InputSlab& slab, uint64_t limit, uint64_t offset,
                             NewJsonNames& out) {
    const char* text = slab.data();
    // Most rows hold only known names: a flat one is read in blocks, and only a
    // row that may add a name is walked (the walk decides which names it holds).
    if (auto end = end_of_flat_row_of_known_names(known, text, limit, offset)) return *end;
    uint64_t expected = 0;
    return walk_json_row(text, limit, offset,
                         [&](std::string_view key, bool key_escaped, FieldHandle, uint64_t) -> std::optional<uint64_t> {
                             if (!key_escaped && is_known_json_name(known, key, expected)) return std::nullopt;
                             // A key with escapes, or one whose bytes are no known name (it may still be
                             // one as text, repaired from invalid UTF-8).
                             const uint64_t key_start = static_cast<uint64_t>(key.data() - text);
                             std::string name =
                                 field_handle_to_string(slab, pack_field_handle(key_start, key.size(), key_escaped));
                             if (auto it = known.first_position.find(name); it != known.first_position.end()) {
                                 expected = it->second + 1;
                                 return std::nullopt;
                             }
                             if (out.seen.contains(name)) return std::nullopt;
                             out.seen.insert(name);
                             out.names.push_back(std::move(name));
                             return std::nullopt;
                         });
}

template uint64_t parse_json_row<true>(const JsonKeyTable&, const char*, uint64_t, uint64_t, FieldHandle*, uint64_t);
template uint64_t parse_json_row<false>(const JsonKeyTable&, const char*, uint64_t, uint64_t, FieldHandle*, uint64_t);

}  // namespace quorvex
