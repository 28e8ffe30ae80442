// An NDJSON file large enough to be swept in several chunks: a name that only its
// last row holds (in the last chunk), on both sides or on one, is a column all the
// same, exactly as the first row's names are.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "counts_line.h"
#include "harness.h"

using namespace e2e;

namespace {

// Rows enough for more than 4 MiB of text, which the sweep splits.
constexpr uint64_t kRows = 90000;

// kRows rows {"id":i,"v":"x…x"}; the last row also holds `last_extra` (",\"z\":…").
std::string padded_rows(const std::string& last_extra, bool final_line_feed = true) {
    const std::string pad(40, 'x');
    std::string out;
    out.reserve(kRows * 64);
    for (uint64_t i = 1; i <= kRows; ++i) {
        out += "{\"id\":" + std::to_string(i) + ",\"v\":\"" + pad + "\"";
        if (i == kRows) out += last_extra;
        out += "}";
        if (i < kRows || final_line_feed) out += "\n";
    }
    return out;
}

struct RunChoice {
    std::string label;
    std::vector<std::string> options;
    std::map<std::string, std::optional<std::string>> env;
};

const std::vector<RunChoice>& runs() {
    static const std::vector<RunChoice> all = {
        {"one thread", {"--threads", "1"}, {}},
        {"eight threads", {"--threads", "8"}, {}},
        {"one-pass join", {"--threads", "8"}, {{"QUORVEX_FUSED_JOIN", "1"}}},
    };
    return all;
}

struct Case {
    std::string label;
    std::string a_extra, b_extra;
    bool final_line_feed;
    int status;
    uint64_t changed;
    std::string changed_csv;
    std::string columns_b;  // `columns b.json`
    std::string err;        // a column only one side holds is noted as not compared
};

}  // namespace

TEST(NdjsonLateFieldsInChunks, ANameOnlyTheLastRowHoldsIsAColumn) {
    const std::string pad(40, 'x');
    const std::string last = std::to_string(kRows);
    const std::vector<Case> cases = {
        {"both sides", ",\"z\":\"old\"", ",\"z\":\"new\"", true, 1, 1,
         "id,v (A),v (B),z (A),z (B),changed_columns\n" + last + "," + pad + "," + pad + ",old,new,z\n", "id\nv\nz\n", ""},
        {"both sides, no final line feed", ",\"z\":\"old\"", ",\"z\":\"new\"", false, 1, 1,
         "id,v (A),v (B),z (A),z (B),changed_columns\n" + last + "," + pad + "," + pad + ",old,new,z\n", "id\nv\nz\n", ""},
        {"B only", "", ",\"z\":\"new\"", true, 0, 0, "id,v (A),v (B),z (B),changed_columns\n", "id\nv\nz\n",
         "note: not compared: z (only in B)\n"},
        {"A only", ",\"z\":\"old\"", "", true, 0, 0, "id,v (A),v (B),z (A),changed_columns\n", "id\nv\n",
         "note: not compared: z (only in A)\n"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        dir.write("a.json", padded_rows(c.a_extra, c.final_line_feed));
        dir.write("b.json", padded_rows(c.b_extra, c.final_line_feed));
        auto columns = run_quorvex(RunOptions{{"columns", "b.json"}, dir.path()});
        EXPECT_EQ(columns.out, c.columns_b) << c.label;
        for (const RunChoice& run : runs()) {
            SCOPED_TRACE(c.label + ", " + run.label);
            std::vector<std::string> args = {"compare", "a.json", "b.json",       "-k", "id",
                                             "--json",  "s.json", "--export-dir", "ex"};
            args.insert(args.end(), run.options.begin(), run.options.end());
            auto r = run_quorvex(RunOptions{args, dir.path(), run.env});
            EXPECT_EQ(r.status, c.status) << r.err;
            EXPECT_EQ(r.err, c.err);
            Counts counts{kRows, kRows, kRows, c.changed, 0, 0, 0, 0};
            EXPECT_EQ(counts_only(r.out), counts_line_of("turbo", counts));
            EXPECT_EQ(dir.read("ex/changed.csv"), c.changed_csv);
        }
    }
}

// The summary and export of a run whose B holds a name only in its last row are
// those of the same run when the name is in B's first row as well (as null).
TEST(NdjsonLateFieldsInChunks, SameOutputsAsWhenTheFirstRowHoldsTheName) {
    TempDir dir;
    dir.write("a.json", padded_rows(""));
    const std::string late = padded_rows(",\"z\":\"new\"");
    std::string early = late;
    early.insert(early.find('}'), ",\"z\":null");
    dir.write("late.json", late);
    dir.write("early.json", early);
    for (const RunChoice& run : runs()) {
        SCOPED_TRACE(run.label);
        std::map<std::string, std::string> outputs;
        for (const std::string b : {"late", "early"}) {
            std::vector<std::string> args = {"compare", "a.json", b + ".json",    "-k",     "id",
                                             "--json",  "s.json", "--export-dir", "ex-" + b};
            args.insert(args.end(), run.options.begin(), run.options.end());
            auto r = run_quorvex(RunOptions{args, dir.path(), run.env});
            EXPECT_EQ(r.status, 0) << r.err;
            outputs[b] = dir.read("ex-" + b + "/added.csv") + dir.read("ex-" + b + "/removed.csv") +
                         dir.read("ex-" + b + "/changed.csv");
        }
        EXPECT_EQ(outputs["late"], outputs["early"]);
    }
}
