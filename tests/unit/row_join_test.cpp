// The compare plan, the row join with its byte proofs, and the two-pass join.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/parallel.h"
#include "engine/turbo/key_index.h"
#include "engine/turbo/row_join.h"
#include "engine/turbo/two_pass_join.h"
#include "join_test_util.h"
#include "turbo_index_util.h"

using namespace quorvex;

namespace {

// Indexed keeps a loaded side together with the key index built over it, because the compare plan
// and the row join read the side's text and its index side by side.
struct Indexed {
    LoadedSide side;
    KeyIndex index;
};

// Loads the text with the wanted fields, builds a key index whose key width is the number of key
// columns in s, and prints the index error's message when the build fails.
Indexed indexed(const std::string& text, const std::vector<std::string>& wanted, const EngineSettings& s) {
    LoadedSide side = testing_util::load_text_side(text, wanted, s.key.size());
    auto index = build_key_index(side, s.key.size(), s, 1, "A ");
    EXPECT_TRUE(index) << (index ? "" : index.error().message);
    return Indexed{std::move(side), std::move(*index)};
}

// Every test in this file starts from default settings with the single key column "id".
EngineSettings key_id() {
    EngineSettings s = EngineSettings{};
    s.key = {"id"};
    return s;
}

// PlanCase holds the expectations for one pair of headers. The prefix_fields, last_slot, take and
// skip values are checked only when shared is true, and take and skip are either both set or both
// absent.
struct PlanCase {
    std::string header_a, header_b;
    std::vector<std::string> wanted;
    bool shared;
    uint64_t prefix_fields, last_slot;
    std::optional<std::vector<uint64_t>> take, skip;
};

TEST(ComparePlan, LayoutsAndFieldGroups) {
    // In id,a,b against id,a,b, last_slot is 2 when a then b is wanted but 1 when b then a is
    // wanted, because b (the last header field) sits at wanted position 1 in the second list. In
    // id,skip,v the wanted id and v are each taken once, with one unwanted field skipped between
    // them. In skip,id,v one field is skipped before two are taken. In id,v,tail against
    // id,v,other only the first 2 fields agree, so prefix_fields is 2. A swapped order or a
    // different separator gives no shared layout.
    const std::vector<PlanCase> cases = {
        {"id,a,b", "id,a,b", {"id", "a", "b"}, true, 3, 2, std::nullopt, std::nullopt},
        {"id,a,b", "id,a,b", {"id", "b", "a"}, true, 3, 1, std::nullopt, std::nullopt},
        {"id,skip,v", "id,skip,v", {"id", "v"}, true, 3, 1, std::vector<uint64_t>{1, 1}, std::vector<uint64_t>{1, 0}},
        {"skip,id,v", "skip,id,v", {"id", "v"}, true, 3, 1, std::vector<uint64_t>{0, 2}, std::vector<uint64_t>{1, 0}},
        {"id,v,tail", "id,v,other", {"id", "v"}, true, 2, 1, std::nullopt, std::nullopt},
        {"id,v", "v,id", {"id", "v"}, false, 0, 0, std::nullopt, std::nullopt},
        {"id;v", "id,v", {"id", "v"}, false, 0, 0, std::nullopt, std::nullopt},
    };
    EngineSettings s = key_id();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header_a + " / " + c.header_b);
        // Only the header line is loaded, since the plan is built from the layouts and needs no
        // data rows.
        Indexed a = indexed(c.header_a + "\n", c.wanted, s);
        Indexed b = indexed(c.header_b + "\n", c.wanted, s);
        // The compared count leaves out the one key column.
        auto plan = build_compare_plan(a.side, b.side, b.index, s, c.wanted.size() - 1, false);
        ASSERT_TRUE(plan);
        EXPECT_EQ(plan->proof == RowProof::SharedCsvLayout, c.shared);
        // Neither a shared nor an unshared text layout is ever given the NDJSON proof.
        EXPECT_NE(plan->proof, RowProof::NdjsonRows);
        if (!c.shared) continue;
        EXPECT_EQ(plan->prefix_fields, c.prefix_fields);
        EXPECT_EQ(plan->last_slot, c.last_slot);
        EXPECT_EQ(plan->field_groups.has_value(), c.take.has_value());
        if (c.take) {
            EXPECT_EQ(plan->field_groups->take_counts, *c.take);
            EXPECT_EQ(plan->field_groups->skip_counts, *c.skip);
        }
    }
    // JSON lines get the NDJSON row proof instead of the shared CSV layout, even when both sides
    // are the same text.
    Indexed ja = indexed("{\"id\":\"1\",\"v\":\"a\"}\n", {"id", "v"}, s);
    Indexed jb = indexed("{\"id\":\"1\",\"v\":\"a\"}\n", {"id", "v"}, s);
    auto plan = build_compare_plan(ja.side, jb.side, jb.index, s, 1, false);
    ASSERT_TRUE(plan);
    EXPECT_NE(plan->proof, RowProof::SharedCsvLayout);
    EXPECT_EQ(plan->proof, RowProof::NdjsonRows);
}

