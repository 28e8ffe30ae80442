/*
 * Works out how much memory a comparison may use and whether to split it into parts. The budget
 * comes from --memory, the QUORVEX_MEMORY variable, or /proc/meminfo capped by cgroup limits,
 * halved in each case. Row counts are estimated from a text sample or from decoded Parquet rows.
 * plan_comparison weighs the turbo engine's expected join sizes against that budget and picks a
 * part count when neither join fits. describe_plan and check_partitioned_budget then report the
 * plan or refuse it.
 */
#include "cli/memory_planner.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "base/files.h"
#include "base/numbers.h"
#include "base/unicode.h"
#include "engine/partitioned/turbo_memory_need.h"
#include "input/parquet/column_decoding.h"

namespace quorvex {

std::optional<uint64_t> parse_memory_size(std::string_view input) {
    // Case and surrounding space are ignored, so " 4 G " reads like "4g".
    std::string text = ascii_lower(strip_white_space(input));
    if (text.empty()) return std::nullopt;
    // "ib" is stripped before a lone "b", so "512MiB" and "512mb" both leave "512m".
    if (text.ends_with("ib"))
        text.resize(text.size() - 2);
    else if (text.ends_with("b"))
        text.resize(text.size() - 1);
    // Binary multiples: "512m" gives 512 × 2^20 = 536870912 bytes. A last character that is a
    // digit keeps the multiplier at 1.
    uint64_t multiplier = 1;
    if (!text.empty()) {
        switch (text.back()) {
            case 'k':
                multiplier = 1ull << 10;
                break;
            case 'm':
                multiplier = 1ull << 20;
                break;
            case 'g':
                multiplier = 1ull << 30;
                break;
            case 't':
                multiplier = 1ull << 40;
                break;
            default:
                break;
        }
        if (multiplier != 1) text.pop_back();
    }
    // Space between number and unit, as in "4 g", is stripped again here.
    auto number = parse_u64_decimal(strip_white_space(text));
    if (!number) return std::nullopt;
    uint64_t bytes;
    // A product that overflows 64 bits, or a size of zero, is rejected rather than wrapped or
    // accepted.
    if (__builtin_mul_overflow(*number, multiplier, &bytes) || bytes == 0) return std::nullopt;
    return bytes;
}

// Scans line by line for the first line starting with `key`. Callers pass the colon, so
// "MemTotal:" cannot match a longer field name.
std::optional<uint64_t> read_meminfo_field_bytes(std::string_view text, std::string_view key) {
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        if (line.starts_with(key)) {
            std::string_view rest = strip_white_space(line.substr(key.size()));
            // meminfo values are in kB; the unit is dropped and the number is multiplied by 1024
            // below.
            if (rest.ends_with("kB")) rest = strip_white_space(rest.substr(0, rest.size() - 2));
            auto value = parse_u64_decimal(rest);
            if (!value) return std::nullopt;
            uint64_t bytes;
            if (__builtin_mul_overflow(*value, 1024u, &bytes)) return std::nullopt;
            return bytes;
        }
        pos = end + 1;
    }
    return std::nullopt;
}

std::optional<uint64_t> read_u64_from_file(const std::string& path) {
    auto text = read_text_file(path);
    if (!text) return std::nullopt;
    // Surrounding white space, such as a trailing newline, is stripped before parsing.
    return parse_u64_decimal(strip_white_space(*text));
}

namespace {

// Splits on '\n' and drops a trailing '\r'. A final newline adds no empty last line, because the
// loop stops at the end of the text.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        pos = end + 1;
    }
    return lines;
}

}  // namespace

