// The CSV record reader: its settings, header and errors, and above all that it
// reads every text, irregular ones included, exactly as the mapped CSV readers
// of the turbo engine do (checked against them on random texts and on texts cut
// at the reader's buffer boundary).
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/unicode.h"
#include "input/csv_record.h"
#include "input/open_input.h"
#include "input/row_scan.h"
#include "temp_dir.h"

using namespace quorvex;
using namespace std::string_literals;

namespace {

using Records = std::vector<std::vector<std::string>>;

// Holds what the record reader yields for one file. The header is empty when the reader found no
// header row.
struct ReadBack {
    std::optional<std::vector<std::string>> header;
    Records records;
    char delimiter = 0;
};

// On an open failure this records a test failure and returns an empty ReadBack, so callers go on
// comparing against nothing.
ReadBack read_all(const std::string& path, std::optional<char32_t> delimiter = std::nullopt) {
    ReadBack out;
    auto reader = open_csv_reader(path, delimiter);
    EXPECT_TRUE(reader) << reader.error().message;
    if (!reader) return out;
    out.header = reader->header_fields();
    out.delimiter = reader->delimiter();
    CsvRecord record;
    for (;;) {
        auto more = reader->next_record(record);
        EXPECT_TRUE(more) << more.error().message;
        // Stops on a read error as well as at the end; the error has already been reported by the
        // EXPECT above.
        if (!more || !*more) break;
        std::vector<std::string> fields;
        // Copies each field out of the record, which is refilled by the next call.
        for (uint64_t i = 0; i < record.size(); ++i) fields.emplace_back(record.field(i));
        out.records.push_back(std::move(fields));
    }
    return out;
}

// Renders CR, LF and tab as escapes and any other control or non-ASCII byte as \xNN, so mismatched
// fields print visibly. For example, the byte 0xff becomes the four characters \xff.
std::string shown(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (c < 0x20 || c >= 0x80) {
            // "\x" plus two hex digits plus the terminator takes five bytes, within the eight.
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else
            out += static_cast<char>(c);
    }
    return out;
}

// Each case gives a file text, an optional forced delimiter, and the expected header and records
// as raw bytes. The rows cover CR handling, quoting oddities, a byte-order mark, blank lines and
// delimiter detection.
TEST(CsvRecordReader, ReadsRecordsAsRawBytes) {
    struct Case {
        std::string name;
        std::string text;
        std::optional<char32_t> delimiter;
        std::optional<std::vector<std::string>> header;
        Records records;
    };
    const std::vector<Case> cases = {
        {"plain", "id,v\n1,a\n2,b\n", {}, {{"id", "v"}}, {{"1", "a"}, {"2", "b"}}},
        {"no final line feed", "id,v\n1,a", {}, {{"id", "v"}}, {{"1", "a"}}},
        {"flexible records", "a,b\n1\n1,2,3\n,\n", {}, {{"a", "b"}}, {{"1"}, {"1", "2", "3"}, {"", ""}}},
        {"quoted fields", "h\n\"a,b\",\"q\"\"r\",\"l\nf\",\"\"\n", {}, {{"h"}}, {{"a,b", "q\"r", "l\nf", ""}}},
        {"spaces are kept", "h\n a , \"b\" ,\t\n", {}, {{"h"}}, {{" a ", " \"b\" ", "\t"}}},
        {"raw bytes in data", "h\n\xff\xfe,\xc3\xa9\n", {}, {{"h"}}, {{"\xff\xfe", "\xc3\xa9"}}},
        {"CR LF", "h,g\r\n1,2\r\n\"x\",\"y\"\r\n", {}, {{"h", "g"}}, {{"1", "2"}, {"x", "y"}}},
        {"one CR dropped before a delimiter", "h\na\r,b\r\r\n", {}, {{"h"}}, {{"a", "b\r"}}},
        {"a lone CR is a byte", "h\na\rb,\rc\n\r", {}, {{"h"}}, {{"a\rb", "\rc"}, {""}}},
        {"a CR inside quotes stays", "h\n\"a\r\",\"b\r\"\r\n", {}, {{"h"}}, {{"a\r", "b\r"}}},
        {"blank lines are no records", "h\n\n1\n\r\n\n2\n\n", {}, {{"h"}}, {{"1"}, {"2"}}},
        {"a field of one CR is not a blank line", "h\n\r,\n\r", {}, {{"h"}}, {{"", ""}, {""}}},
        {"quote inside an unquoted field", "h\na\"b,c\"\"d\"\n", {}, {{"h"}}, {{"a\"b", "c\"\"d\""}}},
        {"bytes after a closing quote are dropped",
         "h\n\"a\"b,\"c\" \"d\"\n\"e\"\r\n",
         {},
         {{"h"}},
         {{"a", "c"}, {"e"}}},
        {"dropped bytes may hold quotes and CRs", "h\n\"a\"\"\"x\"y\r,z\n", {}, {{"h"}}, {{"a\"", "z"}}},
        {"unterminated quote loses the last byte", "h\n1,\"ab\ncd\n", {}, {{"h"}}, {{"1", "ab\ncd"}}},
        {"unterminated quote without line feed", "h\n\"abc", {}, {{"h"}}, {{"ab"}}},
        {"unterminated quote ending in a pair", "h\n\"a\"\"", {}, {{"h"}}, {{"a\""}}},
        {"an opening quote at the end", "h\nx,\"", {}, {{"h"}}, {{"x", ""}}},
        {"a closing quote at the end", "h\n\"ab\"", {}, {{"h"}}, {{"ab"}}},
        {"a delimiter at the end", "h\nx,", {}, {{"h"}}, {{"x", ""}}},
        {"byte-order mark", "\xEF\xBB\xBFid,v\n1,2\n", {}, {{"id", "v"}}, {{"1", "2"}}},
        {"a mark later is data", "h\n\xEF\xBB\xBFx\n", {}, {{"h"}}, {{"\xEF\xBB\xBFx"}}},
        {"empty file", "", {}, std::nullopt, {}},
        {"only a mark", "\xEF\xBB\xBF", {}, std::nullopt, {}},
        {"blank first line", "\nid\n1\n", {}, std::nullopt, {{"id"}, {"1"}}},
        {"blank first line with CR LF", "\xEF\xBB\xBF\r\nid\n1\n", {}, std::nullopt, {{"id"}, {"1"}}},
        {"detected semicolon", "a;b,c;d\n1;2\n", {}, {{"a", "b,c", "d"}}, {{"1", "2"}}},
        {"detected tab, spaces kept", "a\tb\n 1 \t 2 \n", {}, {{"a", "b"}}, {{" 1 ", " 2 "}}},
        {"detected pipe", "a|b\n1|2\n", {}, {{"a", "b"}}, {{"1", "2"}}},
        {"forced delimiter", "a;b,c\n1;2,3\n", U',', {{"a;b", "c"}}, {{"1;2", "3"}}},
        {"forced space", "a b\n\"x y\" z\n", U' ', {{"a", "b"}}, {{"x y", "z"}}},
        {"forced tab keeps spaces", "a\tb\n 1\t2 \n", U'\t', {{"a", "b"}}, {{" 1", "2 "}}},
    };
    // Each case gets its own directory, so no file carries over between cases.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto got = read_all(dir.write("t.csv", c.text), c.delimiter);
        EXPECT_EQ(got.header, c.header);
        EXPECT_EQ(got.records, c.records);
    }
}

