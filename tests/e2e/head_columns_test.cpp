// The columns and head commands end to end: every byte printed, every message.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"

using e2e::run_quorvex;
using e2e::RunOptions;
using e2e::TempDir;
using namespace std::string_literals;

namespace {

// One invocation with its exact expected stdout, stderr and exit status. The status defaults to 0.
struct CommandCase {
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int status = 0;
};

// Returns s concatenated n times, and an empty string for any n of zero or less.
std::string repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// The tail shared by every stderr line that columns prints.
const std::string kNoRowCount = " (row count needs a full read)\n";

// Each file targets one parsing case. quoted.csv holds an embedded comma, doubled quotes, a
// newline inside a cell and a CRLF. ragged.csv has rows shorter and longer than its header, plus
// an empty line. data.json mixes nested values, blank lines, missing and extra keys, and a
// non-object line.
void write_inputs(const TempDir& dir) {
    dir.write("people.csv", "id,name\n1,Alice\n22,Bo\n");
    dir.write("quoted.csv", "a,b\n\"x,y\",\"say \"\"hi\"\"\"\n\"line1\nline2\",plain\r\n");
    dir.write("ragged.csv", "a,b,c\n1\n1,2,3,4\n\n");
    dir.write("semi.csv", "a;b\n1;2\n");
    dir.write("wide.csv", repeat("h", 40) + "," + repeat("k", 32) + "\n" + repeat("\u00e9", 40) + ",z\n");
    dir.write("data.json",
              "{\"id\":1,\"tags\":[\"x\",{\"y\":2}],\"meta\":{\"k\":\"v\"},\"name\":\"Ann\"}\n\n"
              "{\"id\":2,\"name\":null}\n   \n"
              "{\"name\":\"C\\\"y\",\"extra\":5}\n"
              "[1,2]\n");
    dir.write("empty.csv", "");
    dir.write("nokeys.json", "{}\n");
    dir.write("short.parquet", "PAR1xxxx");
    // The s suffix builds std::string pieces, so the embedded NUL bytes are kept instead of ending
    // the literal.
    dir.write("footer.parquet", "PAR1"s + "\x01\x02\x03\x04"s + "\x04\0\0\0"s + "PAR1"s);
    // An empty directory, used to provoke the "is a directory" error.
    std::filesystem::create_directories(dir.path() / "sub");
}

// Each table gets a fresh folder. EXPECT lets every case run after a failure, and the trace prints
// the failing arguments.
void run_cases(const std::vector<CommandCase>& cases) {
    TempDir dir;
    write_inputs(dir);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        auto r = run_quorvex(RunOptions{c.args, dir.path()});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

// A refused command prints nothing on stdout. It writes "error: " plus the message and a newline
// on stderr, and exits with status 2.
CommandCase refused(std::vector<std::string> args, std::string message) {
    return {std::move(args), "", "error: " + message + "\n", 2};
}

}  // namespace

TEST(ColumnsCommand, Table) {
    // The expectations show that -n is reported as --n, that a non-ASCII delimiter is ignored for
    // JSON but refused for CSV, and that a missing file is reported before a bad --encoding value.
    run_cases({
        {{"columns", "people.csv"}, "id\nname\n", "csv: 2 columns" + kNoRowCount},
        refused({"columns", "people.csv", "ragged.csv"}, "columns takes one file; unexpected argument: ragged.csv"),
        {{"columns", "semi.csv"}, "a\nb\n", "csv: 2 columns" + kNoRowCount},
        {{"columns", "semi.csv", "--delimiter", ","}, "a;b\n", "csv: 1 columns" + kNoRowCount},
        {{"columns", "--delimiter=|", "quoted.csv", "--encoding", "latin1"}, "a,b\n", "csv: 1 columns" + kNoRowCount},
        {{"columns", "quoted.csv"}, "a\nb\n", "csv: 2 columns" + kNoRowCount},
        {{"columns", "data.json"}, "id\ntags\nmeta\nname\nextra\n", "ndjson: 5 columns" + kNoRowCount},
        {{"columns", "data.json", "--delimiter", "\u00e9"},
         "id\ntags\nmeta\nname\nextra\n",
         "ndjson: 5 columns" + kNoRowCount},
        {{"columns", "wide.csv"}, repeat("h", 40) + "\n" + repeat("k", 32) + "\n", "csv: 2 columns" + kNoRowCount},
        refused({"columns"}, "columns needs a file: quorvex columns data.csv"),
        refused({"columns", "--encoding", "x"}, "columns needs a file: quorvex columns data.csv"),
        refused({"columns", "missing.csv"}, "cannot read missing.csv: No such file or directory"),
        refused({"columns", "sub"}, "sub is a directory"),
        refused({"columns", "empty.csv"}, "file has no header row: empty.csv"),
        refused({"columns", "nokeys.json"}, "the first JSON object has no keys: nokeys.json"),
        refused({"columns", "semi.csv", "--delimiter", "\u00e9"}, "--delimiter must be an ASCII character, got \u00e9"),
        refused({"columns", "short.parquet"},
                "short.parquet begins with a Parquet magic number but does not end with one: the file is truncated"),
        refused({"columns", "footer.parquet"}, "the Parquet metadata ends in the middle of a value"),
        refused({"columns", "people.csv", "-n", "3"}, "unknown option: --n"),
        refused({"columns", "people.csv", "--csv"}, "unknown option: --csv"),
        refused({"columns", "people.csv", "--delimiter"}, "--delimiter needs a value"),
    });
}

TEST(HeadCommand, Table) {
    // Each column is padded to its widest cell plus two spaces, and the dashes are as long as the
    // widest cell. So name gets five dashes from Alice, but only four under -n 0, where the header
    // is the widest cell.
    const std::string people_table = "id  name\n--  -----\n1   Alice\n22  Bo\n";
    // Trailing empty cells are dropped: row 2 prints only "2", and the [1,2] line becomes an empty
    // line. Cells missing before a present cell are still padded, as in the third row.
    const std::string json_table =
        "id  tags           meta       name  extra\n"
        "--  -------------  ---------  ----  -----\n"
        "1   [\"x\",{\"y\":2}]  {\"k\":\"v\"}  Ann\n"
        "2\n"
        "                              C\"y   5\n"
        "\n";
    // Cells are capped at 32 characters, counted by character rather than byte. Forty h's, or
    // forty two-byte é's, become 31 characters plus an ellipsis, while the 32-character cell stays
    // whole.
    const std::string wide_table = repeat("h", 31) + "\u2026  " + repeat("k", 32) + "\n" + repeat("-", 32) + "  " +
                                   repeat("-", 32) + "\n" + repeat("\u00e9", 31) + "\u2026  z\n";
    // Here +1 and the largest 64-bit count are accepted, and one more than that is refused. A bad
    // --rows is reported before a missing file. CRLF comes out as LF, and short ragged rows are
    // padded with empty cells while the extra fourth cell is dropped.
    run_cases({
        {{"head", "people.csv"}, people_table, ""},
        refused({"head", "-n", "5", "people.csv", "ragged.csv"},
                "head takes one file; unexpected argument: ragged.csv"),
        {{"head", "people.csv", "--csv"}, "id,name\n1,Alice\n22,Bo\n", ""},
        {{"head", "people.csv", "-n", "0"}, "id  name\n--  ----\n", ""},
        {{"head", "people.csv", "--rows=0", "--csv"}, "id,name\n", ""},
        {{"head", "people.csv", "-n", "+1"}, "id  name\n--  -----\n1   Alice\n", ""},
        refused({"head", "people.csv", "--rows", "1", "-n", "9"}, "--rows is given twice; give it once"),
        {{"head", "people.csv", "-n", "18446744073709551615", "--csv"}, "id,name\n1,Alice\n22,Bo\n", ""},
        {{"head", "people.csv", "--encoding", "latin1", "--csv"}, "id,name\n1,Alice\n22,Bo\n", ""},
        {{"head", "quoted.csv", "--csv"}, "a,b\n\"x,y\",\"say \"\"hi\"\"\"\n\"line1\nline2\",plain\n", ""},
        {{"head", "ragged.csv"}, "a  b  c\n-  -  -\n1\n1  2  3\n\n", ""},
        {{"head", "ragged.csv", "--csv"}, "a,b,c\n1,,\n1,2,3\n,,\n", ""},
        {{"head", "semi.csv", "--delimiter", ",", "--csv"}, "a;b\n1;2\n", ""},
        {{"head", "wide.csv"}, wide_table, ""},
        {{"head", "wide.csv", "--csv"},
         repeat("h", 40) + "," + repeat("k", 32) + "\n" + repeat("\u00e9", 40) + ",z\n",
         ""},
        {{"head", "data.json"}, json_table, ""},
        {{"head", "data.json", "--csv", "--delimiter", "\u00e9"},
         "id,tags,meta,name,extra\n1,\"[\"\"x\"\",{\"\"y\"\":2}]\",\"{\"\"k\"\":\"\"v\"\"}\",Ann,\n2,,,,\n,,,\"C\"\"y\",5\n,,,,\n",
         ""},
        {{"head", "data.json", "-n", "1", "--csv"},
         "id,tags,meta,name\n1,\"[\"\"x\"\",{\"\"y\"\":2}]\",\"{\"\"k\"\":\"\"v\"\"}\",Ann\n",
         ""},
        {{"head", "people.csv", "--help"}, e2e::read_file(e2e::data_path("head_help.txt")), ""},
        refused({"head"}, "head needs a file: quorvex head data.csv"),
        refused({"head", "-n", "3"}, "head needs a file: quorvex head data.csv"),
        refused({"head", "people.csv", "-n", "-1"}, "--rows must be a whole number, got: -1"),
        refused({"head", "people.csv", "-n", "1.5"}, "--rows must be a whole number, got: 1.5"),
        refused({"head", "people.csv", "--rows="}, "--rows must be a whole number, got: "),
        refused({"head", "people.csv", "-n", " 3"}, "--rows must be a whole number, got:  3"),
        refused({"head", "people.csv", "-n", "18446744073709551616"},
                "--rows must be a whole number, got: 18446744073709551616"),
        refused({"head", "missing.csv", "-n", "x"}, "--rows must be a whole number, got: x"),
        refused({"head", "people.csv", "--rows"}, "--rows needs a value"),
        refused({"head", "missing.csv"}, "cannot read missing.csv: No such file or directory"),
        refused({"head", "sub"}, "sub is a directory"),
        refused({"head", "empty.csv", "-n", "0"}, "file has no header row: empty.csv"),
        refused({"head", "nokeys.json"}, "the first JSON object has no keys: nokeys.json"),
        refused({"head", "semi.csv", "--delimiter", "\u00e9"}, "--delimiter must be an ASCII character, got \u00e9"),
        refused({"head", "short.parquet", "--csv"},
                "short.parquet begins with a Parquet magic number but does not end with one: the file is truncated"),
        refused({"head", "footer.parquet"}, "the Parquet metadata ends in the middle of a value"),
        refused({"head", "people.csv", "--key", "id"}, "unknown option: --key"),
        refused({"head", "people.csv", "--threads", "2"}, "unknown option: --threads"),
        refused({"head", "people.csv", "-c"}, "unknown option: --c"),
    });
}

// Output that cannot be written is an error, never a silent success.
TEST(HeadCommand, UnwritableOutputIsAnError) {
    // /dev/full fails every write with ENOSPC. Without it the test cannot run.
    if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    TempDir dir;
    write_inputs(dir);
    for (std::string command : {"head", "columns"}) {
        SCOPED_TRACE(command);
        // Shell redirection points stdout at /dev/full and stderr at a file that is read back
        // afterwards. QUORVEX_BINARY is a string literal joined at compile time.
        std::string line =
            "cd '" + dir.path().string() + "' && '" QUORVEX_BINARY "' " + command + " people.csv >/dev/full 2>err.txt";
        int status = std::system(line.c_str());
        // std::system returns a wait status, and WIFEXITED rules out a death by signal before the
        // exit code is read.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 2);
        EXPECT_EQ(dir.read("err.txt"), "error: cannot write standard output: No space left on device\n");
    }
}

// Both commands leave the data past what they print untouched: a file whose
// rows are followed by a gigabyte hole never has that hole read into memory.
TEST(HeadCommand, ReadsNoFurtherThanItsRows) {
    TempDir dir;
    auto path = dir.write("big.csv", "a,b\n1,2\n3,4\n");
    // Extending the file leaves a hole of zero bytes after the rows, out to 1 GiB in total.
    std::filesystem::resize_file(path, 1ull << 30);
    auto head = run_quorvex(RunOptions{{"head", "big.csv", "-n", "2"}, dir.path()});
    EXPECT_EQ(head.status, 0);
    EXPECT_EQ(head.out, "a  b\n-  -\n1  2\n3  4\n");
    auto columns = run_quorvex(RunOptions{{"columns", "big.csv"}, dir.path()});
    EXPECT_EQ(columns.status, 0);
    EXPECT_EQ(columns.out, "a\nb\n");

    // After both runs, the file is mapped and mincore asks which pages are cached. Mapping alone
    // faults nothing in, so only pages the commands read, plus read-ahead, count.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const size_t size = 1ull << 30, page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    ASSERT_NE(map, MAP_FAILED);
    // mincore fills one byte per page, so the page count is rounded up.
    std::vector<unsigned char> resident((size + page - 1) / page);
    ASSERT_EQ(::mincore(map, size, resident.data()), 0);
    size_t pages = 0;
    // Only bit 0 of each byte marks a resident page. The other bits are masked off.
    for (unsigned char r : resident) pages += r & 1;
    ::munmap(map, size);
    ::close(fd);
    // Read-ahead may bring in a few megabytes past the rows, never the whole file.
    EXPECT_LT(pages * page, size_t{64} << 20);
}
