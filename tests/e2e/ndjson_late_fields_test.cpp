// The columns of an NDJSON input are the member names of all its rows, in the
// order they first appear: a field that the first row lacks is still compared,
// exported and listed, and a row that lacks it reads it as null.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "counts_line.h"
#include "harness.h"

using namespace e2e;

namespace {

using Env = std::map<std::string, std::optional<std::string>>;

constexpr uint64_t kRows = 1200;

// kRows rows {"id":i}; the rows named in `x` (counted from 1) also hold "x" with
// the JSON value given.
std::string rows_with_x(const std::map<uint64_t, std::string>& x) {
    std::string out;
    for (uint64_t i = 1; i <= kRows; ++i) {
        out += "{\"id\":" + std::to_string(i);
        if (auto it = x.find(i); it != x.end()) out += ",\"x\":" + it->second;
        out += "}\n";
    }
    return out;
}

std::string rows_with_x_at(uint64_t at, const std::string& value) { return rows_with_x({{at, value}}); }

std::string compact(const std::string& json) { return std::regex_replace(json, std::regex(R"(\s+)"), ""); }

// The summary's column statistics.
std::string column_statistics(const std::string& json) {
    const std::string text = compact(json);
    const auto start = text.find("\"columns\":[");
    if (start == std::string::npos) return "";
    return text.substr(start, text.find(']', start) + 1 - start);
}

struct Engine {
    std::string label;
    std::vector<std::string> options;
    Env env;
    std::string shown = "turbo";  // the engine the counts line names
};

// The turbo engine's ways of reading, and the sort-merge engine (also spilling a
// run every few rows).
const std::vector<Engine>& ndjson_engines() {
    static const std::vector<Engine> engines = {
        {"turbo", {}, {}},
        {"turbo one thread", {"--threads", "1"}, {}},
        {"turbo eight threads", {"--engine", "turbo", "--threads", "8"}, {}},
        {"turbo one-pass join", {"--threads", "2"}, {{"QUORVEX_FUSED_JOIN", "1"}}},
        {"sortmerge", {"--engine", "sortmerge"}, {}, "sortmerge"},
        {"sortmerge spilled", {"--engine", "sortmerge"}, {{"QUORVEX_SORTMERGE_BATCH_BYTES", "4096"}}, "sortmerge"},
    };
    return engines;
}

struct Outcome {
    RunResult run;
    std::string statistics;
    std::string changed_csv;
};

Outcome compare_in(const TempDir& dir, const Engine& engine) {
    std::vector<std::string> args = {"compare", "a.json", "b.json", "-k",           "id", "--json",
                                     "s.json",  "-o",     "r.html", "--export-dir", "ex"};
    args.insert(args.end(), engine.options.begin(), engine.options.end());
    Outcome out;
    out.run = run_quorvex(RunOptions{args, dir.path(), engine.env});
    if (out.run.status == 0 || out.run.status == 1) {
        out.statistics = column_statistics(dir.read("s.json"));
        out.changed_csv = dir.read("ex/changed.csv");
    }
    return out;
}

const Counts kAllMatched{kRows, kRows, kRows, 0, 0, 0, 0, 0};

}  // namespace

// A value of a field first met at row 2, row 1,000 or the last row is compared:
// the counts line, the summary's column statistics and the changed export all
// show it, and `columns` lists it after the first row's names.
TEST(NdjsonLateFields, ChangedValueOfALateFieldIsReported) {
    for (uint64_t at : {uint64_t{2}, uint64_t{1000}, kRows}) {
        TempDir dir;
        dir.write("a.json", rows_with_x_at(at, "\"old\""));
        dir.write("b.json", rows_with_x_at(at, "\"new\""));
        for (const Engine& engine : ndjson_engines()) {
            SCOPED_TRACE(engine.label + ", field first at row " + std::to_string(at));
            Outcome o = compare_in(dir, engine);
            EXPECT_EQ(o.run.status, 1) << o.run.err;
            EXPECT_EQ(o.run.err, "");
            Counts c = kAllMatched;
            c.changed = 1;
            EXPECT_EQ(counts_only(o.run.out), counts_line_of(engine.shown, c));
            EXPECT_EQ(o.statistics, R"("columns":[{"blanked":0,"changed":1,"filled":0,"name":"x"}])");
            EXPECT_EQ(o.changed_csv, "id,x (A),x (B),changed_columns\n" + std::to_string(at) + ",old,new,x\n");
        }
        auto columns = run_quorvex(RunOptions{{"columns", "a.json"}, dir.path()});
        EXPECT_EQ(columns.status, 0) << columns.err;
        EXPECT_EQ(columns.out, "id\nx\n");
        EXPECT_EQ(columns.err, "ndjson: 2 columns (row count needs a full read)\n");
    }
}