// First checks a detected semicolon header, then the error messages for files without a header and
// for delimiters the reader refuses.
TEST(CsvRecordReader, HeaderAndErrors) {
    TempDir dir;
    auto header = read_csv_header(dir.write("ok.csv", "id;name;city\n1;a;b\n"), std::nullopt);
    ASSERT_TRUE(header);
    EXPECT_EQ(*header, (std::vector<std::string>{"id", "name", "city"}));

    struct Case {
        std::string name;
        std::string text;
        std::optional<char32_t> delimiter;
        std::string message;  // {} is the path
    };
    // A blank first line and a header that is not UTF-8 both count as having no header row.
    const std::vector<Case> cases = {
        {"empty file", "", {}, "file has no header row: {}"},
        {"blank first line", "\nid\n1\n", {}, "file has no header row: {}"},
        {"header not UTF-8", "id,\xff\n1,2\n", {}, "file has no header row: {}"},
        {"delimiter not ASCII", "a\n", U'\u00e9', "--delimiter must be an ASCII character, got \xc3\xa9"},
        {"delimiter a quote", "a\n", U'"', "--delimiter cannot be a double quote, a carriage return or a line feed"},
        {"delimiter a line feed", "a\n", U'\n',
         "--delimiter cannot be a double quote, a carriage return or a line feed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.write("e.csv", c.text);
        auto r = read_csv_header(path, c.delimiter);
        ASSERT_FALSE(r);
        std::string expected = c.message;
        // Puts the file's path where the message holds {}, since the path is known only once the
        // file is written.
        if (auto at = expected.find("{}"); at != std::string::npos) expected.replace(at, 2, path);
        EXPECT_EQ(r.error().message, expected);
    }
    // Data records with bytes that are not UTF-8 are read.
    auto got = read_all(dir.write("d.csv", "id\n\xff\n"));
    // Only the header must be UTF-8; the record keeps the byte 0xff as it is.
    EXPECT_EQ(got.records, (Records{{"\xff"}}));

    // A missing path reports the system's error text after the path.
    std::string missing = (dir.path() / "none.csv").string();
    auto r = open_csv_reader(missing, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "cannot read " + missing + ": No such file or directory");
    // Even with a forced delimiter, a directory is refused by name.
    auto folder = open_csv_reader(dir.path().string(), U',');
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().message, dir.path().string() + " is a directory");
}