// Reads each "id:controllers:path" line of /proc/self/cgroup. Limits are checked at the hierarchy
// root and at every folder down the group's path, and the smallest is kept.
std::optional<uint64_t> cgroup_memory_limit(const SystemRoots& roots) {
    auto text = read_text_file(roots.proc + "/self/cgroup");
    if (!text) return std::nullopt;
    std::optional<uint64_t> limit;
    auto consider = [&](const std::string& file) {
        auto value = read_u64_from_file(file);
        // Values at or above 2^60 count as no limit, which skips the huge figure an unlimited
        // group reports. A value that does not parse as a number, such as v2's "max", is skipped
        // too.
        if (value && *value < (1ull << 60) && (!limit || *value < *limit)) limit = *value;
    };
    for (std::string_view line : split_lines(*text)) {
        size_t c1 = line.find(':');
        if (c1 == std::string_view::npos) continue;
        size_t c2 = line.find(':', c1 + 1);
        if (c2 == std::string_view::npos) continue;
        std::string_view id = line.substr(0, c1), controllers = line.substr(c1 + 1, c2 - c1 - 1),
                         group = line.substr(c2 + 1);
        // Version 2 also caps the group below its hard limit with memory.high,
        // past which the kernel throttles the group and reclaims hard.
        std::string base;
        std::vector<std::string> files;
        // The v2 unified hierarchy appears as id 0 with an empty controller list.
        if (id == "0" && controllers.empty()) {
            base = roots.sys + "/fs/cgroup";
            files = {"memory.max", "memory.high"};
        } else {
            // For v1, only a line whose comma-separated controllers include "memory" counts.
            bool memory = false;
            size_t p = 0;
            while (p <= controllers.size()) {
                size_t comma = controllers.find(',', p);
                if (comma == std::string_view::npos) comma = controllers.size();
                if (controllers.substr(p, comma - p) == "memory") memory = true;
                p = comma + 1;
            }
            if (!memory) continue;
            base = roots.sys + "/fs/cgroup/memory";
            files = {"memory.limit_in_bytes"};
        }
        for (const std::string& file : files) consider(base + "/" + file);
        // Example: group "/a/b" checks base, base/a and base/a/b. Empty pieces from a leading or
        // doubled slash are skipped.
        std::string folder = base;
        size_t p = 0;
        while (p <= group.size()) {
            size_t slash = group.find('/', p);
            if (slash == std::string_view::npos) slash = group.size();
            std::string_view piece = group.substr(p, slash - p);
            if (!piece.empty()) {
                folder += "/";
                folder += piece;
                for (const std::string& file : files) consider(folder + "/" + file);
            }
            p = slash + 1;
        }
    }
    return limit;
}

std::optional<std::pair<uint64_t, uint64_t>> detect_system_memory(const SystemRoots& roots) {
    auto meminfo = read_text_file(roots.proc + "/meminfo");
    if (!meminfo) return std::nullopt;
    auto total = read_meminfo_field_bytes(*meminfo, "MemTotal:");
    auto available = read_meminfo_field_bytes(*meminfo, "MemAvailable:");
    // MemFree stands in when MemAvailable is absent.
    if (!available) available = read_meminfo_field_bytes(*meminfo, "MemFree:");
    if (!total || !available) return std::nullopt;
    // A container's limit caps both figures.
    if (auto limit = cgroup_memory_limit(roots)) {
        total = std::min(*total, *limit);
        available = std::min(*available, *limit);
    }
    return std::make_pair(*total, *available);
}

uint64_t plan_memory_budget(std::optional<uint64_t> memory, const SystemRoots& roots) {
    // An explicit size is halved just like the detected one.
    if (memory) return *memory / 2;
    // An unset variable, one that is not valid UTF-8 or one that does not parse falls through to
    // detection.
    if (const char* env = std::getenv("QUORVEX_MEMORY"); env && is_valid_utf8(env)) {
        if (auto size = parse_memory_size(env)) return *size / 2;
    }
    // The smaller of total and available is halved.
    if (auto system = detect_system_memory(roots)) return std::min(system->first, system->second) / 2;
    // 8 GiB when nothing can be detected.
    return 8589934592ull;
}

uint64_t plan_engine_budget(uint64_t budget, uint64_t decoded_in_memory) {
    // Saturates at 0 rather than wrapping when the decoded text fills the budget.
    return budget > decoded_in_memory ? budget - decoded_in_memory : 0;
}

// Example: a size of 100 and sample "ab\ncd\nef". The last newline is at 5 and there are 2 lines,
// so the mean is ceil(6/2) = 3 and the result is ceil(100/3) = 34. Bytes after the last newline
// are left out of the mean.
uint64_t estimate_text_rows(uint64_t size, std::string_view sample) {
    if (size == 0) return 0;
    const size_t last = sample.rfind('\n');
    const uint64_t lines = static_cast<uint64_t>(std::count(sample.begin(), sample.end(), '\n'));
    // A sample with no newline counts as a single row.
    if (last == std::string_view::npos || lines == 0) return 1;
    const uint64_t mean = (last + 1 + lines - 1) / lines;
    return (size + mean - 1) / mean;
}

ParquetSideNeed estimate_parquet_need(uint64_t rows, uint64_t sample_rows, uint64_t sample_bytes, uint64_t width) {
    ParquetSideNeed need;
    need.rows = rows;
    if (rows == 0) return need;
    uint64_t sample = sample_bytes;
    // Adds the per-cell length bytes to the sampled cell bytes, pinned at UINT64_MAX on overflow.
    if (__builtin_add_overflow(sample, saturating_need(sample_rows, width, 0), &sample)) sample = UINT64_MAX;
    // Mean bytes per row, rounded up. With no sampled rows, width bytes a row are assumed.
    const uint64_t per_row = sample_rows == 0 ? width : (sample + sample_rows - 1) / sample_rows;
    need.decoded = saturating_need(rows, per_row, 0);
    return need;
}

