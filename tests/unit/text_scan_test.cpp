/*
 * Checks the text scanning layer against plain byte-by-byte reference code. That layer covers
 * word-at-a-time byte searches and their cursors, and CSV and NDJSON row parsers that fill slots
 * with packed field handles. It also covers blank-line skipping, JSON value skipping, the hashed
 * table of NDJSON member names, and the layouts a loaded side builds. Small helpers build layouts
 * and render handles back to text. The differential tests feed random token texts to both the
 * engine and a reference parser, requiring identical handles, field counts and row ends at each
 * row start and at a random offset.
 */
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "input/csv_field.h"
#include "input/json_value_skip.h"
#include "input/loaded_side.h"
#include "input/open_input.h"

using namespace quorvex;
using namespace std::string_literals;

namespace {

using Positions = std::vector<std::optional<uint64_t>>;
using Names = std::vector<std::optional<std::string>>;

// Each entry of positions names the CSV field that feeds that slot. nullopt leaves the slot null
// in every row, and so does a position past a row's last field.
ColumnLayout csv_layout(Positions positions, char delimiter = ',') {
    auto m = build_csv_column_map(delimiter, positions);
    EXPECT_TRUE(m);
    return ColumnLayout(std::move(*m));
}

// Builds the NDJSON member table with one slot per name. A nullopt name never matches any member.
ColumnLayout json_layout(Names names, uint64_t k) {
    auto t = build_json_key_table(names, k);
    EXPECT_TRUE(t);
    return ColumnLayout(std::move(*t));
}

// Gives the width of the row buffer. It is at least one, so a layout that wants nothing still gets
// a buffer to pass.
uint64_t layout_width(const ColumnLayout& l) {
    if (const auto* m = std::get_if<CsvColumnMap>(&l)) return std::max<uint64_t>(m->slot_count, 1);
    return std::max<uint64_t>(std::get<JsonKeyTable>(l).names.size(), 1);
}

// One row's cells as texts ("<null>" for the null handle), read in `mode`.
struct ScannedRow {
    std::vector<std::string> cells;
    uint64_t next;
};

// Parses one row starting at offset. It then renders each handle through a slab over the same text
// set to the given escape mode, so escapes are decoded the way the engine decodes them.
ScannedRow scan(const ColumnLayout& layout, const std::string& text, uint64_t offset, EscapeMode mode) {
    std::vector<FieldHandle> row(layout_width(layout), kNullHandle);
    uint64_t next = parse_row_fields(layout, text.data(), text.size(), offset, text.size(), row.data(), row.size());
    InputSlab slab = InputSlab::from_buffer(text);
    slab.set_mode(mode);
    ScannedRow out{{}, next};
    for (FieldHandle h : row) out.cells.push_back(h == kNullHandle ? "<null>" : field_handle_to_string(slab, h));
    return out;
}

// Row starts of a whole text with a layout, skipping blank lines as the engine does.
std::vector<uint64_t> row_starts(const ColumnLayout& layout, const std::string& text, uint64_t from, EscapeMode mode,
                                 uint64_t chunk_end = UINT64_MAX) {
    std::vector<uint64_t> starts;
    std::vector<FieldHandle> row(layout_width(layout), kNullHandle);
    // Rows are taken only while their start lies before chunk_end, but each row is parsed to the
    // text end. This mirrors a chunk that finishes its last row past its own bound.
    uint64_t end = std::min<uint64_t>(chunk_end, text.size());
    uint64_t p = from;
    for (;;) {
        p = skip_blank_lines(mode, text.data(), text.size(), p, text.size());
        if (p >= end) break;
        starts.push_back(p);
        uint64_t next = parse_row_fields(layout, text.data(), text.size(), p, text.size(), row.data(), row.size());
        // A parser that failed to advance would loop forever, so the loop reports it and stops.
        EXPECT_GT(next, p);
        if (next <= p) break;
        p = next;
    }
    return starts;
}

// ---------------------------------------------------------------------------
// Plain byte-by-byte references.

struct RefField {
    // start and length locate the field's bytes without the enclosing quotes. escaped is set when
    // a doubled quote appears inside, so the bytes still need unescaping.
    uint64_t start, length;
    bool escaped;
};

// Every field of the CSV row at p, and where the next row starts.
std::pair<std::vector<RefField>, uint64_t> ref_csv_row(const std::string& t, uint64_t p, uint64_t limit, char d) {
    std::vector<RefField> fields;
    for (;;) {
        RefField f{};
        uint64_t term;
        // A field is quoted only when its first byte is a quote. A quote later in an unquoted
        // field is plain data, as in 27" monitor.
        if (p < limit && t[p] == '"') {
            uint64_t i = p + 1, close = limit;
            bool esc = false;
            while (i < limit) {
                if (t[i] == '"') {
                    // A doubled quote is an escaped quote and does not close the field.
                    if (i + 1 < limit && t[i + 1] == '"') {
                        esc = true;
                        i += 2;
                        continue;
                    }
                    close = i;
                    break;
                }
                ++i;
            }
            // Bytes between the closing quote and the next delimiter or LF are dropped, so
            // x,"a"junk,y gives a and then y. An LF inside the quotes never ends the row.
            if (close < limit) {
                f = {p + 1, close - p - 1, esc};
                term = close + 1;
                while (term < limit && t[term] != d && t[term] != '\n') ++term;
            } else {
                // An unterminated quoted field runs to one byte before the limit, so "bc at the
                // end yields b. An opening quote as the very last byte gives an empty field.
                uint64_t end = limit - 1;
                f = {p + 1, end > p + 1 ? end - p - 1 : 0, esc};
                term = limit;
            }
        } else {
            term = p;
            while (term < limit && t[term] != d && t[term] != '\n') ++term;
            uint64_t len = term - p;
            // Only a CR right before the terminator is stripped. So a\r\r\n keeps one CR, and
            // a\r,b gives a. Quoted fields skip this step, since their length ends at the closing
            // quote.
            if (len > 0 && t[term - 1] == '\r') --len;
            f = {p, len, false};
        }
        fields.push_back(f);
        // Reaching the limit ends the row with no terminator, and the next row starts at the
        // limit.
        if (term >= limit) return {fields, limit};
        if (t[term] == '\n') return {fields, term + 1};
        p = term + 1;
    }
}

// Scans a JSON string body from i up to its closing quote. A backslash skips the byte after it and
// marks the string escaped. The result is limit when no closing quote is found, including when a
// backslash steps past the end.
uint64_t ref_string_end(const std::string& t, uint64_t i, uint64_t limit, bool& esc) {
    while (i < limit && t[i] != '"') {
        if (t[i] == '\\') {
            esc = true;
            i += 2;
        } else {
            ++i;
        }
    }
    return i >= limit ? limit : i;
}

// Counts bracket depth without matching bracket kinds, so [1,2} ends after the brace. Strings are
// skipped whole, so brackets inside them do not count. A closer met first, as in a lone ], drops
// the depth to -1 and ends there. The result is the byte after the closer, or limit.
uint64_t ref_container_end(const std::string& t, uint64_t i, uint64_t limit) {
    int depth = 0;
    while (i < limit) {
        char c = t[i];
        if (c == '"') {
            bool esc = false;
            i = ref_string_end(t, i + 1, limit, esc);
            // A string cut off by the limit ends the container at the limit too.
            if (i >= limit) return limit;
            ++i;
            continue;
        }
        if (c == '[' || c == '{') ++depth;
        if (c == ']' || c == '}') {
            if (--depth <= 0) return i + 1;
        }
        ++i;
    }
    return limit;
}

bool ref_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Returns the byte after the next LF, or limit. It is used to resume after a line that is not an
// object, and after an object's last member.
uint64_t ref_after_lf(const std::string& t, uint64_t p, uint64_t limit) {
    while (p < limit && t[p] != '\n') ++p;
    return p < limit ? p + 1 : limit;
}

std::string ref_decode_json(std::string_view raw) {
    EscapedByteReader r = make_bytes_reader(raw, EscapeMode::Json);
    std::string out;
    while (auto b = next_unescaped_byte(r)) out.push_back(static_cast<char>(*b));
    return out;
}

// The NDJSON row at p: handles per slot, and where the next row starts.
std::pair<std::vector<FieldHandle>, uint64_t> ref_json_row(const std::string& t, uint64_t p, uint64_t limit,
                                                           const Names& names, uint64_t k) {
    std::vector<FieldHandle> row(std::max<size_t>(names.size(), 1), kNullHandle);
    // The first w slots keep the first occurrence of a repeated member, and later slots keep the
    // last occurrence. With names {k} and k 1, {"k":1,"k":2} gives 1; with k 0 it gives 2.
    uint64_t w = std::min<uint64_t>(names.size(), k);
    while (p < limit && ref_blank(t[p])) ++p;
    if (p >= limit) return {row, limit};
    // A row that does not open with a brace, such as [1,2] or oops, leaves every slot null and
    // ends after its LF.
    if (t[p] != '{') return {row, ref_after_lf(t, p, limit)};
    ++p;
    uint64_t stop;
    for (;;) {
        // A comma directly followed by a quote starts the next member at once. Otherwise blanks
        // and commas are skipped, and any byte other than a quote, such as the closing brace, ends
        // the object.
        if (p + 1 < limit && t[p] == ',' && t[p + 1] == '"') {
            ++p;
        } else {
            while (p < limit && (ref_blank(t[p]) || t[p] == ',')) ++p;
            if (p >= limit || t[p] != '"') {
                stop = p;
                break;
            }
        }
        bool kesc = false;
        uint64_t ks = p + 1, ke = ref_string_end(t, ks, limit, kesc);
        // A key cut off by the limit stores nothing and ends the row at the limit.
        if (ke >= limit) {
            stop = limit;
            break;
        }
        std::string key = t.substr(ks, ke - ks);
        if (kesc) key = ref_decode_json(key);
        p = ke + 1;
        // A colon directly followed by a quote is taken at once. Otherwise blanks are allowed
        // around the colon. A missing colon ends the object before anything is stored, so {"id"
        // 1,"v":2} leaves both slots null.
        if (p + 1 < limit && t[p] == ':' && t[p + 1] == '"') {
            ++p;
        } else {
            while (p < limit && ref_blank(t[p])) ++p;
            if (p >= limit || t[p] != ':') {
                stop = p;
                break;
            }
            ++p;
            while (p < limit && ref_blank(t[p])) ++p;
            if (p >= limit) {
                stop = limit;
                break;
            }
        }
        std::optional<FieldHandle> value;
        if (t[p] == '"') {
            bool esc = false;
            uint64_t vs = p + 1, ve = ref_string_end(t, vs, limit, esc);
            if (ve < limit) {
                // A string value's handle covers its body without quotes and carries the escaped
                // flag, so "a\"b" renders as a"b.
                value = pack_field_handle(vs, ve - vs, esc);
                p = ve + 1;
            } else {
                // A string cut off by the limit stops one byte short of it, so "abc at the end
                // gives ab.
                value = pack_field_handle(vs, limit - 1 > vs ? limit - 1 - vs : 0, esc);
                p = limit;
            }
        } else if (t[p] == '[' || t[p] == '{') {
            // A nested value: its text as written; one cut off by the limit ends at
            // its last byte that is not a blank.
            uint64_t vs = p;
            p = ref_container_end(t, p, limit);
            uint64_t ve = p;
            // A container cut off by the limit loses its trailing blanks. So [1,2 followed by a
            // space and LF renders as [1,2, while a lone [ keeps its one byte.
            if (ve >= limit)
                while (ve > vs + 1 && ref_blank(t[ve - 1])) --ve;
            value = pack_field_handle(vs, ve - vs, false);
        } else {
            uint64_t vs = p;
            while (p < limit && !ref_blank(t[p]) && t[p] != ',' && t[p] != '}') ++p;
            // A bare value runs to a blank, a comma or a closing brace. Only the exact text null
            // stores nothing, so a later member with the same key can still fill the slot. An
            // empty bare value, as in "id":,, stores an empty cell.
            if (t.compare(vs, p - vs, "null") != 0 || p - vs != 4) value = pack_field_handle(vs, p - vs, false);
        }
        // Only the first slot whose name matches receives the value. A second slot with the same
        // name stays null, as the {k, k} layout shows.
        for (uint64_t s = 0; s < names.size(); ++s) {
            if (!names[s] || *names[s] != key) continue;
            if (value) {
                if (s < w) {
                    if (row[s] == kNullHandle) row[s] = *value;
                } else {
                    row[s] = *value;
                }
            }
            break;
        }
        // A value that ran into the limit ends the row at the limit.
        if (p >= limit) {
            stop = limit;
            break;
        }
    }
    // The row ends after the next LF at or after the point where parsing stopped. An object spread
    // over lines therefore ends at the LF that follows its closing brace.
    return {row, ref_after_lf(t, stop, limit)};
}

// Concatenates count tokens picked uniformly from the list, so a token listed twice is drawn twice
// as often.
std::string random_text(std::mt19937_64& rng, const std::vector<std::string>& tokens, size_t count) {
    std::string s;
    for (size_t i = 0; i < count; ++i) s += tokens[rng() % tokens.size()];
    return s;
}

}  // namespace