// Joins every first row of A's keys in order through one scratch.
struct Joined {
    // The tally collects the join's counts and pair lists. misses is the scratch's miss counter
    // after the last row, and misses_after holds that counter after each row in join order.
    JoinTally tally;
    uint64_t misses = 0;
    std::vector<uint64_t> misses_after;  // per row
};

// The plan and scratch are built once, so the scratch's miss counter carries over from row to row
// as it does in a real join. Each first row of A (one per key) is handed to join_and_compare_row
// with its byte range, its key hash and its ordinal i. keep_all is passed to the plan to keep
// every row pair instead of the capped list.
Joined join_all(const Indexed& a, const Indexed& b, const EngineSettings& s, uint64_t compared, bool keep_all = false) {
    auto plan = build_compare_plan(a.side, b.side, b.index, s, compared, keep_all);
    EXPECT_TRUE(plan);
    Joined out{new_join_tally(compared)};
    PairScratch scratch = new_pair_scratch(plan->cell_count, plan_group_count(*plan));
    const auto& offsets = a.index.offsets;
    uint64_t text_end = side_slab(a.side).size();
    for (uint64_t i = 0; i < a.index.first_rows.size(); ++i) {
        uint32_t r = a.index.first_rows[i];
        // A row ends where the next row's offset starts. The last row has no next offset, so it
        // ends at the end of the side's text, for example r = 1 with two offsets ends at the slab
        // size.
        uint64_t end = r + 1 < offsets.size() ? offsets[r + 1] : text_end;
        join_and_compare_row(*plan, out.tally, scratch, JoinRow{r, offsets[r], end, a.index.hashes[r]}, i,
                             plan->matched_b);
        out.misses_after.push_back(scratch.misses);
    }
    out.misses = scratch.misses;
    return out;
}

// Each case gives two whole files, the expected matched, changed and removed counts, and the miss
// count.
struct JoinCase {
    std::string name, a, b;
    uint64_t matched, changed, removed;
    uint64_t misses;  // the byte proof's misses after the last row
};

