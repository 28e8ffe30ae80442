/*
 * Exercises how an input path is opened: the kind is chosen from the bytes (Parquet by its magic,
 * NDJSON by a leading brace, CSV otherwise), the CSV delimiter is sniffed or forced, and the
 * header names and the offset where data begins are parsed from the first line or the first JSON
 * object. It also pins the exact error text for empty, truncated, missing and oversized inputs,
 * and the answers of the probes is_parquet_file and probe_parquet_or_ndjson. An in-memory slab is
 * checked to parse like a file.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "input/open_input.h"

#include "temp_dir.h"

using namespace quorvex;
using namespace std::string_literals;

namespace {

// Turns a result into its error text, or "<opened>" on success, so an unexpected success shows up
// as a readable mismatch in EXPECT_EQ.
std::string error_of(const Result<OpenedInput>& r) { return r ? std::string("<opened>") : r.error().message; }

}  // namespace

TEST(InputKind, ByContent) {
    const std::string blanks64(64, ' ');
    struct Case {
        std::string bytes;
        InputKind want;
    };
    // The 12-byte file with the magic at both ends is Parquet; eight bytes with both magics, the
    // bare magic, or a wrong ending is truncated Parquet, and three bytes are CSV. NDJSON needs
    // '{' as the first byte after spaces, tabs, CRs and LFs and within the first 64 bytes, counted
    // after a byte-order mark: 63 blanks then '{' is NDJSON, 64 push it out to CSV. A form feed,
    // an array or a mark after a blank gives CSV.
    const std::vector<Case> cases = {
        {"PAR1\0\0\0\0PAR1"s, InputKind::Parquet},
        {"PAR1PAR1"s, InputKind::TruncatedParquet},
        {"PAR1"s, InputKind::TruncatedParquet},
        {"PAR1 and more than twelve bytes"s, InputKind::TruncatedParquet},
        {"PAR"s, InputKind::Csv},
        {""s, InputKind::Csv},
        {"{\"a\":1}\n"s, InputKind::Ndjson},
        {" \t\r\n{\"a\":1}"s, InputKind::Ndjson},
        {blanks64, InputKind::Csv},
        {std::string(63, ' ') + "{", InputKind::Ndjson},
        {blanks64 + "{\"a\":1}", InputKind::Csv},
        {"\f{\"a\":1}"s, InputKind::Csv},
        {"a,b\n"s, InputKind::Csv},
        {"[1,2]"s, InputKind::Csv},
        {"\xEF\xBB\xBF{\"a\":1}"s, InputKind::Ndjson},
        {"\xEF\xBB\xBF" + std::string(63, ' ') + "{", InputKind::Ndjson},
        {"\xEF\xBB\xBF" + blanks64 + "{", InputKind::Csv},
        {"\xEF\xBB\xBFid,v\n"s, InputKind::Csv},
        {" \xEF\xBB\xBF{\"a\":1}"s, InputKind::Csv},  // a mark after the start is text
    };
    for (const auto& c : cases) EXPECT_EQ(detect_input_kind(c.bytes), c.want) << c.bytes;
}

TEST(Delimiter, Sniffing) {
    struct Case {
        std::string bytes;
        char want;
    };
    // Only the first line is counted and quotes are not honoured: the most frequent of ',', ';',
    // '|' and tab wins, a tie goes to ',' and then ';' ("a|b|c;d;e" gives ';'), and a line with
    // none of them, an empty first line or an empty input falls back to ','.
    const std::vector<Case> cases = {
        {"a;b,c;d\n", ';'},       {"a,b;c\n", ','},         {"a|b\n", '|'},   {"a\tb\tc\n1,2,3,4,5\n", '\t'},
        {"a,b;c;d|e|f|g\n", '|'}, {"a;b\tc\n", ';'},        {"abc\n", ','},   {"\na;b;c\n", ','},
        {"a;b;c", ';'},           {"\"a,b,c\";d;e\n", ','}, {"a;b\r\n", ';'}, {"", ','},
        {"a\tb|c;d,e\n", ','},    {"a|b|c;d;e\n", ';'},
    };
    for (const auto& c : cases) EXPECT_EQ(detect_delimiter(c.bytes), c.want) << c.bytes;
}

TEST(OpenInput, CsvHeaders) {
    TempDir dir;
    struct Case {
        std::string bytes;
        std::vector<std::string> names;
        uint64_t data_offset;
        char delimiter;
    };
    // data_offset is the byte just after the header line, or the file size without a line end: 6
    // for "a,b,c\n", 12 when a quoted name holds a line feed, 8 when a mark precedes "id,v\n".
    // Text after a closing quote is dropped, a stray carriage return is not kept, a quote opened
    // as the last byte gives an empty name, and an unterminated quoted name stops one byte short
    // of the end.
    const std::vector<Case> cases = {
        {"a,b,c\n1,2,3\n", {"a", "b", "c"}, 6, ','},
        {"a,b,c", {"a", "b", "c"}, 5, ','},
        {"a;b\n", {"a", "b"}, 4, ';'},
        {"   \n", {"   "}, 4, ','},
        {"\"a,b\",\"c\nd\"\nx", {"a,b", "c\nd"}, 12, ','},
        {"\"a\"\"b\"\n", {"a\"b"}, 7, ','},
        {"\"a\"x,b\n", {"a", "b"}, 7, ','},
        {"a,b\r\n1,2\r\n", {"a", "b"}, 5, ','},
        {"a\r,b\n", {"a", "b"}, 5, ','},
        // A spreadsheet's byte-order mark is no part of the first name.
        {"\xEF\xBB\xBFid,v\n", {"id", "v"}, 8, ','},
        {"\xEF\xBB\xBF\"id\",v\n", {"id", "v"}, 10, ','},
        {"\xEF\xBB\xBF"
         "a;b\n",
         {"a", "b"},
         7,
         ';'},
        {"\xEF\xBB\xBF\xEF\xBB\xBFid\n", {"\xEF\xBB\xBFid"}, 9, ','},  // only the first mark
        {"id\xEF\xBB\xBF,v\n", {"id\xEF\xBB\xBF", "v"}, 8, ','},       // not at the start: kept
        {"a,", {"a", ""}, 2, ','},
        {"a,\n", {"a", ""}, 3, ','},
        {"a,\"", {"a", ""}, 3, ','},                   // opening quote as the last byte: an empty name
        {"a,\"bc", {"a", "b"}, 5, ','},                // unterminated: stops one byte short of the end
        {"x,27\"y,z\n", {"x", "27\"y", "z"}, 9, ','},  // a quote inside an unquoted name is text
        {"a,b\xFF\n", {"a", "b\xEF\xBF\xBD"}, 5, ','},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        auto r = open_input(dir.write("h" + std::to_string(i) + ".csv", c.bytes), std::nullopt);
        ASSERT_TRUE(r) << c.bytes << ": " << error_of(r);
        const auto& t = std::get<TextInput>(*r);
        EXPECT_EQ(t.header, c.names) << c.bytes;
        EXPECT_EQ(t.data_offset, c.data_offset) << c.bytes;
        EXPECT_EQ(t.delimiter, c.delimiter) << c.bytes;
        // The slab holds the whole file, mark and header included; data_offset points into it.
        EXPECT_EQ(t.slab.mode(), EscapeMode::Csv);
        EXPECT_EQ(t.slab.bytes(), c.bytes);
    }
}

TEST(OpenInput, ForcedDelimiter) {
    TempDir dir;
    std::string csv = dir.write("a.csv", "a;b,c\n");
    auto r = open_input(csv, U',');
    ASSERT_TRUE(r);
    EXPECT_EQ(std::get<TextInput>(*r).header, (std::vector<std::string>{"a;b", "c"}));
    EXPECT_EQ(error_of(open_input(csv, U'\u00e9')), "--delimiter must be an ASCII character, got \xC3\xA9");
    // Consulted only for CSV.
    auto json = open_input(dir.write("a.json", "{\"a\":1}\n"), U'\u00e9');
    ASSERT_TRUE(json) << error_of(json);
    EXPECT_EQ(std::get<TextInput>(*json).delimiter, ',');
    // The ASCII check comes before the empty-file check.
    EXPECT_EQ(error_of(open_input(dir.write("empty.csv", ""), U'\u00e9')),
              "--delimiter must be an ASCII character, got \xC3\xA9");
    // A quote or a line break cannot separate fields; for JSON the option is ignored.
    for (char32_t bad : {U'"', U'\r', U'\n'}) {
        EXPECT_EQ(error_of(open_input(csv, bad)),
                  "--delimiter cannot be a double quote, a carriage return or a line feed");
        EXPECT_TRUE(open_input(dir.write("b.json", "{\"a\":1}\n"), bad));
    }
    // A tab is accepted even though this file contains none.
    EXPECT_TRUE(open_input(csv, U'\t'));
}

TEST(OpenInput, JsonHeaders) {
    TempDir dir;
    struct Case {
        std::string bytes;
        std::vector<std::string> names;
    };
    // Only the first object's top-level keys name columns: brackets, braces and quotes inside
    // values are skipped, escapes in keys are decoded, repeated keys stay, a key cut off by the
    // end stops one byte short, and a missing colon ends the header.
    const std::vector<Case> cases = {
        {"{\"a\":{\"b\":1},\"c\":[1,2]}\n", {"a", "c"}},
        {"{\"id\":1,\"v\":\"x\"}\n{\"id\":2}\n", {"id", "v"}},
        {"  \n{ \"a\" : \"}\" , \"b\" : null }", {"a", "b"}},
        {"{\"caf\\u00e9\":1}", {"caf\xC3\xA9"}},
        {"{\"a\\\"b\":1}", {"a\"b"}},
        {"{\"k\":1,\"k\":2}", {"k", "k"}},
        {"{\"a\":1,\"b", {"a", ""}},  // a key cut off by the end stops one byte short
        {"{\"a\":1,\"bc", {"a", "b"}},
        {"{\"a\" 1,\"b\":2}", {"a"}},  // no colon: the header stops
        {"{\"a\":\"x\\\"y\",\"b\":true}", {"a", "b"}},
        {"{\"a\":[\"]\",{\"z\":1}],\"b\":0}", {"a", "b"}},
        {"\xEF\xBB\xBF{\"id\":1}\n", {"id"}},
        {"\xEF\xBB\xBF  \n{\"id\":1}\n", {"id"}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        auto r = open_input(dir.write("j" + std::to_string(i) + ".json", c.bytes), std::nullopt);
        ASSERT_TRUE(r) << c.bytes << ": " << error_of(r);
        const auto& t = std::get<TextInput>(*r);
        // Blank lines before the first object do not move data_offset: "  \n{...}" still starts at
        // 0.
        EXPECT_EQ(t.header, c.names) << c.bytes;
        // The first object is the first row; a byte-order mark comes before it.
        EXPECT_EQ(t.data_offset, c.bytes.starts_with("\xEF\xBB\xBF") ? 3u : 0u);
        EXPECT_EQ(t.delimiter, ',');
        EXPECT_EQ(t.slab.mode(), EscapeMode::Json);
    }
}

TEST(OpenInput, Messages) {
    TempDir dir;
    const std::string d = dir.path().string() + "/";
    struct Case {
        std::string name, bytes, message;
    };
    // A first line that is empty, even after a mark or as a bare CRLF, means no header row rather
    // than one empty name; a brace with no readable key, as in "{ 1 }" or "  {", means no keys.
    const std::vector<Case> cases = {
        {"empty.csv", "", "file has no header row: " + d + "empty.csv"},
        {"bom.csv", "\xEF\xBB\xBF", "file has no header row: " + d + "bom.csv"},
        {"blank.csv", "\nid\n1\n", "file has no header row: " + d + "blank.csv"},
        {"blankcrlf.csv", "\xEF\xBB\xBF\r\nid\n", "file has no header row: " + d + "blankcrlf.csv"},
        {"bomkeys.json", "\xEF\xBB\xBF{}", "the first JSON object has no keys: " + d + "bomkeys.json"},
        {"trunc8", "PAR1PAR1",
         d + "trunc8 begins with a Parquet magic number but does not end with one: the file is truncated"},
        {"trunc4", "PAR1",
         d + "trunc4 begins with a Parquet magic number but does not end with one: the file is truncated"},
        {"trunc20", "PAR1xxxxxxxxxxxxxxxx",
         d + "trunc20 begins with a Parquet magic number but does not end with one: the file is truncated"},
        {"nokeys.json", "{}", "the first JSON object has no keys: " + d + "nokeys.json"},
        {"brace.json", "  {", "the first JSON object has no keys: " + d + "brace.json"},
        {"nokeys2.json", "{ 1 }\n", "the first JSON object has no keys: " + d + "nokeys2.json"},
        {"footer.parquet", "PAR1\xff\xff\x00\x00PAR1"s, d + "footer.parquet's footer is longer than the file"},
        {"real.parquet", "PAR1\x15\x00\x15\x00\x04\x00\x00\x00PAR1"s,
         "the Parquet metadata ends in the middle of a value"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(open_input(dir.write(c.name, c.bytes), std::nullopt)), c.message);
    EXPECT_EQ(error_of(open_input(d + "missing.csv", std::nullopt)),
              "cannot read " + d + "missing.csv: No such file or directory");
    // A directory gets its own message rather than a read error.
    EXPECT_EQ(error_of(open_input(dir.path().string(), std::nullopt)), dir.path().string() + " is a directory");
    // A three-byte start of the magic is CSV.
    auto par = open_input(dir.write("par", "PAR"), std::nullopt);
    ASSERT_TRUE(par);
    EXPECT_EQ(std::get<TextInput>(*par).header, std::vector<std::string>{"PAR"});
}

TEST(OpenInput, FifoDoesNotHang) {
    TempDir dir;
    std::string fifo = dir.path().string() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A FIFO is read as a stream; one without a writer reads as empty.
    EXPECT_EQ(error_of(open_input(fifo, std::nullopt)), "file has no header row: " + fifo);
    // Both probes answer false for a FIFO instead of waiting for a writer.
    EXPECT_FALSE(is_parquet_file(fifo));
    EXPECT_FALSE(probe_parquet_or_ndjson(fifo));
}

TEST(OpenInput, RefusesTextBeyondHandleOffsets) {
    TempDir dir;
    std::string path = dir.path().string() + "/huge.csv";
    int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // ftruncate makes a sparse file one byte over kMaxTextInputBytes, 2^40 bytes, without writing
    // them; a file system that refuses skips the test.
    bool sized = ::ftruncate(fd, static_cast<off_t>(kMaxTextInputBytes + 1)) == 0;
    ::close(fd);
    if (!sized) GTEST_SKIP() << "no sparse file of 2^40 bytes here";
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer keeps the program's mappings to ranges that a 1 TiB mapping
    // does not always fit beside the shadow of other tests running at once.
    GTEST_SKIP() << "no room for a 1 TiB mapping under ThreadSanitizer";
#endif
    auto r = open_input(path, std::nullopt);
    // The message gives the actual size and the limit, 1099511627776 against 1099511627775 bytes.
    EXPECT_EQ(error_of(r), path +
                               " is too large to read: 1099511627776 bytes (a CSV or JSON input can hold at most "
                               "1099511627775 bytes)");
}

TEST(MapInputFile, RecordsRealLength) {
    TempDir dir;
    // An empty file still counts as mapped, with size 0, and a mapped file starts in CSV escape
    // mode.
    auto empty = map_input_file(dir.write("e", ""));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->size(), 0u);
    EXPECT_TRUE(empty->is_mapped());
    auto some = map_input_file(dir.write("s", "abc"));
    ASSERT_TRUE(some);
    EXPECT_EQ(some->bytes(), "abc");
    EXPECT_EQ(some->mode(), EscapeMode::Csv);
}

TEST(Probes, ParquetAndJson) {
    TempDir dir;
    struct Case {
        std::string bytes;
        bool parquet, probe;
    };
    // is_parquet_file looks only at the leading magic, so "PAR1 not really" passes it; the probe
    // also wants the magic at the end, which the four-byte "PAR1" has, or a '{' within 64 bytes
    // after blanks and an optional mark.
    const std::vector<Case> cases = {
        {"PAR1", true, true},
        {"PAR1\0\0\0\0PAR1"s, true, true},
        {"PAR1 not really", true, false},
        {"PAR", false, false},
        {"", false, false},
        {"  \n{\"a\":1}", false, true},
        {std::string(64, ' ') + "{", false, false},
        {"a,b\n", false, false},
        {"PAR1 {", true, false},
        {"\xEF\xBB\xBF{\"a\":1}", false, true},
        {"\xEF\xBB\xBF" + std::string(63, ' ') + "{", false, true},
        {"\xEF\xBB\xBF" + std::string(64, ' ') + "{", false, false},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        std::string p = dir.write("p" + std::to_string(i), cases[i].bytes);
        EXPECT_EQ(is_parquet_file(p), cases[i].parquet) << cases[i].bytes;
        EXPECT_EQ(probe_parquet_or_ndjson(p), cases[i].probe) << cases[i].bytes;
    }
    // A missing path fails both checks, and a directory fails the probe.
    EXPECT_FALSE(is_parquet_file(dir.path().string() + "/none"));
    EXPECT_FALSE(probe_parquet_or_ndjson(dir.path().string() + "/none"));
    EXPECT_FALSE(probe_parquet_or_ndjson(dir.path()));
}

TEST(OpenInput, InMemorySlabMatchesFile) {
    std::string bytes = "id;name\n1;x\n";
    // open_input_from_slab parses a buffer under the name "mem" as a file would be parsed: ';' is
    // sniffed and data starts at byte 8.
    auto r = open_input_from_slab(InputSlab::from_buffer(bytes), "mem", std::nullopt);
    ASSERT_TRUE(r);
    const auto& t = std::get<TextInput>(*r);
    EXPECT_EQ(t.header, (std::vector<std::string>{"id", "name"}));
    EXPECT_EQ(t.delimiter, ';');
    EXPECT_EQ(t.data_offset, 8u);
    EXPECT_EQ(input_column_names(*r), t.header);
}