// ---------------------------------------------------------------------------
// Searches.

TEST(Searches, MatchReferenceAtEveryOffset) {
    // Short random texts from a small alphabet are searched at every from and limit pair. Each
    // search must return the first match in [from, limit), or limit when there is none, just as
    // the naive loop does.
    std::mt19937_64 rng(7);
    const std::string alphabet = "\",;\r\na\x80\xff";
    for (int round = 0; round < 300; ++round) {
        std::string t(rng() % 40, ' ');
        for (char& c : t) c = alphabet[rng() % alphabet.size()];
        for (uint64_t from = 0; from <= t.size(); ++from) {
            for (uint64_t limit = from; limit <= t.size(); ++limit) {
                auto naive = [&](auto pred) {
                    uint64_t i = from;
                    while (i < limit && !pred(t[i])) ++i;
                    return i;
                };
                ASSERT_EQ(find_byte(t.data(), from, limit, '"'), naive([](char c) { return c == '"'; }));
                ASSERT_EQ(find_byte(t.data(), from, limit, '\x80'), naive([](char c) { return c == '\x80'; }));
                ASSERT_EQ(find_either_byte(t.data(), from, limit, ',', '\n'),
                          naive([](char c) { return c == ',' || c == '\n'; }));
                uint64_t n = 0;
                // count_byte counts every occurrence of ';' in the range, not only the first.
                for (uint64_t i = from; i < limit; ++i) n += t[i] == ';';
                ASSERT_EQ(count_byte(t.data(), from, limit, ';'), n);
            }
        }
    }
}