TEST(RowJoin, CountsAndByteProofs) {
    // The cases separate equal counts from byte proofs. Quoted against unquoted, and CRLF against
    // LF, count as unchanged rows, yet each costs one miss because the bytes differ. A growing
    // field and a changed field cost a miss and count as changed. Different header orders count no
    // miss even with a changed row.
    const std::vector<JoinCase> cases = {
        {"identical rows are proven from bytes", "id,v,w\n1,a,x\n2,b,y\n", "id,v,w\n2,b,y\n1,a,x\n", 2, 0, 0, 0},
        {"a field that only grows", "id,v\n1,ab\n", "id,v\n1,abc\n", 1, 1, 0, 1},
        {"a changed middle field", "id,v,w\n1,a,x\n", "id,v,w\n1,b,x\n", 1, 1, 0, 1},
        {"removed", "id,v\n1,a\n2,b\n", "id,v\n1,a\n", 1, 0, 1, 0},
        {"a short row joins through its cells", "id,v,w\n1\n", "id,v,w\n1,,\n", 1, 0, 0, 0},
        {"quoted line feed and doubled quote", "id,v\n1,\"a\n\"\"b\"\"\"\n", "id,v\n1,\"a\n\"\"b\"\"\"\n", 1, 0, 0, 0},
        {"quoted on one side only", "id,v\n\"1\",\"a\"\n", "id,v\n1,a\n", 1, 0, 0, 1},
        {"unwanted fields between wanted ones differ", "id,skip,v\n1,x,a\n", "id,skip,v\n1,y,a\n", 1, 0, 0, 0},
        {"unwanted fields, wanted one differs", "id,skip,v\n1,x,a\n", "id,skip,v\n1,x,b\n", 1, 1, 0, 1},
        {"different header orders", "id,v\n1,a\n2,b\n", "v,id\nb,2\nc,1\n", 2, 1, 0, 0},
        {"CRLF against LF", "id,v\r\n1,a\r\n", "id,v\n1,a\n", 1, 0, 0, 1},
        {"a blank line after one side's row", "id,v\n1,a\n\n2,b\n", "id,v\n2,b\n1,a\n", 2, 0, 0, 0},
        {"the same short row on both sides", "id,v,w\n1\n", "id,v,w\n1\n", 1, 0, 0, 0},
        {"a last row without its line feed", "id,v\n1,a", "id,v\n1,a\n", 1, 0, 0, 0},
        {"a short last row against a full one", "id,v,w\n1,a", "id,v,w\n1,a,x\n", 1, 1, 0, 0},
        {"a last row against a longer one", "id,v,w\n1,a,x", "id,v,w\n1,a,x,y\n", 1, 0, 0, 0},
    };
    EngineSettings s = key_id();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> wanted = {"id", "v"};
        // Only a case whose A header contains ",w" also compares w, so one or two fields are
        // compared.
        if (c.a.find(",w") != std::string::npos) wanted.push_back("w");
        Indexed a = indexed(c.a, wanted, s);
        Indexed b = indexed(c.b, wanted, s);
        Joined j = join_all(a, b, s, wanted.size() - 1);
        EXPECT_EQ(j.tally.matched, c.matched);
        EXPECT_EQ(j.tally.changed, c.changed);
        EXPECT_EQ(j.tally.removed, c.removed);
        EXPECT_EQ(j.misses, c.misses);
    }
}

// Key 1 blanks v (x to empty), key 2 fills it (empty to z), key 3 changes its case (p to P), and
// key 4 is missing from B. So column_changed for v counts all 3 rows, including the blanked and
// filled ones, while w never changes. Each pair holds the A row and the B row, and the removed row
// has kNoRow on the B side.
TEST(RowJoin, ColumnCountersAndPairs) {
    EngineSettings s = key_id();
    Indexed a = indexed("id,v,w\n1,x,\n2,,y\n3,p,q\n4,a,b\n", {"id", "v", "w"}, s);
    Indexed b = indexed("id,v,w\n1,,\n2,z,y\n3,P,q\n5,a,b\n", {"id", "v", "w"}, s);
    Joined j = join_all(a, b, s, 2);
    EXPECT_EQ(j.tally.column_changed, (std::vector<uint64_t>{3, 0}));
    EXPECT_EQ(j.tally.column_blanked, (std::vector<uint64_t>{1, 0}));
    EXPECT_EQ(j.tally.column_filled, (std::vector<uint64_t>{1, 0}));
    EXPECT_EQ(j.tally.changed_pairs, (std::vector<RowPair>{{0, 0}, {1, 1}, {2, 2}}));
    EXPECT_EQ(j.tally.removed_rows, (std::vector<RowPair>{{3, kNoRow}}));
}

TEST(RowJoin, PairListsKeepOneMoreThanMaxRowsUnlessExporting) {
    // Keys 0 to 4 are on both sides with v changed from a to b. Keys 10 to 14 exist only in A, so
    // they give 5 removed rows.
    std::string a = "id,v\n", b = "id,v\n";
    for (int i = 0; i < 5; ++i) {
        a += std::to_string(i) + ",a\n";
        b += std::to_string(i) + ",b\n";
    }
    for (int i = 10; i < 15; ++i) a += std::to_string(i) + ",a\n";
    EngineSettings s = key_id();
    s.max_rows = 2;
    Indexed ia = indexed(a, {"id", "v"}, s), ib = indexed(b, {"id", "v"}, s);
    // With max_rows 2 the counts still hold all 5 changed and 5 removed rows, but each list keeps
    // 3, which is max_rows plus one. Passing keep_all keeps all 5, and keep_rows false keeps no
    // list while still counting.
    Joined capped = join_all(ia, ib, s, 1);
    EXPECT_EQ(capped.tally.changed, 5u);
    EXPECT_EQ(capped.tally.changed_pairs.size(), 3u);
    EXPECT_EQ(capped.tally.removed, 5u);
    EXPECT_EQ(capped.tally.removed_rows.size(), 3u);
    Joined all = join_all(ia, ib, s, 1, true);
    EXPECT_EQ(all.tally.changed_pairs.size(), 5u);
    EXPECT_EQ(all.tally.removed_rows.size(), 5u);
    s.keep_rows = false;
    Joined none = join_all(ia, ib, s, 1);
    EXPECT_EQ(none.tally.changed, 5u);
    EXPECT_TRUE(none.tally.changed_pairs.empty());
    EXPECT_TRUE(none.tally.removed_rows.empty());
}

