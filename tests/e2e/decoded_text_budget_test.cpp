// Decoded input text held in memory counts against the memory budget the turbo
// engine plans its join with: two text inputs larger than what is left of it
// take the one-pass join (the "fused join" phase line under QUORVEX_PHASES),
// where the same text as plain files, which hold no memory of the run's, takes
// the two-pass join. Either way the counts line is the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "compressed_text.h"
#include "counts_line.h"
#include "harness.h"

using e2e::run_quorvex;
using e2e::RunOptions;
using e2e::TempDir;

namespace {

// About 150 KB of CSV text: `rows` rows, every `changed`th one's amount different.
std::string table_text(int rows, int changed) {
    std::string text = "id,name,amount\n";
    for (int i = 0; i < rows; ++i)
        text += std::to_string(i) + ",name number " + std::to_string(i) + "," +
                std::to_string(i % 100 + (changed > 0 && i % changed == 0 ? 1 : 0)) + "\n";
    return text;
}

bool took_one_pass(const std::string& err) {
    static const std::regex line(R"(\n? *fused join +[0-9]+\.[0-9]{3}s)");
    return std::regex_search(err, line);
}

TEST(DecodedTextBudget, TextHeldInMemoryLeavesTheJoinLessBudget) {
    TempDir dir;
    const std::string a = table_text(6000, 0), b = table_text(6000, 7);
    ASSERT_GT(a.size() + b.size(), 250000u);
    ASSERT_LT(a.size() + b.size(), 350000u);
    dir.write("a.csv", a);
    dir.write("b.csv", b);
    dir.write("a.gz", gzip_member(a));
    dir.write("b.zst", zstd_frame(b));
    // --memory 800K: a budget of 400 KB, of which the decoded texts may hold
    // 200 KB, shared evenly between the inputs decoded; a text that does not fit
    // its share goes whole to a scratch file. The plain pair (300 KB) is within
    // the budget. One side decoded is held (150 KB) and leaves 250 KB, which the
    // pair passes; both sides decoded (100 KB a side) go to scratch files and
    // leave the budget whole. With --memory 2M the held side leaves enough.
    struct Case {
        std::string a, b, memory;
        bool one_pass;
    };
    const std::vector<Case> cases = {
        {"a.csv", "b.csv", "800K", false}, {"a.csv", "b.zst", "800K", true}, {"a.gz", "b.csv", "800K", true},
        {"a.gz", "b.zst", "800K", false},  {"a.csv", "b.zst", "2M", false},
    };
    std::string want;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a + " " + c.b + " --memory " + c.memory);
        auto r = run_quorvex(RunOptions{
            {"compare", c.a, c.b, "--key", "id", "--summary", "--threads", "2", "--memory", c.memory},
            dir.path(),
            {{"QUORVEX_PHASES", "1"}, {"QUORVEX_FUSED_JOIN", std::nullopt}, {"QUORVEX_MEMORY", std::nullopt}}});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(took_one_pass(r.err), c.one_pass) << r.err;
        if (want.empty()) want = e2e::mask_seconds(r.out);
        EXPECT_EQ(e2e::mask_seconds(r.out), want);
    }
}

}  // namespace