// Long texts with few matches, so that whole blocks of 16, 32 and 64 bytes are
// searched and skipped, also by the terminator cursor.
TEST(Searches, LongTextsWithFewMatches) {
    std::mt19937_64 rng(70);
    const std::string rare = "\",;\n\x80} \t\r\\";
    for (int round = 0; round < 200; ++round) {
        std::string t(rng() % 300, 'x');
        for (char& c : t)
            if (rng() % 40 == 0) c = rare[rng() % rare.size()];
        // from is a random start and limit a random end at or after it, so empty ranges occur as
        // well.
        const uint64_t from = t.empty() ? 0 : rng() % t.size(), limit = from + rng() % (t.size() - from + 1);
        auto naive = [&](auto pred) {
            uint64_t i = from;
            while (i < limit && !pred(t[i])) ++i;
            return i;
        };
        ASSERT_EQ(find_byte(t.data(), from, limit, '"'), naive([](char c) { return c == '"'; }));
        ASSERT_EQ(find_byte(t.data(), from, limit, '\x80'), naive([](char c) { return c == '\x80'; }));
        ASSERT_EQ(find_either_byte(t.data(), from, limit, ',', '\n'),
                  naive([](char c) { return c == ',' || c == '\n'; }));
        uint64_t n = 0;
        for (uint64_t i = from; i < limit; ++i) n += t[i] == ';';
        ASSERT_EQ(count_byte(t.data(), from, limit, ';'), n);
        // find_bare_json_value_end stops at a comma, a closing brace or any JSON blank, the same
        // set the reference parser uses for bare values.
        ASSERT_EQ(find_bare_json_value_end(t.data(), from, limit), naive([](char c) {
                      return c == ',' || c == '}' || c == ' ' || c == '\t' || c == '\n' || c == '\r';
                  }));
        std::string other = t;
        // Half the time one byte inside the range is flipped, so common_prefix_length must find a
        // mismatch at a random place. Otherwise the whole range matches and the answer is its
        // length.
        if (limit > from && rng() % 2) other[from + rng() % (limit - from)] ^= 1;
        ASSERT_EQ(common_prefix_length(t.data() + from, other.data() + from, limit - from),
                  std::mismatch(t.begin() + from, t.begin() + limit, other.begin() + from).first - (t.begin() + from));
        // Cursors are queried at increasing positions, the way the scanners use them. Each answer
        // must equal a fresh search from that position.
        EitherByteCursor quotes(t.data(), limit, '"', '\\', from);
        for (uint64_t pos = from; pos <= limit; pos += 1 + rng() % 9)
            ASSERT_EQ(quotes.next_at_or_after(pos), find_either_byte(t.data(), pos, limit, '"', '\\'));
        TerminatorCursor cursor(t.data(), limit, ',', from);
        for (uint64_t pos = from; pos <= limit; pos += 1 + rng() % 9) {
            uint64_t want = pos;
            while (want < limit && t[want] != ',' && t[want] != '\n') ++want;
            ASSERT_EQ(cursor.next_at_or_after(pos), want);
        }
    }
}

