// The one-pass join through the binary: when the engine takes it (inputs over the
// memory budget, or QUORVEX_FUSED_JOIN), its phase lines, and reports, counts and
// exports identical to the two-pass join's.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "counts_line.h"
#include "harness.h"
#include "number_note.h"
#include "report_cut_note.h"
#include "report_page_payload.h"
#include "table_text.h"
#include "test_scale.h"

using e2e::run_quorvex;
using e2e::RunOptions;
using e2e::TempDir;

namespace {

using Env = std::map<std::string, std::optional<std::string>>;

// The run as the two-pass join makes it: the variable removed, a budget no input passes.
const Env kTwoPass = {{"QUORVEX_FUSED_JOIN", std::nullopt}, {"QUORVEX_MEMORY", "1T"}};
// Forced: the one-pass join, cross-checked by the binary itself.
const Env kForced = {{"QUORVEX_FUSED_JOIN", "1"}, {"QUORVEX_MEMORY", "1T"}};
// Chosen by the budget: the one-pass join alone.
const Env kOverBudget = {{"QUORVEX_FUSED_JOIN", std::nullopt}, {"QUORVEX_MEMORY", "2"}};

Env with(Env env, const std::string& name, std::optional<std::string> value) {
    env[name] = std::move(value);
    return env;
}

// The report page's payload without the time and the seconds of the run and
// the folder of the files.
std::string masked_payload(const std::string& page) {
    std::string payload = report_page::joined_payload(page);
    size_t from = payload.find("\"seconds\":");
    size_t generated = payload.find(",\"generated\":\"", from);
    if (from == std::string::npos || generated == std::string::npos) return payload;
    size_t end = payload.find('"', generated + 14);
    payload.erase(from, end + 1 - from);
    static const std::regex path(R"("path":"[^"]*")");
    return std::regex_replace(payload, path, "\"path\":\"\"");
}

struct Outcome {
    int status = -1;
    std::string out, err, payload;
};

Outcome run_in(const TempDir& dir, std::vector<std::string> args, const Env& env) {
    args.insert(args.end(), {"-o", "r.html", "--no-compress"});
    auto r = run_quorvex(RunOptions{args, dir.path(), env});
    return Outcome{r.status, e2e::mask_seconds(r.out), r.err, masked_payload(dir.read("r.html"))};
}

void expect_same(const Outcome& x, const Outcome& y) {
    EXPECT_TRUE(e2e::nothing_or_number_note(e2e::without_cut_note(y.err))) << y.err;
    EXPECT_EQ(x.err, y.err);
    EXPECT_EQ(x.status, y.status);
    EXPECT_EQ(x.out, y.out);
    EXPECT_EQ(x.payload, y.payload);
}

// The phase labels printed under QUORVEX_PHASES.
std::vector<std::string> phase_labels(const std::string& err) {
    std::vector<std::string> labels;
    std::regex line(R"(  (.*?) +[0-9]+\.[0-9]{3}s)");
    for (std::sregex_iterator it(err.begin(), err.end(), line), end; it != end; ++it) labels.push_back((*it)[1]);
    return labels;
}

bool took_one_pass(const std::string& err) {
    auto labels = phase_labels(err);
    return std::find(labels.begin(), labels.end(), "fused join") != labels.end();
}

const std::vector<std::string> kValues = {"", "a", "A", "b", "x,y", "q\"r", "l\nb", "\xC3\xA9", "1.0", "1", "  "};

// A random pair of tables with keys repeated on both sides and B in another order,
// written as CSV or NDJSON.
std::pair<std::string, std::string> random_pair(std::mt19937_64& rng, bool json_a, bool json_b) {
    const std::vector<std::string> header = {"k1", "k2", "v1", "v2"};
    std::vector<std::vector<std::string>> a, b;
    const size_t rows = 1 + rng() % 30, keys = 2 + rng() % 12;
    for (size_t i = 0; i < rows; ++i)
        a.push_back({"k" + std::to_string(rng() % keys), kValues[rng() % 3], kValues[rng() % kValues.size()],
                     kValues[rng() % kValues.size()]});
    for (const auto& row : a) {
        if (rng() % 6 == 0) continue;
        auto copy = row;
        if (rng() % 3 == 0) copy[2] = kValues[rng() % kValues.size()];
        b.push_back(copy);
        if (rng() % 10 == 0) b.push_back(copy);
    }
    for (size_t extra = rng() % 4; extra > 0; --extra)
        b.push_back({"n" + std::to_string(rng() % keys), "a", kValues[rng() % kValues.size()], "z"});
    std::shuffle(b.begin(), b.end(), rng);
    auto write = [&](const std::vector<std::vector<std::string>>& table, bool json) {
        std::string out;
        if (!json) out = "k1,k2,v1,v2\n";
        for (const auto& row : table) {
            std::string line;
            for (size_t c = 0; c < header.size(); ++c) {
                if (json)
                    line += (c ? "," : "{") + json_string(header[c]) + ":" + json_string(row[c]);
                else
                    line += (c ? "," : "") + csv_cell(row[c]);
            }
            out += line + (json ? "}\n" : "\n");
        }
        return out;
    };
    return {write(a, json_a), write(b, json_b)};
}

// Forced or chosen by the budget, the one-pass join gives the two-pass join's
// counts line and report page on random pairs of CSV and NDJSON files.
TEST(OnePassJoin, SameReportAsTheTwoPassJoin) {
    std::mt19937_64 rng(515);
    for (size_t round = 0; round < scaled_cases(60); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const bool json_a = rng() % 4 == 0, json_b = rng() % 4 == 0;
        auto [a, b] = random_pair(rng, json_a, json_b);
        TempDir dir;
        const std::string name_a = json_a ? "a.ndjson" : "a.csv", name_b = json_b ? "b.ndjson" : "b.csv";
        dir.write(name_a, a);
        dir.write(name_b, b);
        std::vector<std::string> args = {
            "compare", name_a, name_b, "--key", rng() % 2 ? "k1" : "k1,k2", "--threads", std::to_string(2 + rng() % 7)};
        if (rng() % 3 == 0) args.insert(args.end(), {"--max-rows", std::to_string(1 + rng() % 3)});
        Outcome plain = run_in(dir, args, kTwoPass);
        Outcome forced = run_in(dir, args, kForced);
        Outcome budget = run_in(dir, args, kOverBudget);
        expect_same(forced, plain);
        expect_same(budget, plain);
        if (testing::Test::HasFailure()) {
            ADD_FAILURE() << "A:\n" << a << "\nB:\n" << b;
            return;
        }
    }
}

// When the engine takes the one-pass join.
TEST(OnePassJoin, ChosenOverTheBudgetOrWhenForced) {
    TempDir dir;
    dir.write("a.csv", "id,v\n1,a\n2,b\n3,c\n");
    dir.write("b.csv", "id,v\n3,c\n1,x\n4,d\n");
    struct Case {
        std::string what;
        Env env;
        std::vector<std::string> extra;
        bool one_pass;
    };
    const std::vector<Case> cases = {
        {"forced", kForced, {}, true},
        {"forced with 0", with(kForced, "QUORVEX_FUSED_JOIN", "0"), {}, false},
        {"forced with an empty value", with(kForced, "QUORVEX_FUSED_JOIN", ""), {}, false},
        {"forced with invalid UTF-8", with(kForced, "QUORVEX_FUSED_JOIN", "\xff"), {}, false},
        {"forced with --trim", kForced, {"--trim"}, false},
        {"forced with --ignore-case", kForced, {"--ignore-case"}, false},
        {"forced with --empty-is-null", kForced, {"--empty-is-null"}, false},
        {"forced with a tolerance", kForced, {"--tolerance", "0.5"}, false},
        {"forced with --export-dir", kForced, {"--export-dir", "e"}, true},
        {"over the budget", kOverBudget, {}, true},
        {"over the budget of --memory", kTwoPass, {"--memory", "2"}, true},
        {"over the budget with one thread", kOverBudget, {"--threads", "1"}, false},
        {"over the budget with --export-dir", kOverBudget, {"--export-dir", "e"}, false},
        {"over the budget with --trim", kOverBudget, {"--trim"}, false},
        {"within the budget", kTwoPass, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"compare", "a.csv", "b.csv", "-k", "id"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        auto given = [&](const char* name) { return std::find(args.begin(), args.end(), name) != args.end(); };
        if (!given("--export-dir")) args.push_back("--summary");
        if (!given("--threads")) args.insert(args.end(), {"--threads", "4"});
        auto r = run_quorvex(RunOptions{args, dir.path(), with(c.env, "QUORVEX_PHASES", "1")});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(took_one_pass(r.err), c.one_pass) << r.err;
    }
}

// The one-pass path's phase lines: B's index, A's sweep with the join, the
// assembly's five sub-phases inside "fused join", then the duplicate sections.
TEST(OnePassJoin, PhaseLines) {
    TempDir dir;
    dir.write("a.csv", "id,v\n1,a\n2,b\n2,c\n");
    dir.write("b.csv", "id,v\n2,b\n1,x\n");
    auto r = run_quorvex(RunOptions{{"compare", "a.csv", "b.csv", "-k", "id", "--summary", "--threads", "2"},
                                    dir.path(),
                                    with(kOverBudget, "QUORVEX_PHASES", "")});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(phase_labels(r.err),
              (std::vector<std::string>{"B sweep (parallel)", "B index insert (serial)", "A sweep (parallel)",
                                        "A index insert (serial)", "  join chunks (par)", "  merge parts (serial)",
                                        "  row values (par)", "  sorts (serial)", "  changed cells (par)", "fused join",
                                        "duplicate sections", "assemble"}));
}

// Forced with --export-dir: the exports come from the two-pass join once the
// counters agree, and equal those of a plain run.
TEST(OnePassJoin, ExportsEqualThoseOfThePlainRun) {
    std::mt19937_64 rng(8);
    for (size_t round = 0; round < scaled_cases(10); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const bool json_b = round % 3 == 0;
        auto [a, b] = random_pair(rng, false, json_b);
        const std::string name_b = json_b ? "b.ndjson" : "b.csv";
        TempDir plain_dir, forced_dir;
        for (const TempDir* dir : {&plain_dir, &forced_dir}) {
            dir->write("a.csv", a);
            dir->write(name_b, b);
        }
        const std::vector<std::string> args = {"compare",    "a.csv", name_b,         "--key", "k1",
                                               "--max-rows", "1",     "--export-dir", "e"};
        expect_same(run_in(forced_dir, args, kForced), run_in(plain_dir, args, kTwoPass));
        for (const char* file : {"e/added.csv", "e/removed.csv", "e/changed.csv"})
            EXPECT_EQ(forced_dir.read(file), plain_dir.read(file)) << file;
    }
}

// Parquet sides never count as text: the budget leaves them to the two-pass
// join, and a forced one-pass join over them gives the same result.
TEST(OnePassJoin, ParquetSides) {
    const std::string plain_file = e2e::data_path("parquet/wasm_plain_required_v1.parquet");
    const std::string dict_file = e2e::data_path("parquet/wasm_dict_required_v2.parquet");
    TempDir dir;
    auto csv = run_quorvex(RunOptions{{"head", "--csv", "-n", "1000", plain_file}});
    ASSERT_EQ(csv.status, 0);
    std::string edited = csv.out;
    edited.erase(edited.find('\n', edited.size() / 2) + 1);  // the second half removed
    dir.write("plain.csv", edited);
    for (const auto& [a, b] : std::vector<std::pair<std::string, std::string>>{
             {plain_file, dict_file}, {plain_file, "plain.csv"}, {"plain.csv", dict_file}}) {
        SCOPED_TRACE(a + " / " + b);
        std::vector<std::string> args = {"compare", a, b, "-k", "i32_seq", "--threads", "3", "--max-rows", "4"};
        auto budget = run_quorvex(RunOptions{args, dir.path(), with(kOverBudget, "QUORVEX_PHASES", "1")});
        EXPECT_FALSE(took_one_pass(budget.err));
        Outcome plain = run_in(dir, args, kTwoPass);
        Outcome forced = run_in(dir, args, kForced);
        expect_same(forced, plain);
    }
}

}  // namespace
