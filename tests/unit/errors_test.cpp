#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>

#include "base/alloc.h"
#include "base/error.h"
#include "base/failed_allocation.h"
#include "base/parallel.h"
#include "base/phase_timer.h"
#include "base/process_switches.h"
#include "process_switches_scope.h"

using namespace quorvex;

namespace {

TEST(Errors, OutOfMemoryTexts) {
    const std::vector<std::pair<uint64_t, std::string>> cases = {
        {1048575, "1023 KB"}, {1048576, "1 MB"}, {1572863, "1 MB"},
        {1023, "1023 bytes"}, {1024, "1 KB"},    {UINT64_MAX, "17592186044415 MB"}};
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(make_out_of_memory_error("one hash per row", bytes).message,
                  "out of memory: one hash per row needs " + text);
    // A second error still builds its message after the reserve is gone.
    EXPECT_EQ(make_out_of_memory_error("x", 1).message, "out of memory: x needs 1 bytes");
}

TEST(Errors, FallibleRequestsReportLabelAndSize) {
    std::vector<uint64_t> v = {1, 2, 3};
    auto r = try_reserve_more(v, UINT64_MAX / 4, kLabelRowHandles);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "out of memory: one handle per row needs 17592186044415 MB");
    EXPECT_EQ(v, (std::vector<uint64_t>{1, 2, 3}));
    auto big = try_alloc_filled<uint32_t>(1ull << 61, 0, kLabelRowsPerKey);
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().message, "out of memory: one row per distinct key needs 8796093022208 MB");
    auto ok = try_alloc_filled<uint32_t>(3, 1, kLabelCountsPerKey);
    EXPECT_EQ(*ok, (std::vector<uint32_t>{1, 1, 1}));
    EXPECT_TRUE(try_alloc_empty<uint64_t>(0, kLabelChangedRowIndex));
}

TEST(Errors, CheckedCopies) {
    EXPECT_EQ(*copy_bytes_to_string_checked("abc", "a report cell"), "abc");
    EXPECT_EQ(*copy_bytes_to_string_checked("a\xff", "a report cell"), "");
    EXPECT_EQ(*copy_optional_bytes_to_string_checked(std::nullopt, "x"), std::nullopt);
}

TEST(Errors, LabelledWriter) {
    std::string buffer;
    LabelledBufferWriter w(buffer, "the report payload");
    EXPECT_TRUE(w.write("abc"));
    EXPECT_TRUE(w.put('d'));
    EXPECT_EQ(buffer, "abcd");
    EXPECT_FALSE(w.pending());
    EXPECT_EQ(w.take_error().message, "out of memory");
}

TEST(Errors, SystemErrorText) {
    EXPECT_EQ(format_io_error(ENOENT).message, "No such file or directory");
    EXPECT_EQ(make_report_write_error("r.html", EACCES).message,
              "cannot write r.html: Permission denied");
}

TEST(Phases, LineFormat) {
    EXPECT_EQ(format_phase_line("A sweep (parallel)", 0.0004), "  A sweep (parallel)           0.000s\n");
    EXPECT_EQ(format_phase_line("x", 12.3456), "  x                           12.346s\n");
    std::string long_name(30, 'n');
    EXPECT_EQ(format_phase_line(long_name, 1), "  " + long_name + "   1.000s\n");
}

TEST(Parallel, SharesInOrderWithTheLowestError) {
    auto squares = run_shares<uint64_t>(8, "a test worker failed", "a test worker",
                                        [](size_t s) -> Result<uint64_t> { return s * s; });
    ASSERT_TRUE(squares);
    EXPECT_EQ(*squares, (std::vector<uint64_t>{0, 1, 4, 9, 16, 25, 36, 49}));
    auto failing = run_shares<int>(6, "a test worker failed", "a test worker", [](size_t s) -> Result<int> {
        if (s == 2 || s == 4) return fail("share " + std::to_string(s));
        return 0;
    });
    EXPECT_EQ(failing.error().message, "share 2");
    testing::internal::CaptureStderr();
    auto crashed = run_shares<int>(3, "a test worker failed", "a test worker", [](size_t s) -> Result<int> {
        check_invariant(s != 1, "a chunk taken twice");
        return 0;
    });
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(crashed.error().message, "a test worker failed");
    EXPECT_NE(err.find("error: internal: a chunk taken twice at tests/unit/errors_test.cpp:"), std::string::npos)
        << err;
}

