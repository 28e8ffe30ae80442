// The chunked report-row builder and the row reordering.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine/turbo/row_workers.h"

using namespace quorvex;

namespace {

// The worker count comes from row_builder_workers, and the chunk lengths come from plan_row_chunks
// for that count.
std::vector<uint64_t> chunk_lengths(uint64_t items, uint64_t threads) {
    std::vector<uint64_t> out;
    for (const RowChunk& c : plan_row_chunks(items, row_builder_workers(items, threads))) out.push_back(c.length);
    return out;
}

TEST(RowChunks, Table) {
    struct Case {
        uint64_t items, threads;
        std::vector<uint64_t> lengths;
    };
    // Zero items give no chunk. 4096 items stay one chunk even with 64 threads, while 4097 split
    // into 2049 and 2048. 10000 items on 16 threads form just 3 chunks of 3334, 3334 and 3332, so
    // the shorter remainder goes last. A thread count of 0 behaves like 1.
    const std::vector<Case> cases = {
        {0, 8, {}},
        {1, 8, {1}},
        {4096, 64, {4096}},
        {4097, 8, {2049, 2048}},
        {10000, 16, {3334, 3334, 3332}},
        {10000, 2, {5000, 5000}},
        {100000, 1, {100000}},
        {100000, 0, {100000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.items) + " items, " + std::to_string(c.threads) + " threads");
        EXPECT_EQ(chunk_lengths(c.items, c.threads), c.lengths);
    }
}

TEST(BuildRowsInChunks, OutputInItemOrderForAnyThreadCount) {
    // Each item's row lands at its own index whatever the thread count, and zero items never call
    // the builder.
    const uint64_t m = 20000;
    std::vector<std::string> expected;
    for (uint64_t i = 0; i < m; ++i) expected.push_back(std::to_string(i * 7));
    for (uint64_t threads : {1, 2, 3, 8, 16}) {
        auto built = build_rows_in_chunks<std::string>(
            m, threads, "a test row", [](uint64_t i) -> Result<std::string> { return std::to_string(i * 7); });
        ASSERT_TRUE(built);
        EXPECT_EQ(*built, expected) << threads << " threads";
    }
    auto none = build_rows_in_chunks<std::string>(0, 8, "a test row", [](uint64_t) -> Result<std::string> {
        ADD_FAILURE() << "no item to build";
        return std::string();
    });
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST(BuildRowsInChunks, FirstFailingChunkInChunkOrderIsReported) {
    // 3 chunks of 4096 with 3 threads: chunk 1 fails late, chunk 2 fails at once.
    const uint64_t m = 3 * 4096;
    // Chunk 2 fails at once while chunk 1 fails 50 ms later. The error reported is still chunk
    // 1's, because the first failure in chunk order wins, not the first in time.
    auto built = build_rows_in_chunks<int>(m, 3, "a test row", [](uint64_t i) -> Result<int> {
        if (i == 4096 + 10) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return fail("chunk 1 failed");
        }
        if (i == 2 * 4096) return fail("chunk 2 failed");
        return static_cast<int>(i);
    });
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().message, "chunk 1 failed");
}

TEST(BuildRowsInChunks, SerialBuildStopsAtFirstFailure) {
    uint64_t calls = 0;
    // With one thread, items 0 to 5 are built and the build stops at item 5's failure, so the
    // builder is called 6 times.
    auto built = build_rows_in_chunks<int>(100, 1, "a test row", [&](uint64_t i) -> Result<int> {
        ++calls;
        if (i == 5) return fail("item 5");
        return 0;
    });
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().message, "item 5");
    EXPECT_EQ(calls, 6u);
}

TEST(BuildRowsInChunks, WorkerInternalFailureFailsTheCaller) {
    // An internal failure inside a worker surfaces in the caller as an InternalFailure whose
    // message is "a report row worker" rather than the worker's own text.
    try {
        (void)build_rows_in_chunks<int>(3 * 4096, 3, "a test row", [](uint64_t i) -> Result<int> {
            if (i == 2 * 4096 + 1) internal_failure("broken on purpose");
            return 0;
        });
        ADD_FAILURE() << "no internal failure";
    } catch (const InternalFailure& f) {
        EXPECT_EQ(f.message, "a report row worker");
    }
}

TEST(TakeRowsByIndex, AppliesOneOrderToBothSides) {
    using T = std::optional<std::string>;
    // Position k of the result takes element index[k], so {2,0,1} turns r0,r1,r2 into r2,r0,r1.
    // The same index applied to both sides and to the pairs keeps them aligned.
    std::vector<TextRow> a = {{T("r0")}, {T("r1")}, {T("r2")}};
    std::vector<TextRow> b = {{T("s0")}, {T("s1")}, {T("s2")}};
    std::vector<RowPair> pairs = {{0, 10}, {1, 11}, {2, 12}};
    std::vector<uint64_t> index = {2, 0, 1};
    take_rows_by_index(a, index);
    take_rows_by_index(b, index);
    take_pairs_by_index(pairs, index);
    EXPECT_EQ(a, (std::vector<TextRow>{{T("r2")}, {T("r0")}, {T("r1")}}));
    EXPECT_EQ(b, (std::vector<TextRow>{{T("s2")}, {T("s0")}, {T("s1")}}));
    EXPECT_EQ(pairs, (std::vector<RowPair>{{2, 12}, {0, 10}, {1, 11}}));
}

}  // namespace
