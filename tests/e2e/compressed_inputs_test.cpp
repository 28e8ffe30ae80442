// Inputs read as the text they hold: gzip and zstd files, standard input and
// pipes, other text encodings; and the files that are refused by their first bytes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unicode/ucnv.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "compressed_text.h"
#include "counts_line.h"
#include "engine_outputs.h"
#include "harness.h"

using e2e::run_quorvex;
using e2e::RunOptions;
using e2e::TempDir;
using namespace std::string_literals;

namespace {

// Table A's rows cover a quoted field holding a comma, a field with doubled quotes and letters
// outside ASCII, so decompression and decoding are checked on more than plain ASCII.
const std::string kTableA =
    "id,name,city,amount\n"
    "1,Alice,Zürich,10.5\n"
    "2,Bob,\"Paris, FR\",7\n"
    "3,Chloé,Köln,3\n"
    "4,\"Dan \"\"D\"\"\",Oslo,1\n"
    "5,Eve,Lyon,2\n";
// Against table A, id 2's amount goes from 7 to 8, id 3's city changes in one accented letter, id
// 4 is gone and id 6 is new, so a compare of the two finds differences and exits with status 1.
const std::string kTableB =
    "id,name,city,amount\n"
    "1,Alice,Zürich,10.5\n"
    "2,Bob,\"Paris, FR\",8\n"
    "3,Chloé,Kóln,3\n"
    "6,Fay,Rome,9\n"
    "5,Eve,Lyon,2\n";

// The text cut in three, each piece its own member or frame.
std::string gzip_members(std::string_view text) {
    // Example: 100 bytes give third 33, so the pieces are 0..33, 33..66 and 66..100; the last
    // piece takes the remainder, and a text under 3 bytes yields two empty members before the
    // whole.
    const size_t third = text.size() / 3;
    return gzip_member(text.substr(0, third)) + gzip_member(text.substr(third, third)) +
           gzip_member(text.substr(2 * third));
}
// Pieces are [0, cut), [cut, 3*cut) and [3*cut, end), so they cover the text once with no overlap;
// for 100 bytes that is 25, 50 and 25 bytes.
std::string zstd_frames(std::string_view text) {
    const size_t cut = text.size() / 4;
    return zstd_frame(text.substr(0, cut)) + zstd_frame(text.substr(cut, 2 * cut)) + zstd_frame(text.substr(3 * cut));
}

// UTF-8 text converted to `encoding` by ICU.
std::string encode(const std::string& utf8, const char* encoding) {
    // A failed conversion is recorded as a test failure through EXPECT_TRUE, but the function
    // still returns and the case goes on.
    UErrorCode err = U_ZERO_ERROR;
    // Four bytes out per UTF-8 byte in, plus slack, is room enough for the single-byte and UTF-16
    // targets used here, since no UTF-8 byte turns into more than two UTF-16 bytes.
    std::string out(utf8.size() * 4 + 16, '\0');
    int32_t n = ucnv_convert(encoding, "UTF-8", out.data(), static_cast<int32_t>(out.size()), utf8.data(),
                             static_cast<int32_t>(utf8.size()), &err);
    EXPECT_TRUE(U_SUCCESS(err)) << u_errorName(err);
    // ucnv_convert returns the converted length, so the buffer is cut back to exactly the encoded
    // bytes.
    out.resize(static_cast<size_t>(n));
    return out;
}

using Outputs = e2e::RunOutputs;

// A comparison of `a` and `b` on id by `engine`.
Outputs compare(const TempDir& dir, const std::string& a, const std::string& b, const std::string& engine,
                std::vector<std::string> extra = {}) {
    // Extra options go after the key and engine, so callers can add --encoding without repeating
    // the common part.
    std::vector<std::string> options = {"--key", "id", "--engine", engine};
    options.insert(options.end(), extra.begin(), extra.end());
    return e2e::compare_outputs(dir, a, b, options);
}

using e2e::expect_same_outputs;

// Runs a shell command line (bash) in `dir` with the binary as $Q; its output
// goes to out.txt and err.txt there. The exit status.
int run_shell(const TempDir& dir, const std::string& line) {
    // The command line is wrapped in single quotes, so `line` must hold none; callers quote $Q
    // with double quotes instead. bash is needed for the <(...) process substitutions.
    std::string command =
        "cd '" + dir.path().string() + "' && Q='" + QUORVEX_BINARY + "' bash -c '" + line + "' >out.txt 2>err.txt";
    // std::system returns a wait status: a normal exit gives its exit code, while death by a
    // signal gives -1.
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The parameter is the engine name passed to --engine.
class CompressedInputs : public ::testing::TestWithParam<std::string> {};

TEST_P(CompressedInputs, GzipMembersAndZstdFramesCompareAsTheirText) {
    TempDir dir;
    dir.write("a.csv", kTableA);
    dir.write("b.csv", kTableB);
    dir.write("a.data", gzip_members(kTableA));  // recognised by content, not by name
    dir.write("b.csv.zst", zstd_frames(kTableB));
    dir.write("b.csv.gz", gzip_members(kTableB));
    const std::string engine = GetParam();
    const Outputs plain = compare(dir, "a.csv", "b.csv", engine);
    // Status 1 is what the plain tables give, since they differ; each compressed form must match
    // this run.
    ASSERT_EQ(plain.status, 1) << plain.err;
    ASSERT_FALSE(plain.exports.empty());
    // Every form keeps the same texts and changes only how one or both sides are stored: gzip
    // against zstd, gzip against zstd under a .gz name, and plain against zstd.
    expect_same_outputs(compare(dir, "a.data", "b.csv.zst", engine), plain);
    expect_same_outputs(compare(dir, "a.data", "b.csv.gz", engine), plain);
    expect_same_outputs(compare(dir, "a.csv", "b.csv.zst", engine), plain);
    // A tiny memory budget puts the decoded texts in scratch files, which are gone afterwards.
    std::filesystem::create_directories(dir.path() / "tmp");
    RunOptions options{
        {"compare", "a.data", "b.csv.zst", "--key", "id", "--engine", engine, "--memory", "1K", "--summary"},
        dir.path(),
        {{"TMPDIR", (dir.path() / "tmp").string()}}};
    // TMPDIR points into the test's own directory so that any scratch file left behind can be seen
    // there.
    auto small = run_quorvex(options);
    // The plain run under the same 1K budget is the reference, so both runs take the same
    // small-memory path.
    auto small_plain = run_quorvex(RunOptions{
        {"compare", "a.csv", "b.csv", "--key", "id", "--engine", engine, "--memory", "1K", "--summary"}, dir.path()});
    EXPECT_EQ(small.status, small_plain.status) << small.err;
    // Timings differ between runs, so seconds and report sizes are masked before the counts output
    // is compared.
    EXPECT_EQ(e2e::mask_seconds(small.out), e2e::mask_seconds(small_plain.out));
    EXPECT_EQ(small.err, small_plain.err);
    // Every scratch file must be removed by the time the run exits.
    EXPECT_TRUE(names_in(dir.path() / "tmp").empty());
}

// Each of the three engines runs the whole test above.
INSTANTIATE_TEST_SUITE_P(Engines, CompressedInputs, ::testing::Values("turbo", "native", "sortmerge"));

TEST(CompressedInputsNdjson, GzipNdjsonComparesAsItsText) {
    TempDir dir;
    const std::string a = "{\"id\":1,\"v\":\"x\"}\n{\"id\":2,\"v\":\"y\"}\n";
    // B changes id 2's value and adds id 3, so the plain compare exits with status 1.
    const std::string b = "{\"id\":1,\"v\":\"x\"}\n{\"id\":2,\"v\":\"z\"}\n{\"id\":3,\"v\":\"w\"}\n";
    dir.write("a.json", a);
    dir.write("b.json", b);
    dir.write("a.gz", gzip_members(a));
    dir.write("b.zst", zstd_frames(b));
    const Outputs plain = compare(dir, "a.json", "b.json", "turbo");
    ASSERT_EQ(plain.status, 1) << plain.err;
    expect_same_outputs(compare(dir, "a.gz", "b.zst", "turbo"), plain);
    // The sort-merge runs are checked against their own plain run rather than the turbo one.
    expect_same_outputs(compare(dir, "a.gz", "b.zst", "sortmerge"), compare(dir, "a.json", "b.json", "sortmerge"));
    // The sort-merge engine reads the compressed NDJSON as the turbo engine does; the
    // native engine, which reads CSV only, still says so of a compressed NDJSON side.
    auto r = run_quorvex(RunOptions{{"compare", "a.gz", "b.json", "--key", "id", "--engine", "native"}, dir.path()});
    // Status 2 with the native engine's message shows the gzip side is still found to be NDJSON
    // and refused.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "error: the native engine cannot read ndjson; use --engine turbo\n");
}

TEST(CompressedInputsCommands, HeadAndColumnsReadTheText) {
    TempDir dir;
    std::string big = "id,text\n";
    // 20000 rows make a text large enough that the first 3000 rows are only part of one big gzip
    // member.
    for (int i = 0; i < 20000; ++i) big += std::to_string(i) + ",row number " + std::to_string(i) + "\n";
    dir.write("a.csv", kTableA);
    dir.write("big.csv", big);
    dir.write("a.gz", gzip_members(kTableA));
    dir.write("a.zst", zstd_frames(kTableA));
    dir.write("big.gz", gzip_member(big));
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"head"}, {"head", "-n", "2"}, {"head", "--csv"}, {"columns"}, {"head", "-n", "0"}}) {
        auto with = [&](const std::string& file) {
            auto a = args;
            // The file goes right after the subcommand, before any of its options.
            a.insert(a.begin() + 1, file);
            return run_quorvex(RunOptions{a, dir.path()});
        };
        auto plain = with("a.csv");
        ASSERT_EQ(plain.status, 0) << plain.err;
        // Each compressed copy must give byte-for-byte the output and messages of the plain file.
        for (const std::string file : {"a.gz", "a.zst"}) {
            auto r = with(file);
            EXPECT_EQ(r.status, 0) << file;
            EXPECT_EQ(r.out, plain.out) << file;
            EXPECT_EQ(r.err, plain.err) << file;
        }
    }
    auto plain = run_quorvex(RunOptions{{"head", "big.csv", "-n", "3000"}, dir.path()});
    auto packed = run_quorvex(RunOptions{{"head", "big.gz", "-n", "3000"}, dir.path()});
    EXPECT_EQ(packed.status, 0);
    EXPECT_EQ(packed.out, plain.out);
}