TEST(Searches, NoFalseMatchAfterARealOne) {
    // The borrow of the classic has-zero-byte trick marks 0x01 after a match
    // (here '"' ^ '#' == 0x01) and bytes that differ only in bit 7.
    std::string t = "\"#\"#\xA2\xA2,-\n\x0b";
    for (uint64_t i = 0; i < t.size(); ++i) {
        uint64_t want = i;
        while (want < t.size() && t[want] != '#') ++want;
        EXPECT_EQ(find_byte(t.data(), i, t.size(), '#'), want) << i;
    }
    // The expected masks flag bit 7 of every zero byte and leave the 0x01 byte unflagged, whether
    // it sits above the zero bytes or among them.
    EXPECT_EQ(zero_byte_mask(0x0100000000000000ull), 0x0080808080808080ull);
    EXPECT_EQ(zero_byte_mask(0x0000000000000100ull), 0x8080808080800080ull);
    // Bytes equal to the quote (0x22) are flagged. The neighbouring 0x23 bytes, which differ only
    // in the low bit, are not.
    EXPECT_EQ(byte_match_mask(0x2223222322232223ull, broadcast_byte('"')), 0x8000800080008000ull);
    // Both the comma and LF bytes are flagged. The 0x0B and 0x2D bytes, one away from them, stay
    // unflagged.
    EXPECT_EQ(byte_match_mask2(0x0A2D2C0A0B2C0A0Bull, broadcast_byte(','), broadcast_byte('\n')),
              0x8000808000808000ull);
}

TEST(TerminatorCursor, MatchesReference) {
    std::mt19937_64 rng(11);
    const std::string alphabet = ",;\n\"a";
    for (int round = 0; round < 500; ++round) {
        std::string t(rng() % 50, ' ');
        for (char& c : t) c = alphabet[rng() % alphabet.size()];
        uint64_t start = t.empty() ? 0 : rng() % t.size();
        TerminatorCursor cursor(t.data(), t.size(), ',', start);
        uint64_t pos = start;
        // Positions move forward by 1 to 5 bytes and may pass earlier matches. The cursor must
        // still find the first delimiter or LF at or after each position, or the text length.
        while (pos <= t.size()) {
            uint64_t want = pos;
            while (want < t.size() && t[want] != ',' && t[want] != '\n') ++want;
            ASSERT_EQ(cursor.next_at_or_after(pos), want);
            pos += 1 + rng() % 5;
        }
        // Going back reloads.
        ASSERT_EQ(cursor.next_at_or_after(start), find_either_byte(t.data(), start, t.size(), ',', '\n'));
    }
}

// ---------------------------------------------------------------------------
// CSV rows.

TEST(CsvRows, Grammar) {
    struct Case {
        std::string text;
        Positions positions;
        std::vector<std::string> cells;
        uint64_t next;
    };
    // Each case gives the field position for each slot, the expected cell texts, and where the
    // next row starts. Rows end at the LF even when later fields are not wanted. For example,
    // 1,2,3,4,5 followed by 9 gives 10, and a quoted LF does not end the row.
    const std::vector<Case> cases = {
        {"1,2\n", {0, 2}, {"1", "<null>"}, 4},
        {"1,2,3,4,5\n9\n", {0, 2}, {"1", "3"}, 10},
        {"1,,3\n", {0, 1, 2}, {"1", "", "3"}, 5},
        {"x,\"a\"\"b\",y\n", {0, 1, 2}, {"x", "a\"b", "y"}, 11},
        {"x,\"a\"junk,y\n", {1, 2}, {"a", "y"}, 12},
        {"\"a\nb\",c\nz\n", {0, 1}, {"a\nb", "c"}, 8},
        {"a,b\r\n", {0, 1}, {"a", "b"}, 5},
        {"a,\"b\"\r\n", {0, 1}, {"a", "b"}, 7},
        {"a\r,b\n", {0, 1}, {"a", "b"}, 5},
        {"a\r\r\n", {0}, {"a\r"}, 4},
        {"\r\n", {0}, {""}, 2},
        {"a,b", {0, 1}, {"a", "b"}, 3},
        {"a,", {0, 1}, {"a", ""}, 2},
        {"a", {0, 1}, {"a", "<null>"}, 1},
        {"a,\"", {0, 1}, {"a", ""}, 3},     // opening quote as the last byte of the file
        {"a,\"bc", {0, 1}, {"a", "b"}, 5},  // unterminated: one byte short of the end
        {"\"\"", {0}, {""}, 2},
        {"\"\"\"\"\n", {0}, {"\""}, 5},
        {"27\" monitor,5\nx,6\n", {0, 1}, {"27\" monitor", "5"}, 14},
        {"a,b,c\n", {2, 0, 2}, {"c", "a", "c"}, 6},  // a column wanted twice feeds both slots
        {"a,b,c\n", {std::nullopt, 1}, {"<null>", "b"}, 6},
    };
    for (const auto& c : cases) {
        auto layout = csv_layout(c.positions);
        ScannedRow r = scan(layout, c.text, 0, EscapeMode::Csv);
        EXPECT_EQ(r.cells, c.cells) << c.text;
        EXPECT_EQ(r.next, c.next) << c.text;
    }
    // Semicolons and tabs.
    ScannedRow r = scan(csv_layout({1}, ';'), "a,b;c\n", 0, EscapeMode::Csv);
    EXPECT_EQ(r.cells, std::vector<std::string>{"c"});
}

TEST(CsvRows, StrayQuotesNeverMoveRowEnds) {
    // With only position 0 wanted the rest of each row is skipped; a quote inside
    // an unquoted later field must not swallow the following rows.
    const std::string text = "1,x\"y\n2,3\"\n4\n5,\"q\nq\",z\n6,a\"\"b\n";
    // Rows start at the lines beginning 1, 2, 4, 5 and 6. The row starting with 5 has a quoted
    // field spanning an LF, so it runs to 23.
    const std::vector<uint64_t> want = {0, 6, 11, 13, 23};
    for (const Positions& positions :
         std::vector<Positions>{{0}, {1}, {0, 1}, {2}, {0, 1, 2}, {1, 0}, {std::nullopt}, {5}}) {
        EXPECT_EQ(row_starts(csv_layout(positions), text, 0, EscapeMode::Csv), want);
    }
}

