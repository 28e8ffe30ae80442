// The profile a run's settings came from, as the report payload and the summary
// name it: only runs made from a profile carry the key.
#include <gtest/gtest.h>

#include "output/payload.h"
#include "output/summary.h"
#include "sample_outcomes.h"

using namespace quorvex;
using namespace quorvex::samples;

TEST(RunProfileOption, NamedOnlyWhenAProfileWasUsed) {
    CompareOutcome o = basic_outcome();
    auto plain = build_report_payload(o);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->find("\"profile\""), std::string::npos);
    EXPECT_EQ(render_summary_json(o).find("\"profile\""), std::string::npos);

    o.options.profile = "nightly \"eu\"";
    auto named = build_report_payload(o);
    ASSERT_TRUE(named);
    EXPECT_NE(named->find(R"("export_dir":null,"profile":"nightly \"eu\""}})"), std::string::npos) << *named;
    EXPECT_NE(render_summary_json(o).find(R"("profile": "nightly \"eu\"")"), std::string::npos);
}
