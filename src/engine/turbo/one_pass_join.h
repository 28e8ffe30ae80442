// The one-pass join: for two text inputs larger than the memory budget (or when
// QUORVEX_FUSED_JOIN forces it), B is laid out and indexed first and every row of
// A is joined against B's finished index inside A's sweep, as soon as the row's
// end is known, so that A is read once. While B is indexed a prefetch thread
// touches the first pages of evenly spaced stretches of A.
//
// The sweep joins every row of A, the later rows of a repeated key too, while the
// two-pass join joins only each key's first row; the repeated rows are joined
// again afterwards and their counts taken off, and they are left out of the row
// lists. Each chunk keeps at most max_rows + 1 entries per list, so the lists are
// gathered across chunks and, where a chunk's list was cut too early, topped up
// by joining the rest of that chunk again. The rows that the report will show are
// copied while their pages are in memory (see raw_rows.h).
//
// Under QUORVEX_FUSED_JOIN the two-pass join runs as well and any difference
// ends the run; with --export-dir (reachable only when forced) the exports come
// from the two-pass join once the counters agree.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "diff/column_plan.h"
#include "diff/engine_result.h"
#include "diff/engine_settings.h"
#include "engine/turbo/key_index.h"
#include "engine/turbo/row_join.h"
#include "input/loaded_side.h"
#include "input/open_input.h"

namespace quorvex {

inline constexpr std::string_view kOnePassJoinDisagrees =
    "QUORVEX_FUSED_JOIN: the join inside the sweep disagrees with the join after it";

// The opened inputs and what the driver resolved for them.
struct OnePassInputs {
    OpenedInput a;
    OpenedInput b;
    const ColumnPlan& columns;
    uint64_t a_cols = 0;  // widths of A's and B's column lists
    uint64_t b_cols = 0;
    const std::vector<std::string>& wanted;    // the key names, then the compared names
    const std::vector<std::string>& wanted_b;  // B's names of them
    const NotComparedList& not_compared;
};

// The whole engine run along the one-pass path; settings.threads is the run's
// worker count.
Result<EngineResult> run_one_pass_join(OnePassInputs inputs, const EngineSettings& settings);

// ---------------------------------------------------------------------------
// The prefetch of A's pages while B is indexed.

// Carries one count (B's row count) from B's index build to the prefetch thread,
// or closes without one.
class RowCountChannel {
public:
    void send(uint64_t count);
    void close();
    // Waits for the count; none when the channel closed first.
    std::optional<uint64_t> receive();

private:
    std::mutex lock_;
    std::condition_variable ready_;
    std::optional<uint64_t> count_;
    bool closed_ = false;
};

// The prefetch thread: once B's row count n arrives, touches about 16 bytes of
// A's text per row of B (at most half of A), spread over max(threads, 1)
// evenly spaced stretches, one worker each, until `stop` is set. A decoded side
// is never touched. A worker that cannot be started is skipped. Returns the
// number of pages touched.
uint64_t prefetch_mapped_input(RowCountChannel& channel, const LoadedSide& side_a, const std::atomic<bool>& stop,
                               uint64_t threads);
// One worker: reads one byte of every 4096 of [begin, end) until `stop` is set.
// Returns the number of pages touched.
uint64_t touch_pages_until_stopped(const std::atomic<bool>& stop, const char* text, uint64_t begin, uint64_t end);

// ---------------------------------------------------------------------------
// The pieces after the sweep.

// One chunk of A's sweep after it was accepted: its tally (A rows global) and rows.
struct OnePassChunk {
    JoinTally tally;
    uint64_t first_row = 0;
    uint64_t end_row = 0;  // the row after the chunk's last
};

enum class OnePassList { ChangedPairs, RemovedRows };

// The first max_rows + 1 entries of a list over all chunks, in row order, without
// the rows of A that repeat an earlier key; a chunk whose list was cut at the cap
// is joined again from the row after its last entry.
std::vector<RowPair> gather_one_pass_row_list(const ComparePlan& plan, const KeyIndex& index_a,
                                              const std::vector<OnePassChunk>& chunks, OnePassList which);

// Whether some compared column in [from, to) counts differently in the tally and
// the statistics (changed, blanked or filled).
bool column_counts_disagree(uint64_t from, uint64_t to, const JoinTally& total, const std::vector<ColumnStats>& stats);

}  // namespace quorvex