// Random token texts, heavy in quotes, delimiters, CR and LF, are parsed by both the engine and
// ref_csv_row under ten layouts. The layouts cover unwanted fields, repeated and reversed
// positions, nullopt slots, and positions past the last field.
TEST(CsvRows, DifferentialAgainstReference) {
    std::mt19937_64 rng(42);
    const std::vector<std::string> tokens = {"\"", "\"", ",",  ",", ";",    "\r",   "\n",  "\n",
                                             "a",  "b",  "ab", " ", "\"\"", "\r\n", "x,y", "longer text"};
    const std::vector<Positions> layouts = {{0},
                                            {1},
                                            {0, 1},
                                            {2, 0},
                                            {3},
                                            {0, 0, 1},
                                            {5, 1, 3, 0},
                                            {std::nullopt},
                                            {std::nullopt, 2},
                                            {0, 1, 2, 3, 4, 5, 6}};
    for (int round = 0; round < 3000; ++round) {
        std::string text = random_text(rng, tokens, rng() % 40);
        char delimiter = rng() % 4 == 0 ? ';' : ',';
        std::vector<uint64_t> reference_starts;
        // Every row start, by the reference.
        for (uint64_t p = skip_blank_lines(EscapeMode::Csv, text.data(), text.size(), 0, text.size()); p < text.size();
             p = skip_blank_lines(EscapeMode::Csv, text.data(), text.size(), p, text.size())) {
            reference_starts.push_back(p);
            p = ref_csv_row(text, p, text.size(), delimiter).second;
        }
        for (const auto& positions : layouts) {
            auto layout = csv_layout(positions, delimiter);
            ASSERT_EQ(row_starts(layout, text, 0, EscapeMode::Csv), reference_starts) << text;
            // Fields of every row, and also of rows started at arbitrary offsets.
            std::vector<uint64_t> offsets = reference_starts;
            // One extra random offset, possibly mid-field or at the end, checks that a row parsed
            // from anywhere ends where the reference says.
            offsets.push_back(rng() % (text.size() + 1));
            for (uint64_t p : offsets) {
                auto [fields, next] = ref_csv_row(text, p, text.size(), delimiter);
                std::vector<FieldHandle> row(positions.size() + 1, kNullHandle);
                uint64_t got =
                    parse_row_fields(layout, text.data(), text.size(), p, text.size(), row.data(), row.size());
                ASSERT_EQ(got, next) << text << " @" << p;
                // Counting the row's fields on the same scan changes neither cells nor end.
                std::vector<FieldHandle> counted_row(row.size(), kNullHandle);
                uint64_t field_count = 0;
                ASSERT_EQ(parse_row_fields_counting(layout, text.data(), text.size(), p, text.size(),
                                                    counted_row.data(), counted_row.size(), field_count),
                          next)
                    << text << " @" << p;
                ASSERT_EQ(counted_row, row) << text << " @" << p;
                // field_count counts every field of the row, wanted or not, so it must equal the
                // length of the reference's field list.
                ASSERT_EQ(field_count, fields.size()) << text << " @" << p;
                for (size_t s = 0; s < positions.size(); ++s) {
                    FieldHandle want = kNullHandle;
                    // A position past the row's last field leaves the slot null.
                    if (positions[s] && *positions[s] < fields.size()) {
                        const RefField& f = fields[*positions[s]];
                        want = pack_field_handle(f.start, f.length, f.escaped);
                    }
                    ASSERT_EQ(row[s], want) << text << " @" << p << " slot " << s;
                }
                // The cells alone, without the row's end, are the same.
                std::vector<FieldHandle> cells(row.size(), kNullHandle);
                // parse_row_cells fills the slots without returning the row end, and must give the
                // same handles as the full parse.
                parse_row_cells(layout, text.data(), text.size(), p, text.size(), cells.data(), cells.size());
                ASSERT_EQ(cells, row) << text << " @" << p;
            }
        }
    }
}

TEST(CsvRows, SkipRowRestMatchesFieldWalk) {
    std::mt19937_64 rng(5);
    const std::vector<std::string> tokens = {"\"", ",", "\n", "a", "\"\"", "\r", ";"};
    // Long rows too: long words, few line feeds.
    const std::vector<std::string> long_tokens = {
        "\"",  ",",   "\n",  "a",          "\"\"", ";",   "abcdefghijklmnopqrstuvwxyz",
        ",\"", "\",", "x\"", "0123456789", ",,",   "abc", "\"\"\""};
    for (int round = 0; round < 20000; ++round) {
        std::string text =
            round % 2 == 0 ? random_text(rng, long_tokens, rng() % 60) : random_text(rng, tokens, rng() % 30);
        // Offsets are random and often fall mid-field or inside quotes. The skip must then end
        // where the reference row from that byte ends, and the counting form must also give the
        // reference's field count.
        uint64_t p = text.empty() ? 0 : rng() % text.size();
        // Odd delimiters too: a quote, CR, LF or a letter.
        const char delimiter = ",,,\r\"\na;"[rng() % 8];
        const auto [fields, next] = ref_csv_row(text, p, text.size(), delimiter);
        ASSERT_EQ(skip_csv_row_rest(text.data(), p, text.size(), delimiter), next)
            << text << " @" << p << " delimiter " << int(delimiter);
        uint64_t field_count = 0;
        ASSERT_EQ(skip_csv_row_rest_counting(text.data(), p, text.size(), delimiter, field_count), next)
            << text << " @" << p << " delimiter " << int(delimiter);
        ASSERT_EQ(field_count, fields.size()) << text << " @" << p << " delimiter " << int(delimiter);
    }
}

