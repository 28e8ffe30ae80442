/*
 * Counts the processors this process may use, from its affinity mask lowered by any cgroup CPU
 * quota, and derives worker caps from that count. It also fills uint32 lists in parts run through
 * run_shares.
 */
#include "base/parallel.h"

#include <sched.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

namespace quorvex {

namespace {
// cgroup v2 "cpu.max" holds "QUOTA PERIOD" or "max PERIOD"; v1 splits them.
std::optional<uint64_t> cgroup_cpu_limit() {
    // Rounds a quota up to whole processors: a quota of 150000 over a period of 100000 gives 2.
    auto ceil_div = [](uint64_t q, uint64_t p) { return (q + p - 1) / p; };
    std::ifstream v2("/sys/fs/cgroup/cpu.max");
    if (v2) {
        std::string quota;
        uint64_t period = 0;
        if (v2 >> quota >> period && quota != "max" && period > 0) {
            try {
                uint64_t q = std::stoull(quota);
                if (q > 0) return std::max<uint64_t>(1, ceil_div(q, period));
            } catch (...) {
            }
        }
        // Once the v2 file opens, its answer stands even without a usable limit; the v1 files are
        // read only when it is absent.
        return std::nullopt;
    }
    std::ifstream q1("/sys/fs/cgroup/cpu/cpu.cfs_quota_us"), p1("/sys/fs/cgroup/cpu/cpu.cfs_period_us");
    long long quota = -1, period = 0;
    if (q1 >> quota && p1 >> period && quota > 0 && period > 0)
        return std::max<uint64_t>(1, ceil_div(static_cast<uint64_t>(quota), static_cast<uint64_t>(period)));
    return std::nullopt;
}
}  // namespace

uint64_t available_parallelism() {
    uint64_t count = 0;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) count = static_cast<uint64_t>(CPU_COUNT(&set));
    // A failed affinity call leaves 0, so hardware_concurrency is used, and that may itself be 0.
    if (count == 0) count = std::thread::hardware_concurrency();
    if (auto limit = cgroup_cpu_limit(); limit && *limit < count) count = *limit;
    return count;
}

uint64_t max_useful_workers() {
    const uint64_t processors = std::max<uint64_t>(available_parallelism(), 1);
    // Processors times four, with processors capped at 256: 3 processors give 12 workers, 500 give
    // 1024.
    return std::min(processors, kMaxWorkers / kWorkersPerProcessor) * kWorkersPerProcessor;
}

uint64_t cap_worker_count(uint64_t requested) { return std::min(requested, max_useful_workers()); }

Status fill_in_parallel(UninitializedVector<uint32_t>& list, uint32_t value, uint64_t threads, std::string_view label) {
    const uint64_t n = list.size();
    // At most one part per 65536 entries and at least one: 200000 entries on 8 threads give 3
    // parts.
    const uint64_t parts = std::min<uint64_t>(std::max<uint64_t>(threads, 1), std::max<uint64_t>(1, n / 65536));
    uint32_t* data = list.data();
    return run_shares<void>(static_cast<size_t>(parts), kComparisonWorkerFailed, label, [&](size_t p) -> Status {
        std::fill(data + split_point(p, n, parts), data + split_point(p + 1, n, parts), value);
        return {};
    });
}

Status try_resize_zeroed(UninitializedVector<uint32_t>& list, uint64_t n, std::string_view label, uint64_t threads) {
    check_invariant(list.empty(), "a list zeroed where it already holds entries");
    TRY(try_resize_unwritten(list, n, label));
    // A large block that arrives zeroed needs no fill.
    if (large_block_comes_zeroed(list.capacity() * sizeof(uint32_t))) return {};
    return fill_in_parallel(list, 0, threads, label);
}

}  // namespace quorvex