// Detection looks at the whole first line, even past the reader's buffer and when there is no line
// feed. The sniff picks the most frequent candidate.
TEST(CsvRecordReader, DetectsTheDelimiterOverTheWholeFirstLine) {
    // A first line longer than the read buffer, and a file without any line feed.
    std::string wide = std::string(20000, 'x') + ";" + std::string(9000, 'y') + ";z,w\n1;2\n";
    TempDir dir;
    EXPECT_EQ(read_all(dir.write("w.csv", wide)).delimiter, ';');
    EXPECT_EQ(read_all(dir.write("n.csv", std::string(10000, 'x') + "|a|b,c")).delimiter, '|');
    // With each of comma, semicolon, tab and pipe seen once, the tie goes to comma.
    EXPECT_EQ(read_all(dir.write("e.csv", "a,b;c\tc|d")).delimiter, ',');
    EXPECT_EQ(sniff_delimiter_in_line("id;name;city"), ';');
    EXPECT_EQ(sniff_delimiter_in_line("id,name"), ',');
    // Three tabs beat two semicolons; the five pipes after the line feed are not counted, so only
    // the first line is looked at.
    EXPECT_EQ(sniff_delimiter_in_line("a\tb;c;d\te\tf\n|||||"), '\t');
    // An empty line falls back to comma.
    EXPECT_EQ(sniff_delimiter_in_line(""), ',');
}

// ---------------------------------------------------------------------------
// Agreement with the mapped readers.

// The header and the data records as the turbo engine's readers see them:
// field bytes as decoded, before any UTF-8 repair.
struct MappedRead {
    std::vector<std::string> header;  // repaired, as open_input gives it
    Records records;
    char delimiter = 0;
};

