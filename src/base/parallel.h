// The one helper that every parallel phase uses to run its shares.
//
// Share 0 runs on the calling thread, shares 1.. on threads started in share
// order; a share whose thread cannot be started runs on the caller at once, in its
// place. Every thread is joined before run_shares returns, results come back in
// share order, and the lowest-numbered share's error is the one reported.
// Memory that runs out inside a share (a std::bad_alloc from an allocation that
// no labelled reservation guards) is that share's error: the phase's labelled
// out-of-memory error, "out of memory: {memory_label} needs {size}" with the
// size of the request that failed, built once every worker has been joined.
// An internal failure (or any other stray exception) inside a share has already
// been printed by the hook; the phase then either reports it in its own words
// (`WorkerFailure::Error`, "a gzip worker failed") or fails in turn with an
// internal failure of the joining thread (`WorkerFailure::Internal`).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/alloc.h"
#include "base/error.h"
#include "base/failed_allocation.h"

namespace quorvex {

enum class WorkerFailure { Error, Internal };

// What a comparison phase of any engine reports when one of its workers failed internally.
inline constexpr std::string_view kComparisonWorkerFailed = "a comparison worker failed";

// Part p of n items split into k parts starts at p·n/k (no overflow).
inline uint64_t split_point(uint64_t p, uint64_t n, uint64_t k) {
    __extension__ using u128 = unsigned __int128;
    return static_cast<uint64_t>(static_cast<u128>(p) * n / k);
}

// Never more workers than items (at least one).
inline uint64_t workers_for(uint64_t items, uint64_t threads) {
    uint64_t w = threads < items ? threads : items;
    return w == 0 ? 1 : w;
}

// Processors available to this process: the affinity mask, capped by a cgroup CPU quota.
uint64_t available_parallelism();

// The most workers a phase starts. Threads beyond a few per processor only wait for
// a processor (and thousands of them take longer to start and join than the work
// takes), so a larger request runs with this many; results never depend on it.
inline constexpr uint64_t kWorkersPerProcessor = 4;
inline constexpr uint64_t kMaxWorkers = 1024;
// kWorkersPerProcessor × the available processors, at least 1, at most kMaxWorkers.
uint64_t max_useful_workers();
// The requested count, lowered to max_useful_workers() (0 stays 0).
uint64_t cap_worker_count(uint64_t requested);

namespace detail {
template <class T>
struct ShareOutcome {
    std::optional<Result<T>> result;
    std::optional<uint64_t> out_of_memory;  // the bytes of the request that failed
    bool crashed = false;
};

template <class T, class F>
void run_one_share(ShareOutcome<T>& out, F& work, size_t share) noexcept {
    try {
        out.result.emplace(work(share));
    } catch (const std::bad_alloc&) {
        out.out_of_memory = take_failed_allocation_bytes();
    } catch (const InternalFailure&) {
        out.crashed = true;
    } catch (...) {
        try {
            report_unexpected_exception();
        } catch (...) {
        }
        out.crashed = true;
    }
}
}  // namespace detail

// Runs work(share) for shares 0 .. shares - 1 (see above). work returns
// Result<T>, and run_shares<T> the results in share order; with T = void work
// returns a Status, and so does run_shares<void>.
template <class T, class F>
std::conditional_t<std::is_void_v<T>, Status, Result<std::vector<T>>> run_shares(
    size_t shares, std::string_view failure_words, std::string_view memory_label, F&& work,
    WorkerFailure on_failure = WorkerFailure::Error) {
    if (shares == 0) shares = 1;
    std::vector<detail::ShareOutcome<T>> outcomes(shares);
    std::vector<std::thread> threads;
    threads.reserve(shares - 1);
    for (size_t s = 1; s < shares; ++s) {
        try {
            threads.emplace_back([&outcomes, &work, s] { detail::run_one_share(outcomes[s], work, s); });
        } catch (const std::exception&) {
            // No thread (none left, or no memory for one): the share runs here.
            detail::run_one_share(outcomes[s], work, s);
        }
    }
    detail::run_one_share(outcomes[0], work, 0);
    for (auto& t : threads) t.join();

    bool crashed = false;
    for (auto& o : outcomes) crashed = crashed || o.crashed;
    if (crashed && on_failure == WorkerFailure::Internal) internal_failure(std::string(failure_words));
    for (auto& o : outcomes) {
        if (o.crashed) return std::unexpected(RunError(std::string(failure_words)));
        if (o.out_of_memory) return std::unexpected(make_out_of_memory_error(memory_label, *o.out_of_memory));
        if (!*o.result) return std::unexpected(std::move(o.result->error()));
    }
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        std::vector<T> results;
        results.reserve(shares);
        for (auto& o : outcomes) results.push_back(std::move(**o.result));
        return results;
    }
}

