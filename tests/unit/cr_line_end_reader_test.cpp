// Texts whose lines end with bare CRs: how their start is judged, how the reader
// turns their line-ending CRs into LFs across any cut of the text, and which
// inputs the input layer reads through it.
#include "input/cr_line_ends.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "compressed_text.h"
#include "input/byte_reader.h"
#include "input/input_text.h"
#include "input/open_input.h"
#include "temp_dir.h"

using namespace quorvex;

namespace {

// Hands over its bytes in pieces: up to `cut` bytes first, then the rest, each
// read no longer than asked.
class CutReader final : public ByteReader {
public:
    CutReader(std::string bytes, uint64_t cut) : bytes_(std::move(bytes)), cut_(cut) {}
    Result<uint64_t> read(char* out, uint64_t n) override {
        const uint64_t end = at_ < cut_ ? cut_ : bytes_.size();
        const uint64_t count = std::min<uint64_t>(n, end - at_);
        bytes_.copy(out, count, at_);
        at_ += count;
        return count;
    }

private:
    std::string bytes_;
    uint64_t cut_;
    uint64_t at_ = 0;
};

std::string read_all(ByteReader& reader) {
    std::string out, buffer(7, '\0');
    for (;;) {
        auto got = reader.read(buffer.data(), buffer.size());
        EXPECT_TRUE(got.has_value());
        if (!got || *got == 0) return out;
        out.append(buffer.data(), *got);
    }
}

struct SniffCase {
    std::string start;
    bool whole;
    LineEndSniff expected;
};

TEST(CrLineEnds, StartOfATextSaysWhetherItsLinesEndWithBareCrs) {
    const std::vector<SniffCase> cases = {
        {"a,b\r1,2\r", true, LineEndSniff::BareCr},
        {"a,b\r", true, LineEndSniff::BareCr},
        {"a,b\n1,2\r3,4\r", true, LineEndSniff::AsItIs},
        {"a,b\r\n1,2\r3,4\r", true, LineEndSniff::AsItIs},
        {"a,b", true, LineEndSniff::AsItIs},
        {"", true, LineEndSniff::AsItIs},
        {"a,b", false, LineEndSniff::NeedsMore},
        {"a,b\r", false, LineEndSniff::NeedsMore},  // the next byte may be an LF
        {"\"a\rb\",c\rd", true, LineEndSniff::BareCr},
        {"\"a\r\nb\",c\rd", true, LineEndSniff::AsItIs},  // an LF before the line-ending CR
        {"\"a\"\"\r\",c\rd", true, LineEndSniff::BareCr},
        {"\"a\rb", false, LineEndSniff::NeedsMore},
        {"\"a\rb", true, LineEndSniff::AsItIs},
        {"{\"a\":\"x\\\"\"}\r{\"a\":1}\r", true, LineEndSniff::BareCr},  // JSON: every CR ends a line
        {"\xEF\xBB\xBF{\"a\":\"\\\"\"}\r", true, LineEndSniff::BareCr},
        {"{\"a\":1}\n{\"a\":2}\r", true, LineEndSniff::AsItIs},
        {"a,b\r1,2\r3", false, LineEndSniff::BareCr},
        {"a,b\r1,2\r", false, LineEndSniff::NeedsMore},  // the second line may end with a CR LF
        {"a,b\r1,2", false, LineEndSniff::NeedsMore},
        // A lone CR before the first LF is an ordinary byte.
        {"a\r,b\n", true, LineEndSniff::AsItIs},
        {"a,b\r1,2\n", true, LineEndSniff::AsItIs},
        // A text that begins with a CR: an empty first line.
        {"\ra,b\r1\r", true, LineEndSniff::AsItIs},
        {"\xEF\xBB\xBF\ra\r", true, LineEndSniff::AsItIs},
        {"\xEF\xBB\xBFa\rb\r", true, LineEndSniff::BareCr},
    };
    for (const SniffCase& c : cases)
        EXPECT_EQ(sniff_line_ends(c.start, c.whole), c.expected) << testing::PrintToString(c.start) << c.whole;
}

TEST(CrLineEnds, LongFirstLineIsLookedAtInGrowingPieces) {
    const std::string text = std::string(100000, 'x') + "\ry\r";
    std::vector<uint64_t> asked;
    auto start_of = [&](uint64_t n) -> Result<std::string_view> {
        asked.push_back(n);
        return std::string_view(text).substr(0, n);
    };
    EXPECT_EQ(has_bare_cr_line_ends(start_of), true);
    EXPECT_GT(asked.size(), 1u);
    EXPECT_LT(asked.front(), text.size());

    // A first line longer than the limit is read as it is.
    const std::string endless(kLineEndSniffLimit + 10, 'x');
    auto endless_start = [&](uint64_t n) -> Result<std::string_view> { return std::string_view(endless).substr(0, n); };
    EXPECT_EQ(has_bare_cr_line_ends(endless_start), false);
}

struct ReadCase {
    std::string text;
    bool csv_quotes;
    std::string expected;
};

TEST(CrLineEnds, ReaderTurnsLineEndingCrsIntoLineFeedsAtEveryCut) {
    const std::vector<ReadCase> cases = {
        {"id,v\r1,a\r2,b\r", true, "id,v\n1,a\n2,b\n"},
        // A CR or CR LF inside a quoted field stays; a doubled quote keeps the field open.
        {"id,v\r1,\"x\ry\"\r2,\"p\r\nq\"\r3,\"a\"\"\rb\"\r", true, "id,v\n1,\"x\ry\"\n2,\"p\r\nq\"\n3,\"a\"\"\rb\"\n"},
        // A later LF stays a line end; a later CR LF reads as a line end and a blank line.
        {"id,v\r1,a\n2,b\r\n3,c", true, "id,v\n1,a\n2,b\n\n3,c"},
        {"{\"id\":1,\"v\":\"\\\"\"}\r{\"id\":2}\r", false, "{\"id\":1,\"v\":\"\\\"\"}\n{\"id\":2}\n"},
    };
    for (const ReadCase& c : cases) {
        for (uint64_t cut = 0; cut <= c.text.size(); ++cut) {
            BareCrLineEndReader reader(std::make_unique<CutReader>(c.text, cut), c.csv_quotes);
            EXPECT_EQ(read_all(reader), c.expected) << testing::PrintToString(c.text) << " cut at " << cut;
        }
    }
}

TEST(CrLineEnds, PeekedTextIsReadThroughTheReaderOnlyWhenItsLinesEndWithBareCrs) {
    auto read_through = [](const std::string& text) {
        auto peeking = std::make_unique<PeekingByteReader>(std::make_unique<CutReader>(text, 3));
        auto reader = read_line_ends_as_line_feeds(std::move(peeking));
        EXPECT_TRUE(reader.has_value());
        return read_all(**reader);
    };
    EXPECT_EQ(read_through("a,\"b\rc\"\r1,2\r"), "a,\"b\rc\"\n1,2\n");
    EXPECT_EQ(read_through("{\"a\":\"\\\"\"}\r{\"a\":2}\r"), "{\"a\":\"\\\"\"}\n{\"a\":2}\n");
    EXPECT_EQ(read_through("a,b\n1,\"2\r3\"\r4,5\r"), "a,b\n1,\"2\r3\"\r4,5\r");
    EXPECT_EQ(read_through("a,b\r\n1,2\r3,4\r"), "a,b\r\n1,2\r3,4\r");
}

TEST(CrLineEnds, OnlyAFileWithBareCrLineEndsGetsADecodedText) {
    TempDir dir;
    const std::string lf = dir.write("lf.csv", "id,v\n1,a\r2\n");
    const std::string crlf = dir.write("crlf.csv", "id,v\r\n1,a\r2\r\n");
    const std::string none = dir.write("none.csv", "id,v");
    const std::string lone = dir.write("lone.csv", "a\r,b\n1,2\n");
    const std::string json = dir.write("lf.json", "{\"id\":1}\n{\"id\":2}\r");
    const std::string cr = dir.write("cr.csv", "id,v\r1,\"a\rb\"\r2,c\r");
    const std::string cr_json = dir.write("cr.json", "{\"id\":1}\r{\"id\":2}\r");
    const std::string cr_gzip = dir.write("cr.csv.gz", gzip_member("id,v\r1,a\r"));

    for (const std::string& path : {lf, crlf, none, lone, json}) {
        auto source = open_input_source(path);
        ASSERT_TRUE(source.has_value()) << path;
        EXPECT_EQ(source->decoded, nullptr) << path;
        EXPECT_TRUE(source->plain_fd.is_open()) << path;
    }

    InputTexts texts(InputReading{});
    ASSERT_TRUE(texts.prepare({lf, crlf, none, lone, json, cr, cr_json, cr_gzip}).has_value());
    for (const std::string& path : {lf, crlf, none, lone, json}) EXPECT_FALSE(holds_decoded_text(path)) << path;
    for (const std::string& path : {cr, cr_json, cr_gzip}) EXPECT_TRUE(holds_decoded_text(path)) << path;

    auto slab = map_input_text(cr);
    ASSERT_TRUE(slab.has_value());
    EXPECT_EQ(slab->bytes(), "id,v\n1,\"a\rb\"\n2,c\n");
    EXPECT_EQ(read_input_text_start(cr_json, 100), "{\"id\":1}\n{\"id\":2}\n");
    EXPECT_EQ(read_input_text_start(cr_gzip, 100), "id,v\n1,a\n");
}

}  // namespace