TEST(Parallel, SharesWithoutAResult) {
    std::vector<uint64_t> seen(5, 0);
    Status done = run_shares<void>(5, "a test worker failed", "a test worker", [&](size_t s) -> Status {
        seen[s] = s + 1;
        return {};
    });
    ASSERT_TRUE(done);
    EXPECT_EQ(seen, (std::vector<uint64_t>{1, 2, 3, 4, 5}));
    Status failing = run_shares<void>(4, "a test worker failed", "a test worker", [](size_t s) -> Status {
        if (s >= 1) return fail("share " + std::to_string(s));
        return {};
    });
    EXPECT_EQ(failing.error().message, "share 1");
}

// Each share keeps its own state; the states come back in share order, and the
// blocks together are each run once.
TEST(Parallel, ClaimedBlocksKeepAStatePerShare) {
    for (uint64_t threads : {1, 3, 8}) {
        auto states = run_claimed_blocks_with(
            100, threads, "a test worker failed", "a test worker",
            [](size_t share) { return std::vector<uint64_t>{share}; },
            [](uint64_t block, std::vector<uint64_t>& mine) { mine.push_back(block); });
        ASSERT_TRUE(states);
        ASSERT_EQ(states->size(), threads);
        std::vector<uint64_t> blocks;
        for (size_t s = 0; s < states->size(); ++s) {
            EXPECT_EQ((*states)[s].front(), s);
            blocks.insert(blocks.end(), (*states)[s].begin() + 1, (*states)[s].end());
        }
        std::sort(blocks.begin(), blocks.end());
        ASSERT_EQ(blocks.size(), 100u);
        for (uint64_t b = 0; b < 100; ++b) EXPECT_EQ(blocks[b], b);
    }
}

// A stop or a failed block ends the claiming; the lowest failed block's error is
// the one reported, whichever share met it.
TEST(Parallel, ClaimedBlocksStopEarly) {
    for (uint64_t threads : {1, 4}) {
        std::atomic<uint64_t> ran{0};
        auto stopped = run_claimed_blocks_with(1000, threads, "a test worker failed", "a test worker", no_claim_state,
                                               [&](uint64_t block, NoClaimState&) {
                                                   ++ran;
                                                   return block == 5 ? Claiming::Stop : Claiming::GoOn;
                                               });
        ASSERT_TRUE(stopped);
        EXPECT_LT(ran.load(), 1000u);
        auto failed = run_claimed_blocks<uint64_t>(1000, threads, "a test worker failed", "a test worker",
                                                   [](uint64_t block) -> Result<uint64_t> {
                                                       if (block % 7 == 3)
                                                           return fail("block " + std::to_string(block));
                                                       return block;
                                                   });
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().message, "block 3");
        auto all = run_claimed_blocks<uint64_t>(50, threads, "a test worker failed", "a test worker",
                                                [](uint64_t block) -> Result<uint64_t> { return block * 2; });
        ASSERT_TRUE(all);
        for (uint64_t b = 0; b < 50; ++b) EXPECT_EQ((*all)[b], b * 2);
    }
}

// Memory that runs out inside a share is the phase's labelled out-of-memory error,
// on the calling thread as on a worker, never an internal failure.
TEST(Parallel, OutOfMemoryInAShareIsThePhasesError) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's allocator aborts on a request it cannot serve: only a thrown
    // std::bad_alloc here, whose size is unknown.
    const uint64_t request = 0;
    const std::string want = "out of memory: a test buffer needs 17592186044415 MB";
#else
    const uint64_t request = 1ull << 50;  // more than any address space holds
    const std::string want = "out of memory: a test buffer needs 1073741824 MB";