TEST(CompressedInputsRefused, OtherContainersAreRefusedByTheirFirstBytes) {
    TempDir dir;
    dir.write("a.csv", kTableA);
    const std::string reads = "quorvex reads CSV, NDJSON and Parquet files, plain or compressed with gzip or zstd; ";
    struct Case {
        std::string name, bytes, message;
    };
    // The "s" suffix keeps the embedded zero bytes in the strings; the xz magic is split into two
    // literals because a hex escape takes every following hex digit, and '7' is one.
    const std::vector<Case> cases = {
        {"book.xlsx", "PK\x03\x04\x14\x00\x06\x00"s + std::string(30, 'x'),
         "book.xlsx is a zip archive (an .xlsx or .ods workbook is one), not a table: " + reads +
             "save the sheet as CSV, or unzip the archive and give the file inside"},
        {"t.csv.bz2", "BZh91AY&SY"s + std::string(30, '\x01'),
         "t.csv.bz2 is compressed with bzip2, not a table: " + reads +
             "decompress it first (bunzip2), or use gzip or zstd"},
        {"t.csv.xz",
         "\xFD"
         "7zXZ\x00\x00\x04"s +
             std::string(30, '\x01'),
         "t.csv.xz is compressed with xz, not a table: " + reads + "decompress it first (unxz), or use gzip or zstd"},
        {"t.7z", "7z\xBC\xAF\x27\x1C\x00\x04"s + std::string(30, '\x01'),
         "t.7z is a 7z archive, not a table: " + reads + "extract the file inside it first (7z x)"},
        {"old.xls", "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"s + std::string(30, '\0'),
         "old.xls is an OLE2 compound file (an Excel .xls workbook in the old binary format is one), not a table: " +
             reads + "save the sheet as CSV"},
    };
    // Every refused file is tried as side A, as side B under sort-merge, and with head and
    // columns; each must exit with 2, print the one message and write nothing to standard output.
    for (const Case& c : cases) {
        dir.write(c.name, c.bytes);
        for (const auto& args :
             std::vector<std::vector<std::string>>{{"compare", c.name, "a.csv", "--key", "id"},
                                                   {"compare", "a.csv", c.name, "--key", "id", "--engine", "sortmerge"},
                                                   {"head", c.name},
                                                   {"columns", c.name}}) {
            auto r = run_quorvex(RunOptions{args, dir.path()});
            EXPECT_EQ(r.status, 2) << c.name;
            EXPECT_EQ(r.err, "error: " + c.message + "\n") << args[0];
            EXPECT_EQ(r.out, "");
        }
    }
}