// Reads a file through open_input and the row scanner with a column map for positions 0 to
// width-1. Every field of a row up to width is then captured in order.
MappedRead read_mapped(const std::string& path, std::optional<char32_t> delimiter, uint64_t width) {
    MappedRead out;
    auto opened = open_input(path, delimiter);
    EXPECT_TRUE(opened) << opened.error().message;
    if (!opened) return out;
    auto& text = std::get<TextInput>(*opened);
    out.header = text.header;
    out.delimiter = text.delimiter;
    std::vector<std::optional<uint64_t>> positions;
    for (uint64_t i = 0; i < width; ++i) positions.push_back(i);
    auto map = build_csv_column_map(text.delimiter, positions);
    EXPECT_TRUE(map);
    ColumnLayout layout(std::move(*map));
    const char* bytes = text.slab.data();
    const uint64_t length = text.slab.size();
    std::vector<FieldHandle> row(width);
    uint64_t p = text.data_offset;
    for (;;) {
        // Skips blank lines the way the engine does, so the record count matches the record
        // reader, which yields no records for them.
        p = skip_blank_lines(EscapeMode::Csv, bytes, length, p, length);
        if (p >= length) break;
        // Resetting to null handles lets the first null below mark where this row's fields stop.
        std::fill(row.begin(), row.end(), kNullHandle);
        // Returns the offset where the next row begins, which the loop resumes from.
        uint64_t next = parse_row_fields(layout, bytes, length, p, length, row.data(), width);
        std::vector<std::string> fields;
        for (FieldHandle h : row) {
            if (h == kNullHandle) break;
            fields.push_back(decode_field_bytes(text.slab, h));
        }
        out.records.push_back(std::move(fields));
        p = next;
    }
    return out;
}

// Checks the record reader against the mapped readers on one file.
void expect_same_reading(const std::string& path, const std::string& text, std::optional<char32_t> delimiter) {
    // The mapped read captures at most this many columns per row.
    constexpr uint64_t kWidth = 64;
    SCOPED_TRACE("text: " + shown(text));
    ReadBack got = read_all(path, delimiter);
    // Both readers take a blank first line for a file without a header row.
    if (text.starts_with("\n") || text.starts_with("\r\n")) {
        // The record reader must report no header, and the mapped reader must refuse the file with
        // this exact message.
        EXPECT_FALSE(got.header);
        const auto opened = open_input(path, delimiter);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().message, "file has no header row: " + path);
        return;
    }
    MappedRead want = read_mapped(path, delimiter, kWidth);
    EXPECT_EQ(got.delimiter, want.delimiter);
    ASSERT_TRUE(got.header);
    std::vector<std::string> repaired;
    // The mapped header comes already repaired, so the raw header is repaired the same way before
    // comparing.
    for (const auto& name : *got.header) repaired.push_back(repair_utf8(name));
    EXPECT_EQ(repaired, want.header);
    ASSERT_EQ(got.records.size(), want.records.size());
    for (size_t r = 0; r < got.records.size(); ++r) {
        SCOPED_TRACE("record " + std::to_string(r));
        std::vector<std::string> fields = got.records[r];
        // Extra fields past kWidth are invisible to the mapped read, so they are cut before
        // comparing.
        if (fields.size() > kWidth) fields.resize(kWidth);
        std::vector<std::string> a, b;
        // Comparing the escaped forms makes a failure print CRs and raw bytes legibly.
        for (const auto& f : fields) a.push_back(shown(f));
        for (const auto& f : want.records[r]) b.push_back(shown(f));
        EXPECT_EQ(a, b);
    }
}

// Builds a text from pieces picked uniformly from the list. Repeated entries such as the comma,
// the quote and the line feed come up twice as often as the rest.
std::string random_text(std::mt19937_64& rng, size_t pieces) {
    static const std::vector<std::string> alphabet = {"a",  "b",  "ab", ",", ",",  ";", "\"",       "\"",  "\"\"",
                                                      "\r", "\n", "\n", " ", "\t", "|", "\xc3\xa9", "\xff"};
    std::string out;
    for (size_t i = 0; i < pieces; ++i) out += alphabet[rng() % alphabet.size()];
    return out;
}

