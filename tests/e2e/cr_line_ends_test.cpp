// Inputs whose lines end with bare CRs (as classic Mac OS wrote them) read as
// the same table with LF line ends, in every engine and in `columns` and `head`.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "compressed_text.h"
#include "counts_line.h"
#include "harness.h"

using e2e::run_quorvex;
using e2e::RunOptions;
using e2e::TempDir;

namespace {

// The lines joined, each ended by `eol`.
std::string lines(const std::vector<std::string>& rows, const std::string& eol) {
    std::string out;
    for (const std::string& row : rows) out += row + eol;
    return out;
}

struct Kind {
    std::string name;  // also the files' extension
    std::vector<std::string> a, b;
    std::string columns_out;  // what `columns` prints
};
void PrintTo(const Kind& kind, std::ostream* os) { *os << kind.name; }

// A quoted CSV field may hold a CR or CR LF text of its own: it stays in the value.
const Kind kCsv{
    "csv",
    {"id,name,note", "1,Alice,\"line\rbreak\"", "2,Bob,\"two\r\nlines\"", "3,Chlo\xC3\xA9,plain",
     "4,Dan,\"say \"\"hi\"\"\""},
    {"id,name,note", "1,Alice,\"line\rbreak\"", "2,Bob,\"two\r\nlines!\"", "5,Eve,new", "4,Dan,\"say \"\"hi\"\"\""},
    "id\nname\nnote\n"};
const Kind kJson{"json",
                 {"{\"id\":1,\"name\":\"Alice\",\"note\":\"a\\\"b\"}", "{\"id\":2,\"name\":\"Bob\",\"note\":\"x\"}",
                  "{\"id\":3,\"name\":\"Chlo\xC3\xA9\",\"note\":\"y\"}", "{\"id\":4,\"name\":\"Dan\",\"note\":\"z\"}"},
                 {"{\"id\":1,\"name\":\"Alice\",\"note\":\"a\\\"b\"}", "{\"id\":2,\"name\":\"Bob\",\"note\":\"x!\"}",
                  "{\"id\":5,\"name\":\"Eve\",\"note\":\"w\"}", "{\"id\":4,\"name\":\"Dan\",\"note\":\"z\"}"},
                 "id\nname\nnote\n"};

// A: 4 rows, B: 4 rows; 3 keys in both, 1 of them changed; 1 added, 1 removed.
const e2e::Counts kCounts{4, 4, 3, 1, 1, 1, 0, 0};

// The text in Windows-1252: its one letter outside ASCII, é (C3 A9 in UTF-8), is E9 there.
std::string windows_1252(std::string text) {
    for (size_t at = text.find("\xC3\xA9"); at != std::string::npos; at = text.find("\xC3\xA9", at))
        text.replace(at, 2, "\xE9");
    return text;
}

struct Compared {
    int status = -1;
    std::string out, err;
};

Compared compare(const TempDir& dir, const std::string& a, const std::string& b, const std::string& engine,
                 std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"compare", a, b, "--key", "id", "--engine", engine, "--summary"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto r = run_quorvex(RunOptions{args, dir.path()});
    return {r.status, e2e::mask_seconds(r.out), r.err};
}

class CrLineEnds : public ::testing::TestWithParam<std::tuple<std::string, Kind>> {};

TEST_P(CrLineEnds, CrOnlyFilesCompareAsTheirLineFeedTwins) {
    const auto& [engine, kind] = GetParam();
    TempDir dir;
    const std::string ext = "." + kind.name;
    dir.write("a_lf" + ext, lines(kind.a, "\n"));
    dir.write("b_lf" + ext, lines(kind.b, "\n"));
    dir.write("a_cr" + ext, lines(kind.a, "\r"));
    dir.write("b_cr" + ext, lines(kind.b, "\r"));
    dir.write("a_cr" + ext + ".gz", gzip_member(lines(kind.a, "\r")));
    // After two lines ended by CRs, later lines may end with an LF or a CR LF
    // (a line end and a blank line), and the last with nothing.
    std::string b_mixed;
    const std::vector<std::string> later_ends = {"\n", "\r\n"};
    for (size_t i = 0; i < kind.b.size(); ++i)
        b_mixed += kind.b[i] + (i < 2 ? "\r" : i + 1 == kind.b.size() ? "" : later_ends[i % 2]);
    dir.write("b_mixed" + ext, b_mixed);

    const std::string counts = e2e::counts_line_of(engine, kCounts);
    const Compared lf = compare(dir, "a_lf" + ext, "b_lf" + ext, engine);
    ASSERT_EQ(lf.status, 1) << lf.err;
    ASSERT_NE(lf.out.find(counts), std::string::npos) << lf.out;

    for (const auto& [a, b] : std::vector<std::pair<std::string, std::string>>{{"a_cr", "b_cr"},
                                                                               {"a_cr", "b_lf"},
                                                                               {"a_lf", "b_cr"},
                                                                               {"a_cr" + ext + ".gz", "b_cr"},
                                                                               {"a_cr", "b_mixed"}}) {
        const std::string pa = a.ends_with(".gz") ? a : a + ext;
        SCOPED_TRACE(pa + " " + b + ext);
        const Compared got = compare(dir, pa, b + ext, engine);
        EXPECT_EQ(got.status, 1) << got.err;
        EXPECT_EQ(got.out, lf.out);
        EXPECT_EQ(got.err, lf.err);
    }

    // A CR-only file and its LF twin hold the same table.
    const std::string same = e2e::counts_line_of(engine, {4, 4, 4, 0, 0, 0, 0, 0});
    for (const auto& [a, b] : std::vector<std::pair<std::string, std::string>>{{"a_cr", "a_lf"}, {"b_cr", "b_lf"}}) {
        const Compared got = compare(dir, a + ext, b + ext, engine);
        EXPECT_EQ(got.status, 0) << got.err;
        EXPECT_NE(got.out.find(same), std::string::npos) << got.out;
    }
}

// The native engine reads CSV only.
INSTANTIATE_TEST_SUITE_P(EnginesAndKinds, CrLineEnds,
                         ::testing::Values(std::tuple{std::string("turbo"), kCsv},
                                           std::tuple{std::string("turbo"), kJson},
                                           std::tuple{std::string("native"), kCsv},
                                           std::tuple{std::string("sortmerge"), kCsv},
                                           std::tuple{std::string("sortmerge"), kJson}),
                         [](const auto& info) { return std::get<0>(info.param) + "_" + std::get<1>(info.param).name; });

TEST(CrLineEndsCommands, ColumnsAndHeadShowCleanNamesAndValues) {
    TempDir dir;
    for (const Kind& kind : {kCsv, kJson}) {
        const std::string ext = "." + kind.name;
        dir.write("lf" + ext, lines(kind.a, "\n"));
        dir.write("cr" + ext, lines(kind.a, "\r"));
        dir.write("cr" + ext + ".gz", gzip_member(lines(kind.a, "\r")));
        for (const std::string& cr : {"cr" + ext, "cr" + ext + ".gz"}) {
            SCOPED_TRACE(cr);
            auto columns = run_quorvex(RunOptions{{"columns", cr}, dir.path()});
            EXPECT_EQ(columns.status, 0) << columns.err;
            EXPECT_EQ(columns.out, kind.columns_out);
            auto head = run_quorvex(RunOptions{{"head", cr, "-n", "3"}, dir.path()});
            auto head_lf = run_quorvex(RunOptions{{"head", "lf" + ext, "-n", "3"}, dir.path()});
            EXPECT_EQ(head.status, 0) << head.err;
            EXPECT_EQ(head.out, head_lf.out);
            EXPECT_EQ(head.err, head_lf.err);
            EXPECT_NE(head.out.find("Bob"), std::string::npos) << head.out;
        }
    }
}

TEST(CrLineEndsCommands, ReadInAnotherEncodingAndGzipped) {
    TempDir dir;
    dir.write("a_lf.csv", windows_1252(lines(kCsv.a, "\n")));
    dir.write("a_cr.csv.gz", gzip_member(windows_1252(lines(kCsv.a, "\r"))));
    dir.write("b_cr.csv", windows_1252(lines(kCsv.b, "\r")));
    const std::string counts = e2e::counts_line_of("turbo", kCounts);
    const Compared got = compare(dir, "a_cr.csv.gz", "b_cr.csv", "turbo", {"--encoding", "windows-1252"});
    EXPECT_EQ(got.status, 1) << got.err;
    EXPECT_NE(got.out.find(counts), std::string::npos) << got.out;
    const Compared twin = compare(dir, "a_cr.csv.gz", "a_lf.csv", "turbo", {"--encoding", "windows-1252"});
    EXPECT_EQ(twin.status, 0) << twin.err;
    EXPECT_NE(twin.out.find(e2e::counts_line_of("turbo", {4, 4, 4, 0, 0, 0, 0, 0})), std::string::npos) << twin.out;
}

}  // namespace
