// changed.csv's last column, changed_columns: the compared columns that changed in
// the row under the run's rules, for the rows the report keeps and for those past
// --max-rows, whichever engine ran. The export's cells are the compared values
// (trimmed, lower-cased when the run says so).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "harness.h"
#include "report_cut_note.h"

using e2e::run_quorvex;
using e2e::RunOptions;

namespace {

const char* const kA =
    "id,name,city,amount\n"
    "1,Ann,Oslo,10\n"
    "2,Bob,Rome,20\n"
    "3,Cid,Lima ,30\n"
    "4,Dan,Oslo,40\n"
    "5,Eve,Kyiv,50\n";
const char* const kB =
    "id,name,city,amount\n"
    "1,Anne,Oslo,12\n"
    "2,Bob,ROME,20\n"
    "3,Cid,Lima,30.0001\n"
    "4,Dan,Oslo,40\n"
    "5,Eva,Kiev,50\n";

TEST(ChangedColumnsExport, NamesTheChangedColumnsOfEachRow) {
    struct Case {
        std::string label;
        std::vector<std::string> extra;
        std::string changed;
    };
    const std::string head = "id,name (A),name (B),city (A),city (B),amount (A),amount (B),changed_columns\n";
    const std::vector<Case> cases = {
        {"exact",
         {},
         head + "1,Ann,Anne,Oslo,Oslo,10,12,name;amount\n2,Bob,Bob,Rome,ROME,20,20,city\n"
                "3,Cid,Cid,Lima ,Lima,30,30.0001,city;amount\n5,Eve,Eva,Kyiv,Kiev,50,50,name;city\n"},
        {"trim, ignore case and a tolerance",
         {"--trim", "--ignore-case", "--tolerance", "0.001"},
         head + "1,ann,anne,oslo,oslo,10,12,name;amount\n5,eve,eva,kyiv,kiev,50,50,name;city\n"},
        // Rows past the report's cut name the columns the engine found changed.
        {"one row kept", {"--max-rows", "1"}, ""},
        {"sort-merge engine", {"--engine", "sortmerge"}, ""},
        {"native engine, one row kept", {"--engine", "native", "--max-rows", "1", "--trim"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        dir.write("a.csv", kA);
        dir.write("b.csv", kB);
        std::vector<std::string> args = {"compare", "a.csv", "b.csv", "-k", "id", "--export-dir", "e", "-o", "r.html"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        auto r = run_quorvex(RunOptions{args, dir.path()});
        EXPECT_EQ(e2e::without_cut_note(r.err), "");
        EXPECT_EQ(r.status, 1);
        const bool trims = std::find(c.extra.begin(), c.extra.end(), "--trim") != c.extra.end();
        std::string want = c.changed;
        if (want.empty())
            want =
                head + "1,Ann,Anne,Oslo,Oslo,10,12,name;amount\n2,Bob,Bob,Rome,ROME,20,20,city\n" +
                (trims ? "3,Cid,Cid,Lima,Lima,30,30.0001,amount\n" : "3,Cid,Cid,Lima ,Lima,30,30.0001,city;amount\n") +
                "5,Eve,Eva,Kyiv,Kiev,50,50,name;city\n";
        EXPECT_EQ(dir.read("e/changed.csv"), want);
    }
}

}  // namespace