// A row that lacks a field reads it as null: equal to null, unlike a value. A
// holds "x" from row `at` on only; B also in its first row.
TEST(NdjsonLateFields, AMissingFieldReadsAsNull) {
    struct Case {
        std::string b_value;
        int status;
        uint64_t changed;
        std::string statistics;
    };
    const std::vector<Case> cases = {
        {"null", 0, 0, R"("columns":[{"blanked":0,"changed":0,"filled":0,"name":"x"}])"},
        {"\"v\"", 1, 1, R"("columns":[{"blanked":0,"changed":1,"filled":1,"name":"x"}])"},
    };
    for (uint64_t at : {uint64_t{2}, uint64_t{1000}, kRows}) {
        for (const Case& k : cases) {
            TempDir dir;
            dir.write("a.json", rows_with_x({{at, "\"s\""}}));
            dir.write("b.json", rows_with_x({{1, k.b_value}, {at, "\"s\""}}));
            for (const Engine& engine : ndjson_engines()) {
                SCOPED_TRACE(engine.label + ", B's x " + k.b_value + ", A's from row " + std::to_string(at));
                Outcome o = compare_in(dir, engine);
                EXPECT_EQ(o.run.status, k.status) << o.run.err;
                Counts c = kAllMatched;
                c.changed = k.changed;
                EXPECT_EQ(counts_only(o.run.out), counts_line_of(engine.shown, c));
                EXPECT_EQ(o.statistics, k.statistics);
            }
        }
    }
}

// The native engine reads CSV only; an NDJSON side is refused.
TEST(NdjsonLateFields, NativeEngineRefusesNdjson) {
    TempDir dir;
    dir.write("a.json", rows_with_x_at(2, "\"old\""));
    dir.write("b.json", rows_with_x_at(2, "\"new\""));
    auto r = run_quorvex(RunOptions{{"compare", "a.json", "b.json", "-k", "id", "--engine", "native"}, dir.path()});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "error: the native engine cannot read ndjson; use --engine turbo\n");
}

// Several names new in later rows come in the order they are first met, the
// same under any thread count.
TEST(NdjsonLateFields, OrderOfFirstAppearance) {
    TempDir dir;
    const std::string a =
        "{\"id\":1,\"m\":0}\n"
        "{\"id\":2,\"c\":1}\n"
        "\n"
        "{\"id\":3,\"b\":1,\"c\":2,\"d\":1}\n"
        "{\"d\":3,\"id\":4,\"a\":1,\"m\":4}\n"
        "{\"id\":5}\n";
    std::string b = a;
    b.replace(b.find("\"a\":1"), 5, "\"a\":2");
    dir.write("a.json", a);
    dir.write("b.json", b);
    auto columns = run_quorvex(RunOptions{{"columns", "a.json"}, dir.path()});
    EXPECT_EQ(columns.out, "id\nm\nc\nb\nd\na\n");
    for (const std::string threads : {"1", "8"}) {
        SCOPED_TRACE("threads " + threads);
        Outcome o = compare_in(dir, Engine{"turbo", {"--threads", threads}, {}});
        EXPECT_EQ(o.run.status, 1) << o.run.err;
        EXPECT_EQ(o.statistics, R"("columns":[{"blanked":0,"changed":0,"filled":0,"name":"m"},)"
                                R"({"blanked":0,"changed":0,"filled":0,"name":"c"},)"
                                R"({"blanked":0,"changed":0,"filled":0,"name":"b"},)"
                                R"({"blanked":0,"changed":0,"filled":0,"name":"d"},)"
                                R"({"blanked":0,"changed":1,"filled":0,"name":"a"}])");
        EXPECT_EQ(o.changed_csv, "id,m (A),m (B),c (A),c (B),b (A),b (B),d (A),d (B),a (A),a (B),changed_columns\n4,4,4,,,,,3,3,1,2,a\n");
    }
}

// head shows the names of the rows it shows, and no more.
TEST(NdjsonLateFields, HeadShowsTheNamesOfItsRows) {
    TempDir dir;
    dir.write("a.json", "{\"id\":1}\n{\"id\":2,\"x\":\"u\"}\n{\"id\":3,\"y\":\"w\"}\n");
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    const std::vector<Case> cases = {
        {{"head", "a.json", "--csv", "-n", "0"}, "id\n"},
        {{"head", "a.json", "--csv", "-n", "1"}, "id\n1\n"},
        {{"head", "a.json", "--csv", "-n", "2"}, "id,x\n1,\n2,u\n"},
        {{"head", "a.json", "--csv"}, "id,x,y\n1,,\n2,u,\n3,,w\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        auto r = run_quorvex(RunOptions{c.args, dir.path()});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
    }
}