// skip_csv_fields skips count fields from offset. ok is false when a row end or the limit comes
// first, and offset is then where it stopped. With lf_ends_last the last field may end at an LF;
// otherwise only a delimiter ends it. So three fields of a,b,c\n fail at the LF (offset 5). A
// quoted field containing an LF, followed by junk, still counts as one field.
TEST(CsvFields, SkipFields) {
    struct Case {
        std::string text;
        uint64_t offset, limit, count;
        bool lf_ends_last;
        bool ok;
        uint64_t at;
    };
    const std::vector<Case> cases = {
        {"a,b,c\n", 0, 6, 0, true, true, 0},          {"a,b,c\n", 0, 6, 2, true, true, 4},
        {"a,b,c\n", 0, 6, 3, true, true, 6},          {"a,b,c\n", 0, 6, 3, false, false, 5},
        {"a,b,c\n", 0, 6, 4, true, false, 5},  // LF before the last field
        {"a,b,c", 0, 5, 3, true, false, 5},    // the limit is no terminator
        {"\"a,\"\"b\",c\n", 0, 10, 1, true, true, 8}, {"\"a\nb\"x,c\n", 0, 9, 2, true, true, 9},
        {"\"abc", 0, 4, 1, true, false, 4},           {"a,b\nc,d\n", 2, 4, 1, true, true, 4},
        {"a,b\nc,d\n", 0, 3, 2, true, false, 3},
    };
    for (const auto& c : cases) {
        TerminatorCursor cursor(c.text.data(), c.text.size(), ',', c.offset);
        SkipResult r =
            skip_csv_fields(cursor, c.text.data(), c.text.size(), c.offset, c.limit, ',', c.count, c.lf_ends_last);
        EXPECT_EQ(r.ok, c.ok) << c.text << " " << c.count;
        EXPECT_EQ(r.offset, c.at) << c.text << " " << c.count;
    }
    // The cursor keeps its word between calls.
    std::string text = "a,b,c,d,e,f,g,h,i,j\n";
    TerminatorCursor cursor(text.data(), text.size(), ',', 0);
    uint64_t p = 0;
    // Nine single-field skips each move two bytes, past a one-letter field and its comma. The
    // tenth field ends at the LF, which is accepted because lf_ends_last is true.
    for (int f = 0; f < 9; ++f) {
        SkipResult r = skip_csv_fields(cursor, text.data(), text.size(), p, text.size(), ',', 1, false);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.offset, p + 2);
        p = r.offset;
    }
    EXPECT_TRUE(skip_csv_fields(cursor, text.data(), text.size(), p, text.size(), ',', 1, true).ok);
}

// ---------------------------------------------------------------------------
// NDJSON rows.

TEST(JsonRows, Grammar) {
    struct Case {
        std::string text;
        Names names;
        uint64_t k;
        std::vector<std::string> cells;
    };
    const Names id_v = {"id", "v"};
    // Member order, blanks around the colon, and LFs inside the object do not matter. Number texts
    // such as -0 and 1.50 are kept as written. Keys compare by decoded bytes in both directions,
    // and a null first occurrence does not block a later value.
    const std::vector<Case> cases = {
        {"{\"id\":1,\"v\":\"x\"}\n", id_v, 1, {"1", "x"}},
        {"{\"v\":\"x\",\"id\":1}\n", id_v, 1, {"1", "x"}},
        {"{\"id\":null,\"v\":true}\n", id_v, 1, {"<null>", "true"}},
        // Nested values are their JSON text as written, never unescaped.
        {"{\"id\":[1,2],\"v\":{\"id\":9}}\n", id_v, 1, {"[1,2]", "{\"id\":9}"}},
        {"{\"id\":1,\"v\":{\"n\":[1,\"x\\\"y\"]}}\n", id_v, 1, {"1", "{\"n\":[1,\"x\\\"y\"]}"}},
        {"{\"v\":{\"a\":\"}\"},\"id\":2}", id_v, 1, {"2", "{\"a\":\"}\"}"}},
        {"{\"id\":1,\"v\": [ ] }", id_v, 1, {"1", "[ ]"}},
        {"{\"id\":1,\"v\":[1,2 \n", id_v, 1, {"1", "[1,2"}},  // cut off: up to its last non-blank byte
        {"{\"id\":1,\"v\":[", id_v, 1, {"1", "["}},
        {"{\"id\":\"a\\\"b\"}\n", id_v, 1, {"a\"b", "<null>"}},
        {"{\"id\":-0,\"v\":1.50}", id_v, 1, {"-0", "1.50"}},
        {"{\"id\":false , \"v\" : \"\" }", id_v, 1, {"false", ""}},
        {"{\"id\":,\"v\":2}", id_v, 1, {"", "2"}},
        {"{\"k\":1,\"k\":2}", {"k", "k"}, 1, {"1", "<null>"}},
        {"{\"k\":1,\"k\":2}", {"j", "k"}, 1, {"<null>", "2"}},
        {"{\"k\":1,\"k\":2}", {"k"}, 1, {"1"}},
        {"{\"k\":1,\"k\":2}", {"k"}, 0, {"2"}},
        {"{\"k\":null,\"k\":2}", {"k"}, 1, {"2"}},
        {"[1,2]\n", id_v, 1, {"<null>", "<null>"}},
        {"oops\n", id_v, 1, {"<null>", "<null>"}},
        {"{\"id\":1,\"missing\":2}", {"id", std::nullopt}, 1, {"1", "<null>"}},
        {"{\"caf\\u00e9\":1}", {"caf\xC3\xA9"}, 1, {"1"}},  // keys match by what they decode to
        {"{\"caf\xC3\xA9\":1}", {"caf\xC3\xA9"}, 1, {"1"}},
        {"{\"\\u0069d\":7,\"v\":8}", id_v, 2, {"7", "8"}},
        {"{\"id\":\"\\u00e9\"}", id_v, 1, {"\xC3\xA9", "<null>"}},
        {"{\"id\":\"abc", id_v, 1, {"ab", "<null>"}},  // cut off: one byte short
        {"{\"id\":\"", id_v, 1, {"", "<null>"}},       // an opening quote as the last byte
        {"{\"id", id_v, 1, {"<null>", "<null>"}},      // a cut key stores nothing
        {"{\"id\" 1,\"v\":2}", id_v, 1, {"<null>", "<null>"}},
        {"\n\n  {\"id\":1}", id_v, 1, {"1", "<null>"}},
        {"{\n\"id\":\n1,\n\"v\":2\n}\n", id_v, 1, {"1", "2"}},
    };
    for (const auto& c : cases) {
        auto layout = json_layout(c.names, c.k);
        ScannedRow r = scan(layout, c.text, 0, EscapeMode::Json);
        EXPECT_EQ(r.cells, c.cells) << c.text;
    }
}

TEST(JsonRows, RowEndsDoNotDependOnWantedKeys) {
    // The key-only layout must not cut an object at an LF inside it.
    const std::string text = "{\"id\":1,\n\"v\":2}\n{\"id\":2,\"s\":\"a\\\"\n\"}\n{\"id\":3,\"x\" 5\n{\"id\":4}\n";
    // The reference starts come from a layout that wants every member. Each other layout must find
    // the same four rows, including an empty layout, one with an unknown name, and k of 0 or 3.
    // The third object lacks a colon, and the second has an escaped quote and an LF inside a
    // string.
    auto starts = row_starts(json_layout({"id", "v", "s"}, 1), text, 0, EscapeMode::Json);
    for (const auto& names : std::vector<Names>{{"id"}, {"v"}, {}, {"s", "id"}, {"nope"}})
        for (uint64_t k : {0, 1, 3}) EXPECT_EQ(row_starts(json_layout(names, k), text, 0, EscapeMode::Json), starts);
    EXPECT_EQ(starts.size(), 4u);
}