TEST(CompressedInputsDamaged, TruncatedStreamsSayWhereTheyEnd) {
    TempDir dir;
    std::string text = "id,v\n";
    // 2000 rows make the compressed streams long enough that cutting them in half ends inside the
    // data.
    for (int i = 0; i < 2000; ++i) text += std::to_string(i) + ",value " + std::to_string(i * 7) + "\n";
    dir.write("a.csv", text);
    const std::string gz = gzip_member(text);
    const std::string zst = zstd_frame(text);
    dir.write("cut.gz", gz.substr(0, gz.size() / 2));
    dir.write("cut.zst", zst.substr(0, zst.size() / 2));
    std::string bad = gz;
    // XOR with 0x55 flips four bits in each of these two bytes, so the stream is damaged but keeps
    // its full length.
    bad[20] = static_cast<char>(bad[20] ^ 0x55);
    bad[21] = static_cast<char>(bad[21] ^ 0x55);
    dir.write("bad.gz", bad);
    for (std::string engine : {"turbo", "sortmerge"}) {
        auto r = run_quorvex(RunOptions{{"compare", "cut.gz", "a.csv", "--key", "id", "--engine", engine}, dir.path()});
        EXPECT_EQ(r.status, 2);
        // The message must name the truncated file's own size, gz.size() / 2 bytes; only the start
        // is checked since the text after "(" is left open.
        EXPECT_TRUE(r.err.starts_with("error: cut.gz ends in the middle of a gzip stream: it is truncated after " +
                                      std::to_string(gz.size() / 2) + " compressed bytes ("))
            << r.err;
        r = run_quorvex(RunOptions{{"compare", "a.csv", "cut.zst", "--key", "id", "--engine", engine}, dir.path()});
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(r.err.starts_with("error: cut.zst ends in the middle of a zstd frame: it is truncated after " +
                                      std::to_string(zst.size() / 2) + " compressed bytes ("))
            << r.err;
        r = run_quorvex(RunOptions{{"compare", "bad.gz", "a.csv", "--key", "id", "--engine", engine}, dir.path()});
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(r.err.starts_with("error: bad.gz is not a valid gzip file: ")) << r.err;
    }
    // head stops where its rows end, before the cut.
    auto head = run_quorvex(RunOptions{{"head", "cut.gz", "-n", "2", "--csv"}, dir.path()});
    EXPECT_EQ(head.status, 0) << head.err;
    // The first two rows lie well before the cut, so head succeeds without ever reaching it.
    EXPECT_EQ(head.out, "id,v\n0,value 0\n1,value 7\n");
}

