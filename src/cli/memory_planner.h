// The memory budget that decides between joining in one pass and in two.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "input/open_input.h"

namespace quorvex {

// Where the system files are read from; tests point these at fake trees.
struct SystemRoots {
    std::string proc = "/proc";
    std::string sys = "/sys";
};

std::optional<uint64_t> parse_memory_size(std::string_view text);
// Half of --memory, else half of QUORVEX_MEMORY, else half of what the machine or
// container has free, else 8 GiB.
uint64_t plan_memory_budget(std::optional<uint64_t> memory, const SystemRoots& roots = {});
// The budget an engine plans its join with: `budget` less the decoded input
// text that the run holds in memory (`decoded_in_memory`), which shares it.
uint64_t plan_engine_budget(uint64_t budget, uint64_t decoded_in_memory);
// (total, available) in bytes, capped by the cgroup memory limits (v1
// memory.limit_in_bytes; v2 memory.max and memory.high) of the process's group
// and every group above it.
std::optional<std::pair<uint64_t, uint64_t>> detect_system_memory(const SystemRoots& roots = {});
// The smallest of those limits; none when no group above the process limits memory.
std::optional<uint64_t> cgroup_memory_limit(const SystemRoots& roots = {});
std::optional<uint64_t> read_meminfo_field_bytes(std::string_view text, std::string_view key);
std::optional<uint64_t> read_u64_from_file(const std::string& path);

// ---------------------------------------------------------------------------
// The plan of a comparison of two text inputs: what the turbo engine's joins are
// expected to hold beyond the mapped inputs (engine/partitioned/turbo_memory_need.h),
// against the budget. When neither join fits, the inputs are split into parts,
// each compared in memory within about half the budget; small inputs (under
// kMinPartitionedBytes together) are always compared in memory, since splitting
// them saves little memory in absolute terms.

inline constexpr uint64_t kMinPartitionedBytes = 64ull << 20;
// A partitioned comparison needs at least this budget (its split's buffers and
// one part's key index).
inline constexpr uint64_t kMinPartitionedBudget = 4ull << 20;
inline constexpr uint64_t kMaxPlannedParts = 4096;

struct ComparisonPlan {
    uint64_t budget = 0;
    uint64_t rows_a = 0;  // estimated
    uint64_t rows_b = 0;
    uint64_t two_pass = 0;  // bytes each join is expected to need
    uint64_t one_pass = 0;
    bool one_pass_allowed = false;  // the one-pass join may run (raw equality, no export, two workers)
    uint64_t parts = 0;             // 0: compared in memory; else the parts to split into
};

// The rows of a text of `size` bytes from its first bytes (`sample`): the size
// over the mean length of the sample's lines (whole lines only; the sample as
// one line when it holds none).
uint64_t estimate_text_rows(uint64_t size, std::string_view sample);

// A Parquet side as the plan weighs it: its rows, and the bytes its rendered
// cells take once decoded (what the turbo engine holds of it in memory, and about
// what its parts take on disk).
struct ParquetSideNeed {
    uint64_t rows = 0;
    uint64_t decoded = 0;
};

// The need of a Parquet side of `rows` rows whose first `sample_rows` rows render
// to `sample_bytes` bytes of cells, `width` cells a row: the sample's mean row
// (each cell with its one byte of length) times the rows.
ParquetSideNeed estimate_parquet_need(uint64_t rows, uint64_t sample_rows, uint64_t sample_bytes, uint64_t width);

// The need of an opened Parquet side (`input` holds a ParquetInput), from its
// first rows decoded.
Result<ParquetSideNeed> measure_parquet_need(const OpenedInput& input);

// The plan for two inputs of `bytes` bytes together (a Parquet side counted by
// its decoded cells) and rows estimated, `decoded` of those bytes held in memory
// by the in-memory run; a forced part count, when given, is taken as it is.
ComparisonPlan plan_comparison(uint64_t rows_a, uint64_t rows_b, uint64_t bytes, uint64_t budget, bool one_pass_allowed,
                               std::optional<uint64_t> forced_parts, uint64_t decoded = 0);

// The phase line that tells the plan: "  plan: in memory, two-pass join (needs
// about N of M bytes)" or "  plan: N parts (the joins need about N and N of M bytes)".
std::string describe_plan(const ComparisonPlan& plan);

// A partitioned plan whose budget is below kMinPartitionedBudget: the worded error
// that names --memory.
Status check_partitioned_budget(const ComparisonPlan& plan);

}  // namespace quorvex