// The state of shares that keep none.
struct NoClaimState {};
inline NoClaimState no_claim_state(size_t) { return {}; }

// What a claimed block tells the claiming: go on, or stop (no share claims
// another block; those already claimed still run).
enum class Claiming { GoOn, Stop };

namespace detail {
// Runs one claimed block; a failed block stops the claiming, and the lowest
// failed block's error is kept.
template <class State, class RunBlock>
bool run_claimed_block(RunBlock& run_block, uint64_t block, State& state,
                       std::optional<std::pair<uint64_t, RunError>>& failure) {
    using Outcome = decltype(run_block(block, state));
    if constexpr (std::is_void_v<Outcome>) {
        run_block(block, state);
        return true;
    } else if constexpr (std::is_same_v<Outcome, Claiming>) {
        return run_block(block, state) == Claiming::GoOn;
    } else {
        auto outcome = run_block(block, state);
        if (!outcome) {
            if (!failure || block < failure->first) failure.emplace(block, std::move(outcome).error());
            return false;
        }
        if constexpr (std::is_same_v<Outcome, Result<Claiming>>)
            return *outcome == Claiming::GoOn;
        else
            return true;
    }
}
}  // namespace detail

// Blocks numbered 0 .. blocks - 1, claimed one at a time from a shared counter by
// up to `threads` shares (never more shares than blocks). Each share first makes
// its own state, make_state(share) (its buffers, its tally), then runs
// run_block(block, state) for every block it claims. run_block returns void,
// Claiming, Status or Result<Claiming>: a Stop or a failed block ends the claiming
// for every share, and the error of the lowest failed block is the one reported
// (every block below it was claimed, so it ran too). The shares' states come back
// in share order.
template <class MakeState, class RunBlock>
auto run_claimed_blocks_with(uint64_t blocks, uint64_t threads, std::string_view failure_words,
                             std::string_view memory_label, MakeState&& make_state, RunBlock&& run_block,
                             WorkerFailure on_failure = WorkerFailure::Error)
    -> Result<std::vector<decltype(make_state(size_t{0}))>> {
    using State = decltype(make_state(size_t{0}));
    struct Share {
        State state;
        std::optional<std::pair<uint64_t, RunError>> failure;
    };
    std::atomic<uint64_t> next_block{0};
    std::atomic<bool> stopped{false};
    auto shares = TRY(run_shares<Share>(
        static_cast<size_t>(workers_for(blocks, threads)), failure_words, memory_label,
        [&](size_t share) -> Result<Share> {
            Share mine{make_state(share), std::nullopt};
            while (!stopped.load(std::memory_order_relaxed)) {
                const uint64_t block = next_block.fetch_add(1);
                if (block >= blocks) break;
                if (!detail::run_claimed_block(run_block, block, mine.state, mine.failure))
                    stopped.store(true, std::memory_order_relaxed);
            }
            return mine;
        },
        on_failure));
    std::optional<std::pair<uint64_t, RunError>> lowest;
    for (auto& share : shares)
        if (share.failure && (!lowest || share.failure->first < lowest->first)) lowest = std::move(share.failure);
    if (lowest) return std::unexpected(std::move(lowest->second));
    std::vector<State> states;
    states.reserve(shares.size());
    for (auto& share : shares) states.push_back(std::move(share.state));
    return states;
}