#endif
    for (WorkerFailure on_failure : {WorkerFailure::Error, WorkerFailure::Internal}) {
        for (size_t failing : {size_t{0}, size_t{2}}) {
            testing::internal::CaptureStderr();
            auto r = run_shares<int>(
                4, "a test worker failed", "a test buffer",
                [&](size_t s) -> Result<int> {
                    if (s != failing) return static_cast<int>(s);
                    if (request == 0) throw std::bad_alloc();
                    std::vector<char> huge(static_cast<size_t>(request));
                    asm volatile("" : : "g"(huge.data()) : "memory");  // the allocation must happen
                    return static_cast<int>(huge.size());
                },
                on_failure);
            EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().message, want);
        }
    }
    EXPECT_EQ(take_failed_allocation_bytes(), UINT64_MAX);  // nothing left noted on this thread
}

#if !defined(__SANITIZE_ADDRESS__)
// In a child process: leaves no room for another thread's stack, starts an
// optional thread and exits 0 when start() returned without running its work.
// The child inherits glibc's cache of the stacks of threads that earlier tests
// joined, and a new thread would take one of those without asking for room: idle
// threads take them first (the cache holds at most 40 MiB, five default stacks).
void start_optional_thread_without_room() {
    for (int i = 0; i < 16; ++i)
        std::thread([] {
            for (;;) ::pause();
        }).detach();
    uint64_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (1u << 20);
    const struct rlimit address_space { limit, limit };
    ::setrlimit(RLIMIT_AS, &address_space);
    std::atomic<bool> ran{false};
    {
        OptionalThread thread;
        thread.start([&ran] { ran = true; });
    }
    ::_exit(ran ? 1 : 0);
}
#endif

// A thread for optional work that cannot be started leaves the work undone and
// ends nothing: with no room for another thread's stack, start() returns and
// the caller goes on.
TEST(Parallel, OptionalThreadThatCannotStartIsSkipped) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer reserves more address space than the limit leaves";
#else
    EXPECT_EXIT(start_optional_thread_without_room(), testing::ExitedWithCode(0), "");
    // Where it can start, it runs and is joined when it goes.
    std::atomic<bool> ran{false};
    {
        OptionalThread thread;
        thread.start([&ran] { ran = true; });
    }
    EXPECT_TRUE(ran);
#endif
}

TEST(Parallel, SplitsWithoutOverflow) {
    EXPECT_EQ(split_point(3, UINT64_MAX, 4), 13835058055282163711ull);
    EXPECT_EQ(split_point(4, UINT64_MAX, 4), UINT64_MAX);
    EXPECT_EQ(workers_for(3, 8), 3u);
    EXPECT_EQ(workers_for(0, 8), 1u);
    EXPECT_EQ(workers_for(100, 8), 8u);
    EXPECT_GE(available_parallelism(), 1u);
}

}  // namespace

namespace {

TEST(Errors, InternalFailureHookLine) {
    testing::internal::CaptureStderr();
    print_internal_error("", "/somewhere/src/x.cpp", 7);
    print_internal_error("a chunk taken twice", QUORVEX_SOURCE_ROOT "src/engine/turbo/y.cpp", 12);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "error: internal: an internal failure with no message at /somewhere/src/x.cpp:7\n"
              "error: internal: a chunk taken twice at src/engine/turbo/y.cpp:12\n");
    std::string traced;
    {
        ProcessSwitches switches = process_switches();
        switches.backtrace = true;
        const ProcessSwitchesScope with_backtrace(switches);
        testing::internal::CaptureStderr();
        print_internal_error("with trace", "f.cpp", 1);
        traced = testing::internal::GetCapturedStderr();
    }
    EXPECT_TRUE(traced.starts_with("error: internal: with trace at f.cpp:1\n"));
    EXPECT_GT(traced.size(), std::string("error: internal: with trace at f.cpp:1\n").size());
    testing::internal::CaptureStderr();
    EXPECT_THROW(internal_failure("boom"), InternalFailure);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("error: internal: boom at tests/unit/errors_test.cpp:"),
              std::string::npos);
}

}  // namespace