Result<ParquetSideNeed> measure_parquet_need(const OpenedInput& opened) {
    constexpr uint64_t kSampleRows = 4096;
    // std::get throws if the opened input is not Parquet; callers must pass a Parquet side.
    const ParquetInput& input = std::get<ParquetInput>(opened);
    const std::vector<std::string> columns = comparable_column_names(opened);
    const uint64_t rows = input.meta->total_rows;
    // At most 4096 rows are decoded, so the cost of measuring stays bounded on large files.
    const DecodedColumns sample = TRY(decode_parquet_columns(input, columns, 1, std::min(rows, kSampleRows)));
    uint64_t bytes = 0;
    // Special handles carry no cell bytes and add nothing.
    for (const FieldHandle h : sample.handles)
        if (!is_special_handle(h)) bytes += handle_length(h);
    return estimate_parquet_need(rows, sample.rows, bytes, sample.width);
}

ComparisonPlan plan_comparison(uint64_t rows_a, uint64_t rows_b, uint64_t bytes, uint64_t budget, bool one_pass_allowed,
                               std::optional<uint64_t> forced_parts, uint64_t decoded) {
    ComparisonPlan plan;
    plan.budget = budget;
    plan.rows_a = rows_a;
    plan.rows_b = rows_b;
    const TurboMemoryNeed need = estimate_turbo_memory(rows_a, rows_b, decoded);
    plan.two_pass = need.two_pass;
    plan.one_pass = need.one_pass;
    plan.one_pass_allowed = one_pass_allowed;
    // A forced part count is used as given, with no fit check and no clamping.
    if (forced_parts) {
        plan.parts = *forced_parts;
        return plan;
    }
    // Either join fitting keeps the comparison in memory, but the one-pass join only counts when
    // it is allowed.
    const bool fits = plan.two_pass <= budget || (one_pass_allowed && plan.one_pass <= budget);
    // Inputs under 64 MiB together stay in memory even when over budget.
    if (fits || bytes < kMinPartitionedBytes) return plan;
    const uint64_t per_part = budget / 2 > 0 ? budget / 2 : 1;
    // Each part targets half the budget. Example: a 1 GiB budget and a 3 GiB two-pass need give
    // per_part 512 MiB, so 6 + 1 = 7 parts. A zero budget uses a per-part size of 1.
    const uint64_t parts = plan.two_pass / per_part + 1;
    // Clamped to between 2 and kMaxPlannedParts.
    plan.parts = parts < 2 ? 2 : parts > kMaxPlannedParts ? kMaxPlannedParts : parts;
    return plan;
}

std::string describe_plan(const ComparisonPlan& plan) {
    auto g = [](uint64_t v) { return format_grouped_unsigned(v); };
    const std::string rows = " for about " + g(plan.rows_a) + " + " + g(plan.rows_b) + " rows";
    // parts == 0 means in memory; both wordings state both joins' needs and whether one-pass may
    // run.
    if (plan.parts == 0)
        return "  plan: in memory; the two-pass join needs about " + g(plan.two_pass) + " bytes, the one-pass " +
               g(plan.one_pass) + (plan.one_pass_allowed ? "" : " (not allowed here)") + ", of a budget of " +
               g(plan.budget) + rows + "\n";
    return "  plan: " + g(plan.parts) + " parts; the two-pass join would need about " + g(plan.two_pass) +
           " bytes, the one-pass " + g(plan.one_pass) + (plan.one_pass_allowed ? "" : " (not allowed here)") +
           ", of a budget of " + g(plan.budget) + rows + "\n";
}

Status check_partitioned_budget(const ComparisonPlan& plan) {
    // In-memory plans pass whatever their budget.
    if (plan.parts == 0 || plan.budget >= kMinPartitionedBudget) return {};
    // Because the budget is half of --memory, the advice doubles the minimum: 2 × 4 MiB gives
    // "8M".
    return fail("the memory budget of " + format_grouped_unsigned(plan.budget) +
                " bytes (half of --memory or QUORVEX_MEMORY) is too small to compare even one part of these files "
                "in memory; give --memory " +
                std::to_string(2 * kMinPartitionedBudget >> 20) + "M or more");
}

}  // namespace quorvex