TEST(JsonRows, BlankLinesAreNoRows) {
    const std::string text = "  \n{\"id\":1}\n \t \r\n\n{\"id\":2}\n   \n{\"id\":3}\n \t ";
    auto layout = json_layout({"id"}, 1);
    auto all = row_starts(layout, text, 0, EscapeMode::Json);
    ASSERT_EQ(all.size(), 3u);
    // A chunk may begin at any line start: every row is read exactly once.
    for (uint64_t bound = 0; bound <= text.size(); ++bound) {
        // Only bounds at the text start or just after an LF are tried, like the chunk bounds in
        // the sweep tests.
        if (bound != 0 && text[bound - 1] != '\n') continue;
        // Rows starting before the bound come from the first pass, parsed past the bound if
        // needed. The rest come from a scan starting at the bound. Together they must equal the
        // full list, with no row lost or read twice.
        auto first = row_starts(layout, text, 0, EscapeMode::Json, bound);
        auto second = row_starts(layout, text, bound, EscapeMode::Json);
        first.insert(first.end(), second.begin(), second.end());
        EXPECT_EQ(first, all) << "bound " << bound;
    }
    EXPECT_EQ(skip_blank_lines(EscapeMode::Csv, "\n\r\n \n", 5, 0, 5), 3u);  // CSV: a space is data
    EXPECT_EQ(skip_blank_lines(EscapeMode::Csv, "\r\r\n", 3, 0, 3), 0u);     // a lone CR starts a row
}

TEST(JsonRows, DifferentialAgainstReference) {
    std::mt19937_64 rng(99);
    const std::vector<std::string> tokens = {
        "{",    "}",        "[",        "]",      "\"",    "\\",   ":", ",",    " ",     "\n",
        "\r",   "\t",       "\"id\":",  "\"v\":", "\"a\"", "null", "1", "true", "\"x\"", "\"\\u0069d\":",
        "\\\"", "{\"id\":", "\"s\":\"", ",\"",    ":\""};
    const std::vector<std::pair<Names, uint64_t>> layouts = {
        {{"id", "v"}, 1}, {{"id"}, 1}, {{"v", "id", "s"}, 2}, {{"id", "id"}, 1}, {{"x", std::nullopt, "a"}, 0},
        {{}, 0}};
    for (int round = 0; round < 3000; ++round) {
        std::string text = random_text(rng, tokens, rng() % 30);
        std::vector<uint64_t> starts;
        for (uint64_t p = skip_blank_lines(EscapeMode::Json, text.data(), text.size(), 0, text.size()); p < text.size();
             p = skip_blank_lines(EscapeMode::Json, text.data(), text.size(), p, text.size())) {
            starts.push_back(p);
            // The reference rows are found with no wanted names, so the check is that every layout
            // ends rows where a parser that stores nothing does.
            p = ref_json_row(text, p, text.size(), {}, 0).second;
        }
        for (const auto& [names, k] : layouts) {
            auto layout = json_layout(names, k);
            ASSERT_EQ(row_starts(layout, text, 0, EscapeMode::Json), starts) << text;
            std::vector<uint64_t> offsets = starts;
            offsets.push_back(rng() % (text.size() + 1));
            for (uint64_t p : offsets) {
                auto [want, next] = ref_json_row(text, p, text.size(), names, k);
                std::vector<FieldHandle> row(want.size(), 0);
                uint64_t got =
                    parse_row_fields(layout, text.data(), text.size(), p, text.size(), row.data(), row.size());
                ASSERT_EQ(got, next) << text << " @" << p;
                ASSERT_EQ(row, want) << text << " @" << p;
                std::vector<FieldHandle> cells(want.size(), 0);
                parse_row_cells(layout, text.data(), text.size(), p, text.size(), cells.data(), cells.size());
                ASSERT_EQ(cells, want) << text << " @" << p;
            }
        }
        // Value skips.
        for (uint64_t p = 0; p <= text.size(); ++p) {
            ASSERT_EQ(find_json_container_end(text.data(), text.size(), p, text.size()),
                      p < text.size() ? ref_container_end(text, p, text.size()) : text.size())
                << text << " @" << p;
        }
    }
}

TEST(JsonValues, Skips) {
    struct Case {
        std::string text;
        uint64_t offset, want;
    };
    const std::vector<Case> cases = {
        {"{\"a\":\"]\"}x", 0, 9},
        {"[1,[2],{\"x\":\"}\"}]x", 0, 17},
        {"[1,2}x", 0, 5},
        {"[\"a\\\"]\"]", 0, 8},
        {"[[[", 0, 3},
        {"]", 0, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(find_json_container_end(c.text.data(), c.text.size(), c.offset, c.text.size()), c.want) << c.text;
    // skip_json_value skips a whole string including its closing quote, or runs to the limit if
    // the string is cut off. It stops a bare value at a comma, a closing bracket or brace, or a
    // blank. An offset at or past the text end comes back as the text length.
    const std::vector<Case> values = {
        {"\"a\\\"b\",", 0, 6}, {"\"abc", 0, 4},        {"123,", 0, 3}, {"true]", 0, 4}, {"null}", 0, 4},
        {"x y", 0, 1},         {"{\"a\":[1]} ", 0, 9}, {"abc", 3, 3},  {"abc", 9, 3},
    };
    for (const auto& c : values)
        EXPECT_EQ(skip_json_value(c.text.data(), c.text.size(), c.offset, c.text.size()), c.want) << c.text;
}

TEST(JsonKeyTable, BuildAndLookup) {
    Names names = {"id", "name", std::nullopt, "id", "a much longer key name", "abcd", "abcdefg", "x"};
    // Eight names give a table of 32 entries with mask 31, and an empty list still gets 16.
    // slot_per_name maps the repeated id to its first slot 0, and the missing name to -1.
    // first_occurrence_count is 2 for k of 2. Lookups return the slot, and a prefix such as abc or
    // an empty key finds nothing.
    auto t = build_json_key_table(names, 2);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->table.size(), 32u);
    EXPECT_EQ(t->mask, 31u);
    EXPECT_EQ(t->first_occurrence_count, 2u);
    EXPECT_EQ(t->slot_per_name, (std::vector<int32_t>{0, 1, -1, 0, 4, 5, 6, 7}));
    EXPECT_EQ(lookup_json_key(*t, "id"), 0u);
    EXPECT_EQ(lookup_json_key(*t, "a much longer key name"), 4u);
    EXPECT_EQ(lookup_json_key(*t, "abcdefg"), 6u);
    EXPECT_EQ(lookup_json_key(*t, "x"), 7u);
    EXPECT_EQ(lookup_json_key(*t, "abc"), std::nullopt);
    EXPECT_EQ(lookup_json_key(*t, ""), std::nullopt);
    auto small = build_json_key_table(Names{}, 0);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->table.size(), 16u);
}

