// The shard of a key is a fixed function of the key as compared: the same rows
// land in the same shard whatever the process's hash secret, and keys that the
// value rules make equal land together.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

using e2e::run_quorvex;
using e2e::RunOptions;
using e2e::TempDir;

namespace {

// The counts line of one shard, its time masked.
std::string shard_counts(const TempDir& dir, std::vector<std::string> options, const std::string& shard,
                         const std::map<std::string, std::optional<std::string>>& env = {}) {
    std::vector<std::string> args = {"compare", "a.csv", "b.csv", "--key", "id", "--summary"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"--shard", shard, "--partial", "p.part"});
    const e2e::RunResult r = run_quorvex(RunOptions{args, dir.path(), env});
    EXPECT_TRUE(r.status == 0 || r.status == 1) << r.err;
    const size_t end = r.out.find(" | turbo, shard ");
    return r.out.substr(0, end);
}

TEST(ShardKeys, EachShardHoldsTheSameKeysEveryRun) {
    TempDir dir;
    std::string a = "id,v\n", b = "id,v\n";
    for (int i = 0; i < 20; ++i) {
        a += "k" + std::to_string(i) + "," + std::to_string(i) + "\n";
        b += "k" + std::to_string(i) + "," + std::to_string(i % 3) + "\n";
    }
    dir.write("a.csv", a);
    dir.write("b.csv", b);
    const std::vector<std::string> want = {
        "A 6 rows | B 6 rows | matched 6 (changed 5) | added 0 | removed 0 | dup keys A 0 B 0",
        "A 7 rows | B 7 rows | matched 7 (changed 7) | added 0 | removed 0 | dup keys A 0 B 0",
        "A 4 rows | B 4 rows | matched 4 (changed 3) | added 0 | removed 0 | dup keys A 0 B 0",
        "A 3 rows | B 3 rows | matched 3 (changed 2) | added 0 | removed 0 | dup keys A 0 B 0",
    };
    for (int i = 0; i < 4; ++i) {
        const std::string shard = std::to_string(i) + "/4";
        EXPECT_EQ(shard_counts(dir, {}, shard), want[i]);
        EXPECT_EQ(shard_counts(dir, {}, shard, {{"QUORVEX_HASH_SECRET", "000102030405060708090a0b0c0d0e0f"}}), want[i]);
        EXPECT_EQ(shard_counts(dir, {"--threads", "1"}, shard), want[i]);
    }
}

TEST(ShardKeys, KeysTheValueRulesMakeEqualShareAShard) {
    TempDir dir;
    std::string a = "id,v\n", b = "id,v\n";
    for (int i = 0; i < 30; ++i) {
        a += "key" + std::to_string(i) + ",x\n";
        b += "  KEY" + std::to_string(i) + " ,x\n";
    }
    dir.write("a.csv", a);
    dir.write("b.csv", b);
    uint64_t total = 0;
    for (int i = 0; i < 3; ++i) {
        const std::string counts = shard_counts(dir, {"--trim", "--ignore-case"}, std::to_string(i) + "/3");
        // Every key of A meets its B row in its own shard: nothing added or removed.
        EXPECT_NE(counts.find("| added 0 | removed 0 |"), std::string::npos) << counts;
        total += std::stoull(counts.substr(2));
    }
    EXPECT_EQ(total, 30u);
}

}  // namespace