// After 64 failed proofs in a row the proof is tried only on every 64th row;
// one success starts it again.
TEST(RowJoin, MissCounterPacesTheByteProof) {
    // Keys 0 to 99 differ and keys 100 to 199 are identical.
    std::string a = "id,v\n", b = "id,v\n";
    for (int i = 0; i < 200; ++i) {
        a += std::to_string(i) + ",a\n";
        b += std::to_string(i) + (i < 100 ? ",b\n" : ",a\n");
    }
    EngineSettings s = key_id();
    Indexed ia = indexed(a, {"id", "v"}, s), ib = indexed(b, {"id", "v"}, s);
    Joined j = join_all(ia, ib, s, 1);
    EXPECT_EQ(j.tally.changed, 100u);
    // Rows 0 to 63 each fail the proof, which brings the counter to 64. It still reads 64 after
    // row 99, so it does not climb past 64 while the proof is paced.
    EXPECT_EQ(j.misses_after[63], 64u);
    EXPECT_EQ(j.misses_after[99], 64u);
    // Rows 100 to 127 are identical but not tried; row 128 is, and proves equal.
    EXPECT_EQ(j.misses_after[127], 64u);
    EXPECT_EQ(j.misses_after[128], 0u);
    EXPECT_EQ(j.misses_after[199], 0u);
}

TEST(RowJoin, NormalisedEqualityAndTolerance) {
    // With trim on, " a" equals "a" and the key " 4" finds key 4. With tolerance 0.5, 1.0 against
    // 1.4 (a difference of 0.4) is equal, but 1 against 1.6 (a difference of 0.6) is not. So only
    // A row 2 (key 3) changes.
    EngineSettings s = key_id();
    s.rules.trim = true;
    s.rules.tolerance = 0.5;
    Indexed a = indexed("id,v\n1, a\n2,1.0\n3,1\n 4,x\n", {"id", "v"}, s);
    Indexed b = indexed("id,v\n1,a\n2,1.4\n3,1.6\n4,x\n", {"id", "v"}, s);
    Joined j = join_all(a, b, s, 1);
    EXPECT_EQ(j.tally.matched, 4u);
    EXPECT_EQ(j.tally.changed, 1u);
    EXPECT_EQ(j.tally.changed_pairs, (std::vector<RowPair>{{2, 2}}));
}

TEST(RowJoin, JsonRowsAndDecodedSides) {
    EngineSettings s = key_id();
    // The unwanted x differs in row 1 without counting, and row 2 joins although its fields come
    // in another order. Only v changing from b to c in row 2 counts.
    Indexed a = indexed("{\"id\":\"1\",\"v\":\"a\",\"x\":1}\n{\"id\":\"2\",\"v\":\"b\"}\n", {"id", "v"}, s);
    Indexed b = indexed("{\"id\":\"1\",\"v\":\"a\",\"x\":2}\n{\"v\":\"c\",\"id\":\"2\"}\n", {"id", "v"}, s);
    Joined j = join_all(a, b, s, 1);
    EXPECT_EQ(j.tally.matched, 2u);
    EXPECT_EQ(j.tally.changed, 1u);

    // A decoded (Parquet-like) side against a CSV side.
    using T = std::optional<std::string>;
    // Three decoded rows of two columns, where key 2 has a null v.
    LoadedSide cols = testing_util::make_laid_out_side({{T("1"), T("a")}, {T("2"), std::nullopt}, {T("3"), T("c")}}, 2);
    // The key is one column wide here as well.
    auto index = build_key_index(cols, 1, s, 1, "A ");
    ASSERT_TRUE(index);
    Indexed decoded{std::move(cols), std::move(*index)};
    Indexed text = indexed("id,v\n1,a\n2,\n3,d\n", {"id", "v"}, s);
    // Key 2's null cell against the CSV's empty field counts as matched. So the only change is key
    // 3, where c becomes d, at A row 2 and B row 2.
    Joined k = join_all(decoded, text, s, 1);
    EXPECT_EQ(k.tally.matched, 3u);
    EXPECT_EQ(k.tally.changed, 1u);
    EXPECT_EQ(k.tally.changed_pairs, (std::vector<RowPair>{{2, 2}}));
}