// Member names that share their first and last eight bytes and differ only in the
// middle all met in one slot under the old hash, so each lookup walked every one
// of them; the keyed hash spreads them over the table.
TEST(JsonKeyTable, NamesAlikeAtBothEndsSpreadOverTheTable) {
    Names names;
    // The 4096 names share their first and last eight bytes and differ only in the six digits
    // between them.
    for (int i = 0; i < 4096; ++i) names.push_back("aaaaaaaa" + std::to_string(100000 + i) + "zzzzzzzz");
    auto t = build_json_key_table(names, 1);
    ASSERT_TRUE(t);
    std::set<uint64_t> homes;
    uint64_t longest_walk = 0;
    for (size_t i = 0; i < names.size(); ++i) {
        // A name's home is its hash masked to the table size. The walk follows linear probing from
        // the home until it reaches the entry that holds the name's index.
        const uint64_t home = json_key_hash(*names[i]) & t->mask;
        homes.insert(home);
        uint64_t at = home, walk = 0;
        while (t->table[at] != static_cast<int32_t>(i)) {
            at = (at + 1) & t->mask;
            ++walk;
        }
        longest_walk = std::max(longest_walk, walk);
        EXPECT_EQ(lookup_json_key(*t, *names[i]), static_cast<uint32_t>(i));
    }
    // The bounds are loose, so the test rests on the spread of the hash and not on exact hash
    // values.
    EXPECT_GT(homes.size(), names.size() / 2);
    EXPECT_LT(longest_walk, 100u);
}

// ---------------------------------------------------------------------------
// Layouts and sides.

TEST(Layouts, CsvMapFromWantedNames) {
    auto opened = open_input_from_slab(InputSlab::from_buffer("k,a,b,a\n1,2,3,4\n"), "mem", std::nullopt);
    ASSERT_TRUE(opened);
    const auto& text = std::get<TextInput>(*opened);
    std::vector<std::string> wanted = {"b", "a", "zz", "a"};
    // The header is k,a,b,a and the wanted names are b, a, zz, a. summary has one entry per header
    // field up to the last needed one: -1 for k, -2 for a, and slot 0 for b. a's slots 1 and 3 are
    // listed in slot_lists[1]. A wanted name maps to its first header occurrence, so both a slots
    // read 2, not 4. zz is absent, so slot 2 stays null.
    auto layout = build_text_column_layout(text, wanted, 1);
    ASSERT_TRUE(layout);
    const auto& m = std::get<CsvColumnMap>(*layout);
    EXPECT_EQ(m.last_needed_position, 2u);
    EXPECT_EQ(m.summary, (std::vector<int32_t>{-1, -2, 0}));
    EXPECT_EQ(m.slot_lists[1], (std::vector<uint16_t>{1, 3}));
    EXPECT_EQ(m.slot_count, 4u);
    ScannedRow r = scan(*layout, std::string(text.slab.bytes()), text.data_offset, EscapeMode::Csv);
    EXPECT_EQ(r.cells, (std::vector<std::string>{"3", "2", "<null>", "2"}));
}

TEST(Layouts, TooManyWantedColumnsAreRefused) {
    Positions positions(kMaxWantedColumns + 1, std::optional<uint64_t>(0));
    auto m = build_csv_column_map(',', positions);
    ASSERT_FALSE(m);
    // The message puts kMaxWantedColumns at 65536. Exactly that many positions are accepted, and
    // the JSON table applies the same cap.
    EXPECT_EQ(m.error().message, "too many columns to read: 65537 wanted, at most 65536 can be read");
    positions.pop_back();
    EXPECT_TRUE(build_csv_column_map(',', positions));
    EXPECT_FALSE(build_json_key_table(Names(kMaxWantedColumns + 1), 0));
}

TEST(LoadSide, TextSideKeepsSlabAndLayouts) {
    auto opened = open_input_from_slab(InputSlab::from_buffer("{\"id\":1,\"v\":\"x\"}\n{\"v\":\"y\",\"id\":2}\n"),
                                       "mem", std::nullopt);
    ASSERT_TRUE(opened);
    std::vector<std::string> wanted = {"id", "v"};
    // key_only reads only the first k wanted names, here id, while full reads both.
    auto side = load_side_columns(std::move(*opened), wanted, 1, 1);
    ASSERT_TRUE(side);
    const auto& t = std::get<TextSide>(*side);
    EXPECT_EQ(t.width, 2u);
    EXPECT_EQ(t.key_width, 1u);
    EXPECT_EQ(side_slab(*side).mode(), EscapeMode::Json);
    EXPECT_EQ(std::get<JsonKeyTable>(t.key_only).names.size(), 1u);
    std::string bytes(t.slab.bytes());
    // The first object with its LF is 17 bytes, so the second row starts at 17. Both layouts must
    // end that row at the same place, although key_only stores only id.
    ScannedRow second = scan(t.full, bytes, 17, EscapeMode::Json);
    EXPECT_EQ(second.cells, (std::vector<std::string>{"2", "y"}));
    ScannedRow key = scan(t.key_only, bytes, 17, EscapeMode::Json);
    EXPECT_EQ(key.cells, std::vector<std::string>{"2"});
    EXPECT_EQ(key.next, second.next);
}
