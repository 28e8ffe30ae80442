// The column plan under --map: B's names of the mapped key and compared columns,
// the one-sided lists without them, and the mappings refused.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "diff/column_plan.h"

using namespace quorvex;

namespace {

using Names = std::vector<std::string>;

// The file names a.csv and b.csv are the ones that appear in the refusal messages.
EngineSettings mapped(Names key, std::vector<ColumnMapping> column_map) {
    EngineSettings s;
    s.key = std::move(key);
    s.column_map = std::move(column_map);
    s.name_a = "a.csv";
    s.name_b = "b.csv";
    return s;
}

// compared and compared_b line up by position. The mapped names drop out of the one-sided lists,
// and side_column_names lists the key and then the compared columns, using B's names when its flag
// is true.
TEST(ColumnMapPlan, MappedColumnsAreComparedByTheirNamesInEachFile) {
    const Names a = {"id", "email", "zip", "only_a"};
    const Names b = {"ID", "postcode", "email_address", "only_b"};
    auto plan =
        resolve_column_plan(a, b, mapped({"id"}, {{"email", "email_address"}, {"zip", "postcode"}, {"id", "ID"}}));
    ASSERT_TRUE(plan) << plan.error().message;
    EXPECT_EQ(plan->compared, (Names{"email", "zip"}));
    EXPECT_EQ(plan->compared_b, (Names{"email_address", "postcode"}));
    EXPECT_EQ(plan->key_b, (Names{"ID"}));
    EXPECT_EQ(plan->only_in_a, (Names{"only_a"}));
    EXPECT_EQ(plan->only_in_b, (Names{"only_b"}));
    EXPECT_EQ(side_column_names({"id"}, *plan, false), (Names{"id", "email", "zip"}));
    EXPECT_EQ(side_column_names({"id"}, *plan, true), (Names{"ID", "email_address", "postcode"}));
}

TEST(ColumnMapPlan, UnmappedPlanNamesBLikeA) {
    // Without a map, B's names are A's, even though B holds its columns in another order.
    auto plan = resolve_column_plan({"id", "x"}, {"x", "id"}, mapped({"id"}, {}));
    ASSERT_TRUE(plan) << plan.error().message;
    EXPECT_EQ(plan->compared_b, plan->compared);
    EXPECT_EQ(plan->key_b, (Names{"id"}));
}

TEST(ColumnMapPlan, SwappedNamesAreComparedCrosswise) {
    // A's p is compared with B's q and A's q with B's p, so no column is one-sided.
    auto plan = resolve_column_plan({"id", "p", "q"}, {"id", "p", "q"}, mapped({"id"}, {{"p", "q"}, {"q", "p"}}));
    ASSERT_TRUE(plan) << plan.error().message;
    EXPECT_EQ(plan->compared, (Names{"p", "q"}));
    EXPECT_EQ(plan->compared_b, (Names{"q", "p"}));
    EXPECT_TRUE(plan->only_in_a.empty());
    EXPECT_TRUE(plan->only_in_b.empty());
}

TEST(ColumnMapPlan, OtherSettingsNameColumnsByAsName) {
    // The compare list and the per-column tolerances name a column by A's name. Naming it by B's
    // name is refused, and the message gives the name to use.
    EngineSettings s = mapped({"id"}, {{"email", "email_address"}});
    s.compare = Names{"email"};
    s.rules.column_tolerances = {{"email", 0.5}};
    auto plan = resolve_column_plan({"id", "email", "n"}, {"id", "email_address", "n"}, s);
    ASSERT_TRUE(plan) << plan.error().message;
    EXPECT_EQ(plan->compared, (Names{"email"}));
    s.compare = Names{"email_address"};
    auto refused = resolve_column_plan({"id", "email", "n"}, {"id", "email_address", "n"}, s);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              "email_address is b.csv's name of a.csv's email (--map email=email_address); name it email");
}

TEST(ColumnMapPlan, UnfitMappingsAreRefused) {
    struct Case {
        Names a, b;
        std::vector<ColumnMapping> column_map;
        std::string error;
    };
    // The refused mappings are an unknown name on either side, a column mapped twice from either
    // side, and a mapping whose target name also exists unmapped on the other side, which would
    // give a column two counterparts.
    const std::vector<Case> cases = {
        {{"id", "email"},
         {"id", "email_address"},
         {{"emial", "email_address"}},
         "--map: a.csv has no column emial; it has email"},
        {{"id", "email"},
         {"id", "email_address"},
         {{"email", "email_adress"}},
         "--map: b.csv has no column email_adress; it has email_address"},
        {{"id", "email"},
         {"id", "email_address", "mail"},
         {{"email", "email_address"}, {"email", "mail"}},
         "--map: a.csv's column email is mapped twice (to email_address and to mail); map it once"},
        {{"id", "email", "mail"},
         {"id", "email_address"},
         {{"email", "email_address"}, {"mail", "email_address"}},
         "--map: b.csv's column email_address is mapped twice (from email and from mail); map it once"},
        {{"id", "email"},
         {"id", "email", "email_address"},
         {{"email", "email_address"}},
         "--map email=email_address: b.csv has a column email too, so a.csv's email would have two counterparts; "
         "map b.csv's email as well, or leave this mapping out"},
        {{"id", "email", "email_address"},
         {"id", "email_address"},
         {{"email", "email_address"}},
         "--map email=email_address: a.csv has a column email_address too, so b.csv's email_address would have two "
         "counterparts; map a.csv's email_address as well, or leave this mapping out"},
    };
    for (const auto& c : cases) {
        auto plan = resolve_column_plan(c.a, c.b, mapped({"id"}, c.column_map));
        ASSERT_FALSE(plan) << c.error;
        EXPECT_EQ(plan.error().message, c.error);
    }
}

TEST(ColumnMapPlan, ShownNames) {
    // A pair whose names differ shows as "A (B)", and a pair with equal names shows once.
    // show_mapped_names rewrites the list in place and leaves unmapped names alone.
    EXPECT_EQ(shown_column_name("email", "email_address"), "email (email_address)");
    EXPECT_EQ(shown_column_name("id", "id"), "id");
    Names names = {"id", "email", "other"};
    show_mapped_names(names, {{"email", "email_address"}, {"id", "ID"}});
    EXPECT_EQ(names, (Names{"id (ID)", "email (email_address)", "other"}));
}

}  // namespace