TEST(StreamInputs, StandardInputAndPipesAreRead) {
    TempDir dir;
    dir.write("a.csv", kTableA);
    dir.write("b.csv", kTableB);
    dir.write("b.gz", gzip_members(kTableB));
    for (std::string engine : {"turbo", "native", "sortmerge"}) {
        auto plain = run_quorvex(
            RunOptions{{"compare", "a.csv", "b.csv", "--key", "id", "--summary", "--engine", engine}, dir.path()});
        ASSERT_EQ(plain.status, 1) << plain.err;
        const std::string want = e2e::mask_seconds(plain.out);
        const std::string opts = " --key id --summary --engine " + engine;
        // exec makes quorvex replace bash, so run_shell sees quorvex's own exit status.
        EXPECT_EQ(run_shell(dir, "exec \"$Q\" compare - b.csv" + opts + " <a.csv"), 1) << engine;
        EXPECT_EQ(e2e::mask_seconds(dir.read("out.txt")), want) << dir.read("err.txt");
        // Process substitution hands over paths to pipes that can only be read once, the second of
        // them gzip-compressed.
        EXPECT_EQ(run_shell(dir, "exec \"$Q\" compare <(cat a.csv) <(cat b.gz)" + opts), 1) << engine;
        EXPECT_EQ(e2e::mask_seconds(dir.read("out.txt")), want) << dir.read("err.txt");
        // In a pipeline bash returns the last command's status, which here is quorvex's.
        EXPECT_EQ(run_shell(dir, "cat b.gz | \"$Q\" compare a.csv -" + opts), 1) << engine;
        EXPECT_EQ(e2e::mask_seconds(dir.read("out.txt")), want) << dir.read("err.txt");
    }
    EXPECT_EQ(run_shell(dir, "exec \"$Q\" head - -n 1 --csv <b.gz"), 0);
    EXPECT_EQ(dir.read("out.txt"), "id,name,city,amount\n1,Alice,Zürich,10.5\n");
    // Both inputs naming standard input is refused with status 2 before anything is read.
    EXPECT_EQ(run_shell(dir, "exec \"$Q\" compare - - --key id <a.csv"), 2);
    EXPECT_EQ(dir.read("err.txt"), "error: standard input (-) can be read for one input only\n");
}