TEST(CsvRecordReader, ReadsRandomTextsAsTheMappedReaders) {
    // A fixed seed makes every round's text the same on each run.
    std::mt19937_64 rng(8675309);
    TempDir dir;
    for (int round = 0; round < 3000; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Between 0 and 39 pieces, so some texts are empty.
        std::string text = random_text(rng, rng() % 40);
        if (text.empty()) continue;  // the mapped reader refuses an empty file
        std::optional<char32_t> delimiter;
        // Values 0 to 2 force a semicolon, a space or a tab; the other three leave the delimiter
        // to detection.
        switch (rng() % 6) {
            case 0:
                delimiter = U';';
                break;
            case 1:
                delimiter = U' ';
                break;
            case 2:
                delimiter = U'\t';
                break;
            default:
                break;
        }
        // A new file each round: rewriting one file makes the file system flush it.
        std::string path = dir.write("r" + std::to_string(round) + ".csv", text);
        expect_same_reading(path, text, delimiter);
        // Stops at the first failing round, so its trace is not buried under later ones.
        if (::testing::Test::HasFailure()) return;
    }
}

// Irregular pieces placed across the 8 KiB boundary of the reader's buffer.
TEST(CsvRecordReader, ReadsAcrossItsBufferBoundary) {
    // Each piece mixes quotes, CRs and line feeds in ways that would change meaning if a read
    // split them.
    const std::vector<std::string> pieces = {
        "a\r\nb",     "\"x\"y,z",  "\"x\"\r\n",  "a\"b,c",   "\"q\"\"r\"", "\"l\nf\"", "\r\n\r\n1",
        "a\r\r\n",    "\"a\"\"\"", "x,\"\"\"\"", "\r\rq",    "\r\n\"",     " \"s\" ",  "\"abc",
        "\"ab\"cd\r", "a\r,b",     "\"a\r\"\r,", "\n\n\r\n", "\"\"\r\n",   "\t\"\"\t",
    };
    TempDir dir;
    int files = 0;
    for (const auto& piece : pieces) {
        // Shifts from 0 to piece.size()+1 place the piece's start on byte 8192 and then up to
        // piece.size()+1 bytes before it. The boundary therefore falls at every position inside
        // the piece and just past it.
        for (size_t shift = 0; shift < piece.size() + 2; ++shift) {
            // The header, then filler records up to where the piece straddles byte 8192.
            std::string text = "h,g\n";
            while (text.size() + 40 < 8192 - shift) text += "filler,\"quoted, with comma\"\n";
            // Pads with 'f' so the piece starts at byte 8192-shift. For a shift of 3, bytes 8189
            // to 8191 are the piece's first three bytes, and the rest of it lies past 8192.
            text += std::string(8192 - shift - text.size(), 'f');
            text += piece;
            text += ",tail\nlast,row\n";
            for (bool at_end : {false, true}) {
                // The second variant ends the file right after the piece, so the boundary case
                // also meets the end of the file, with no tail record.
                std::string t = at_end ? text.substr(0, 8192 - shift + piece.size()) : text;
                expect_same_reading(dir.write("b" + std::to_string(files++) + ".csv", t), t, std::nullopt);
                if (::testing::Test::HasFailure()) return;
            }
        }
    }
}

// About 30000 bytes per text: several buffer refills. Irregular stretches land at arbitrary
// offsets among well-formed three-column records.
TEST(CsvRecordReader, ReadsLargeRandomTextsAsTheMappedReaders) {
    std::mt19937_64 rng(424242);
    TempDir dir;
    // Fewer rounds than the short-text test, since each text is far longer.
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::string text = "id,v,w\n";
        while (text.size() < 30000) {
            // Mostly ordinary records, with irregular stretches among them.
            if (rng() % 4 == 0)
                text += random_text(rng, rng() % 30);
            else
                text += "k" + std::to_string(rng() % 1000) + ",\"x, " + std::to_string(rng() % 7) + "\",plain\n";
        }
        expect_same_reading(dir.write("l" + std::to_string(round) + ".csv", text), text, std::nullopt);
        if (::testing::Test::HasFailure()) return;
    }
}

}  // namespace