// Blocks numbered 0 .. blocks - 1, claimed as above, each run as
// run_block(block) -> Result<T>. The results come back in block order, whichever
// share ran a block; a failed block ends the claiming, and the error of the
// lowest failed block is the one reported.
template <class T, class RunBlock>
Result<std::vector<T>> run_claimed_blocks(uint64_t blocks, uint64_t threads, std::string_view failure_words,
                                          std::string_view memory_label, RunBlock&& run_block,
                                          WorkerFailure on_failure = WorkerFailure::Error) {
    struct Done {
        uint64_t block;
        T result;
    };
    auto done = TRY(run_claimed_blocks_with(
        blocks, threads, failure_words, memory_label, [](size_t) { return std::vector<Done>(); },
        [&](uint64_t block, std::vector<Done>& mine) -> Status {
            Result<T> result = run_block(block);
            if (!result) return std::unexpected(std::move(result).error());
            mine.push_back(Done{block, std::move(*result)});
            return {};
        },
        on_failure));
    std::vector<Done> all;
    for (auto& list : done)
        for (auto& d : list) all.push_back(std::move(d));
    std::sort(all.begin(), all.end(), [](const Done& x, const Done& y) { return x.block < y.block; });
    check_invariant(all.size() == blocks, "a block lost or run twice");
    std::vector<T> results;
    results.reserve(all.size());
    for (auto& d : all) results.push_back(std::move(d.result));
    return results;
}

// A plain thread for work that may be skipped (warming pages ahead of a reader):
// when the thread cannot be started the work is left undone, and a failure inside
// it is reported but ends nothing. Its owner stops it (with a flag of its own)
// and it is joined when it goes.
class OptionalThread {
public:
    OptionalThread() = default;
    OptionalThread(const OptionalThread&) = delete;
    OptionalThread& operator=(const OptionalThread&) = delete;
    OptionalThread(OptionalThread&& other) noexcept = default;
    ~OptionalThread() { join(); }

    template <class F>
    void start(F work) {
        try {
            thread_ = std::thread([work = std::move(work)]() mutable {
                try {
                    work();
                } catch (const InternalFailure&) {
                    // Already printed; the pages it did not touch are read later anyway.
                } catch (...) {
                    report_unexpected_exception();
                }
            });
        } catch (const std::system_error&) {
        } catch (const std::bad_alloc&) {
        }
    }
    void join() {
        if (thread_.joinable()) thread_.join();
    }

private:
    std::thread thread_;
};

// Items handed to shares through mutex-guarded slots: each share takes its item
// out of its slot; a slot found empty means the item was served twice.
template <class T>
class TakeOnceSlots {
public:
    explicit TakeOnceSlots(std::vector<T> items) : count_(items.size()), slots_(new Slot[items.size()]) {
        for (size_t i = 0; i < count_; ++i) slots_[i].item.emplace(std::move(items[i]));
    }
    size_t size() const { return count_; }
    // The item of slot i, or none when it was already taken.
    std::optional<T> take(size_t i) {
        if (i >= count_) return std::nullopt;
        std::lock_guard guard(slots_[i].lock);
        std::optional<T> out = std::move(slots_[i].item);
        slots_[i].item.reset();
        return out;
    }

private:
    struct Slot {
        std::mutex lock;
        std::optional<T> item;
    };
    size_t count_;
    std::unique_ptr<Slot[]> slots_;
};

// Sets every entry of a list to `value`, large lists on up to `threads` threads.
Status fill_in_parallel(UninitializedVector<uint32_t>& list, uint32_t value, uint64_t threads, std::string_view label);
// Makes an empty list `n` zeroes, or gives the labelled out-of-memory error: a
// large list is a fresh mapping, already zero, whose pages are first touched by
// whoever writes them; a smaller one is filled on up to `threads` threads.
Status try_resize_zeroed(UninitializedVector<uint32_t>& list, uint64_t n, std::string_view label, uint64_t threads);

}  // namespace quorvex