TEST(StreamInputs, DirectoriesAndMissingFilesAreNamed) {
    TempDir dir;
    dir.write("a.csv", kTableA);
    std::filesystem::create_directories(dir.path() / "folder");
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"compare", "folder", "a.csv", "--key", "id"}, "error: folder is a directory\n"},
        {{"compare", "a.csv", "folder", "--key", "id", "--engine", "native"}, "error: folder is a directory\n"},
        {{"head", "folder"}, "error: folder is a directory\n"},
        {{"columns", "folder"}, "error: folder is a directory\n"},
        {{"compare", "nope.csv", "a.csv", "--key", "id"}, "error: file not found: nope.csv\n"},
    };
    // Every case must fail with status 2 and exactly its message.
    for (const auto& [args, err] : cases) {
        auto r = run_quorvex(RunOptions{args, dir.path()});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, err);
    }
}

TEST(EncodedInputs, OtherEncodingsCompareAsTheirUtf8Text) {
    TempDir dir;
    dir.write("a.csv", kTableA);
    dir.write("b.csv", kTableB);
    // One plain UTF-8 run per engine is the reference for all the encoded cases.
    std::map<std::string, Outputs> plain_of;
    for (std::string engine : {"turbo", "native", "sortmerge"}) {
        plain_of[engine] = compare(dir, "a.csv", "b.csv", engine);
        ASSERT_EQ(plain_of[engine].status, 1) << plain_of[engine].err;
    }
    struct Case {
        std::string encoding;  // what --encoding says; empty: no option
        std::string bytes_a, bytes_b;
        std::string recorded;  // the encoding the summary records
    };
    // FF FE is the UTF-16 little-endian byte order mark; the cases with a mark pass no --encoding,
    // and the summary records the encoding in lower case.
    const std::string bom16 = "\xFF\xFE";
    const std::vector<Case> cases = {
        {"latin1", encode(kTableA, "ISO-8859-1"), encode(kTableB, "ISO-8859-1"), "latin1"},
        {"windows-1252", encode(kTableA, "windows-1252"), encode(kTableB, "windows-1252"), "windows-1252"},
        {"", bom16 + encode(kTableA, "UTF-16LE"), bom16 + encode(kTableB, "UTF-16LE"), "utf-16le"},
        {"UTF-16LE", encode(kTableA, "UTF-16LE"), encode(kTableB, "UTF-16LE"), "UTF-16LE"},
        {"", "\xFE\xFF"s + encode(kTableA, "UTF-16BE"), "\xFE\xFF"s + encode(kTableB, "UTF-16BE"), "utf-16be"},
    };
    for (const Case& c : cases) {
        dir.write("ea.csv", c.bytes_a);
        // B is both encoded and gzip-compressed, so decompression and decoding are checked
        // together.
        dir.write("eb.gz", gzip_member(c.bytes_b));
        for (std::string engine : {"turbo", "native", "sortmerge"}) {
            std::vector<std::string> extra;
            if (!c.encoding.empty()) extra = {"--encoding", c.encoding};
            const Outputs& plain = plain_of[engine];
            Outputs got = compare(dir, "ea.csv", "eb.gz", engine, extra);
            EXPECT_EQ(got.status, plain.status) << c.recorded << " " << got.err;
            EXPECT_EQ(got.out, plain.out) << c.recorded;
            EXPECT_EQ(got.exports, plain.exports) << c.recorded;
            EXPECT_EQ(got.report, plain.report) << c.recorded;
            std::string want = plain.summary;
            // 19 is the length of "encoding": "utf-8" with its quotes, so only that value is
            // swapped; the plain summary must contain that exact text.
            want.replace(want.find("\"encoding\": \"utf-8\""), 19, "\"encoding\": \"" + c.recorded + "\"");
            EXPECT_EQ(got.summary, want) << c.recorded << " " << engine;
        }
        std::vector<std::string> head = {"head", "ea.csv", "--csv"};
        if (!c.encoding.empty()) head.insert(head.end(), {"--encoding", c.encoding});
        auto r = run_quorvex(RunOptions{head, dir.path()});
        EXPECT_EQ(r.status, 0) << r.err;
        // head prints the UTF-8 text whatever the encoding of the input file.
        EXPECT_EQ(r.out,
                  "id,name,city,amount\n1,Alice,Zürich,10.5\n2,Bob,\"Paris, FR\",7\n3,Chloé,Köln,3\n"
                  "4,\"Dan \"\"D\"\"\",Oslo,1\n5,Eve,Lyon,2\n")
            << c.recorded;
    }
}

TEST(EncodedInputs, UnknownEncodingIsRefused) {
    TempDir dir;
    dir.write("a.csv", kTableA);
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"compare", "a.csv", "a.csv", "--key", "id", "--encoding", "klingon-8"},
                                               {"head", "a.csv", "--encoding", "klingon-8"},
                                               {"columns", "a.csv", "--encoding", "klingon-8"}}) {
        // compare, head and columns must all refuse the unknown name with status 2 and the same
        // message.
        auto r = run_quorvex(RunOptions{args, dir.path()});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "error: unknown encoding: klingon-8\n");
    }
}

}  // namespace
