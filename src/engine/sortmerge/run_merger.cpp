/*
 * Merges sorted run files through a binary min-heap of indices into heads_, where each head holds
 * a run's reader and its current row. open reads the first row of every run and builds the heap.
 * peek shows the row at the heap's root, and advance replaces it with that run's next row,
 * dropping the head when its run ends. reduce_runs merges consecutive groups of runs into new run
 * files until their number fits the fan-in.
 */
#include "engine/sortmerge/run_merger.h"

#include <sys/resource.h>

#include <algorithm>

#include "base/alloc.h"

namespace quorvex {

namespace {

// Open files kept for everything else: the standard streams, an input, the
// scratch and side folders, a run being written, the outputs.
constexpr uint64_t kReservedFiles = 24;
constexpr std::string_view kLabelRunHeads = "the heads of a run merge";

}  // namespace

uint64_t fan_in_for_open_files_limit(uint64_t limit) {
    // Example: any limit up to 29 gives 2. A limit of 35 gives (35 - 25) / 2 = 5, and a limit of
    // 1024 gives 499, which is clamped to 64.
    if (limit <= kReservedFiles + 5) return 2;
    return std::clamp<uint64_t>((limit - kReservedFiles - 1) / 2, 2, kMaxMergeFanIn);
}

uint64_t merge_fan_in() {
    rlimit limit{};
    // When the limit cannot be read or is unlimited, the full fan-in is allowed.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kMaxMergeFanIn;
    return fan_in_for_open_files_limit(static_cast<uint64_t>(limit.rlim_cur));
}

Result<std::unique_ptr<RunMerger>> RunMerger::open(const SideFolder& folder, std::span<const uint64_t> runs,
                                                   uint64_t width, uint64_t key_count) {
    // The heap holds uint32_t indices, so the run count must fit in one.
    check_invariant(runs.size() <= UINT32_MAX, "a merge of more runs than it can number");
    std::unique_ptr<RunMerger> merger(new (std::nothrow) RunMerger(width, key_count));
    if (!merger) return std::unexpected(make_out_of_memory_error(kLabelRunHeads, sizeof(RunMerger)));
    TRY(try_reserve_more(merger->heads_, runs.size(), kLabelRunHeads));
    TRY(try_reserve_more(merger->heap_, runs.size(), kLabelRunHeads));
    for (uint64_t i = 0; i < runs.size(); ++i) {
        RunHead head;
        head.reader = TRY(RunReader::open(folder, runs[i]));
        head.run = i;
        // Only heads with a row are kept, so every heap entry points at a current row; `run` keeps
        // the run's place in the list for breaking ties.
        if (!TRY(merger->read_head(head))) continue;  // an empty run adds no head
        merger->heap_.push_back(static_cast<uint32_t>(merger->heads_.size()));
        merger->heads_.push_back(std::move(head));
    }
    // Builds the heap from the bottom up, sifting each parent down, from the last parent to the
    // root.
    for (size_t at = merger->heap_.size() / 2; at-- > 0;) merger->sift_down(at);
    return merger;
}

Result<bool> RunMerger::read_head(RunHead& head) {
    if (!TRY(head.reader.read_row(head.row, width_, key_count_, head.key_bytes))) return false;
    head.prefix = key_sort_prefix(head.row, key_count_);
    return true;
}

void RunMerger::sift_down(size_t at) {
    const size_t n = heap_.size();
    const uint32_t moving = heap_[at];
    for (;;) {
        size_t child = 2 * at + 1;
        if (child >= n) break;
        // Picks the earlier child; on equal keys `before` favours the lower run, which keeps equal
        // keys in run order.
        if (child + 1 < n && before(heap_[child + 1], heap_[child])) ++child;
        // The moving head is written only once, where it stops, while the earlier children move up
        // into the hole.
        if (!before(heap_[child], moving)) break;
        heap_[at] = heap_[child];
        at = child;
    }
    heap_[at] = moving;
}

Status RunMerger::advance() {
    if (heap_.empty()) return {};
    // The root's head is read again in place, so the row that peek gave is no longer valid after
    // advance.
    RunHead& head = heads_[heap_[0]];
    if (!TRY(read_head(head))) {
        // A run that has ended closes its file and frees its row; the last heap entry then takes
        // the root and sinks.
        head.reader.close();
        head.row = std::string();
        heap_[0] = heap_.back();
        heap_.pop_back();
        if (heap_.empty()) return {};
    }
    sift_down(0);
    return {};
}

namespace {

// Merges the runs into one new run of the folder and removes them; its number.
Result<uint64_t> merge_into_one_run(SideFolder& folder, std::span<const uint64_t> runs, uint64_t width,
                                    uint64_t key_count) {
    auto merger = TRY(RunMerger::open(folder, runs, width, key_count));
    // The merged run gets a newer number, but reduce_runs puts it where its group stood in the
    // list, so the list keeps file order.
    const uint64_t number = folder.next_run_number();
    RunWriter writer = TRY(RunWriter::create(folder, number));
    while (const auto row = merger->peek()) {
        TRY(writer.write_row(row->bytes));
        TRY(merger->advance());
    }
    TRY(writer.finish());
    // The merger's readers are closed before the merged runs' files are removed.
    merger.reset();
    for (const uint64_t run : runs) folder.remove_run(run);
    return number;
}

}  // namespace

Status reduce_runs(SideFolder& folder, std::vector<uint64_t>& runs, uint64_t width, uint64_t key_count,
                   uint64_t fan_in) {
    check_invariant(fan_in >= 2, "a merge of fewer than two runs at a time");
    while (runs.size() > fan_in) {
        // Only as many runs as must go are merged: each group of g runs removes
        // g - 1, and the runs after the last group stay as they are.
        uint64_t excess = runs.size() - fan_in;
        std::vector<uint64_t> left;
        TRY(try_reserve_more(left, runs.size(), kLabelRunHeads));
        for (uint64_t i = 0; i < runs.size();) {
            // Example: 10 runs with a fan-in of 4 give an excess of 6. The first group is 4
            // (excess 3), the second is 4 (excess 0), and the last 2 runs each get a group of 1
            // and stay. That leaves 4 runs.
            const uint64_t group = std::min({fan_in, excess + 1, runs.size() - i});
            if (group < 2) {
                left.push_back(runs[i++]);
                continue;
            }
            left.push_back(TRY(merge_into_one_run(folder, std::span(runs).subspan(i, group), width, key_count)));
            excess -= group - 1;
            i += group;
        }
        runs = std::move(left);
    }
    return {};
}

}  // namespace quorvex
