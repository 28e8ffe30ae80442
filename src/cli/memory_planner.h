// The memory budget that decides between joining in one pass and in two.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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
// (total, available) in bytes, capped by the cgroup memory limits.
std::optional<std::pair<uint64_t, uint64_t>> detect_system_memory(const SystemRoots& roots = {});
std::optional<uint64_t> read_meminfo_field_bytes(std::string_view text, std::string_view key);
std::optional<uint64_t> read_u64_from_file(const std::string& path);

}  // namespace quorvex