TEST(TwoPassJoin, BlockCounts) {
    // Up to 65536 keys form one block, and one more key makes 2. Splitting 65537 into 2 blocks
    // puts the point at 32768.
    EXPECT_EQ(join_block_count(0), 1u);
    EXPECT_EQ(join_block_count(16383), 1u);
    EXPECT_EQ(join_block_count(16384), 1u);
    EXPECT_EQ(join_block_count(65536), 1u);
    EXPECT_EQ(join_block_count(65537), 2u);
    EXPECT_EQ(split_point(1, 65537, 2), 32768u);
}

// Many blocks and threads give the counts and rows of one thread.
TEST(TwoPassJoin, SameResultForAnyThreadCount) {
    // A has 70000 keys, which is more than one block. B lacks every fifth key, giving 14000
    // removed, and adds 100 keys starting with n. The changed list holds 21 rows, which is
    // max_rows 20 plus one. Every field of the result from 2, 5 and 8 threads must equal the
    // result from one thread.
    std::string a = "id,v\n", b = "id,v\n";
    for (int i = 0; i < 70000; ++i) {
        a += std::to_string(i) + "," + std::to_string(i % 7) + "\n";
        if (i % 5 != 0) b += std::to_string(i) + "," + std::to_string(i % 9) + "\n";
    }
    for (int i = 0; i < 100; ++i) b += "n" + std::to_string(i) + ",x\n";
    EngineSettings s = key_id();
    s.max_rows = 20;
    Indexed ia = indexed(a, {"id", "v"}, s), ib = indexed(b, {"id", "v"}, s);
    const std::vector<std::string> compared{"v"};
    s.threads = 1;
    auto one = run_two_pass_join(JoinInputs{ia.side, ia.index, ib.side, ib.index, s, compared}, false);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->counts.removed, 14000u);
    EXPECT_EQ(one->counts.added, 100u);
    EXPECT_EQ(one->changed.size(), 21u);
    for (uint64_t threads : {2, 5, 8}) {
        s.threads = threads;
        auto many = run_two_pass_join(JoinInputs{ia.side, ia.index, ib.side, ib.index, s, compared}, false);
        ASSERT_TRUE(many);
        EXPECT_EQ(many->counts, one->counts);
        EXPECT_EQ(many->columns, one->columns);
        EXPECT_EQ(many->changed, one->changed);
        EXPECT_EQ(many->added, one->added);
        EXPECT_EQ(many->removed, one->removed);
    }
}

TEST(TwoPassJoin, EmptyAAddsEveryKeyOfB) {
    // A has a header and no rows. B has key 2 twice, giving one duplicate key over 2 rows. Each
    // distinct key is added once, key 1 comes before key 2 although B lists key 2 first, and key 2
    // is reported with its first row, b.
    EngineSettings s = key_id();
    Indexed a = indexed("id,v\n", {"id", "v"}, s);
    Indexed b = indexed("id,v\n2,b\n1,a\n2,c\n", {"id", "v"}, s);
    const std::vector<std::string> compared{"v"};
    s.threads = 4;
    auto diff = run_two_pass_join(JoinInputs{a.side, a.index, b.side, b.index, s, compared}, false);
    ASSERT_TRUE(diff);
    EXPECT_EQ(diff->counts.added, 2u);
    EXPECT_EQ(diff->counts.b_dup_keys, 1u);
    EXPECT_EQ(diff->counts.b_dup_rows, 2u);
    using T = std::optional<std::string>;
    ASSERT_EQ(diff->added.size(), 2u);
    EXPECT_EQ(diff->added[0], (ReportRow{ReportCell::text(T("1")), ReportCell::text(T("a"))}));
    EXPECT_EQ(diff->added[1], (ReportRow{ReportCell::text(T("2")), ReportCell::text(T("b"))}));
}

}  // namespace
