// Merging a side's sorted runs into one stream in key order. A heap over each
// run's next row picks the row that comes first in the key order, equal keys
// going to the lower run; runs are numbered in file order, so rows with equal
// keys come out in the order in which they were read.
//
// A merge reads at most `fan_in` runs at once (every run is an open file): a side
// with more runs first merges consecutive runs into longer runs of the same
// format until few enough remain (reduce_runs). A merged run takes the place of
// the runs it holds, so the order of equal keys is kept.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "engine/sortmerge/run_file.h"
#include "engine/sortmerge/run_source.h"
#include "engine/sortmerge/scratch_folder.h"

namespace quorvex {

// The most runs one merge reads at once.
inline constexpr uint64_t kMaxMergeFanIn = 64;

// The fan-in under a limit of open files: both sides' merges are open together
// at the end, so each gets half of what the limit leaves after a reserve for the
// program's other files; at least 2, at most kMaxMergeFanIn.
uint64_t fan_in_for_open_files_limit(uint64_t limit);
// The same under this process's limit (RLIMIT_NOFILE).
uint64_t merge_fan_in();

class RunMerger : public RunSource {
public:
    // Opens the runs of the folder with these numbers, in file order, and reads
    // the first row of each.
    static Result<std::unique_ptr<RunMerger>> open(const SideFolder& folder, std::span<const uint64_t> runs,
                                                   uint64_t width, uint64_t key_count);

    std::optional<RunRow> peek() const override {
        if (heap_.empty()) return std::nullopt;
        return view(heap_[0]);
    }
    Status advance() override;

private:
    // The next unread row of one run; `run` is its place in the merge's list.
    struct RunHead {
        RunReader reader;
        std::string row;
        uint64_t key_bytes = 0;
        KeyPrefix prefix;
        uint64_t run = 0;
    };

    RunMerger(uint64_t width, uint64_t key_count) : width_(width), key_count_(key_count) {}
    RunRow view(uint32_t head) const {
        const RunHead& h = heads_[head];
        return RunRow{h.row, h.key_bytes, h.prefix};
    }
    // Does head a's row come before head b's (ties to the lower run)?
    bool before(uint32_t a, uint32_t b) const {
        const int c = compare_run_rows(view(a), view(b), key_count_);
        return c < 0 || (c == 0 && heads_[a].run < heads_[b].run);
    }
    // Reads the head's next row; false when its run has ended.
    Result<bool> read_head(RunHead& head);
    void sift_down(size_t at);

    std::vector<RunHead> heads_;  // one per run, in run order
    std::vector<uint32_t> heap_;  // heads with a row; the first comes first
    uint64_t width_;
    uint64_t key_count_;
};

// Merges consecutive runs of `runs` (run numbers in file order) into new runs of
// the folder until at most `fan_in` remain, removing the merged files; `runs`
// then lists the runs left, in file order.
Status reduce_runs(SideFolder& folder, std::vector<uint64_t>& runs, uint64_t width, uint64_t key_count,
                   uint64_t fan_in);

}  // namespace quorvex
