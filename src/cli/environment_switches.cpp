/*
 * Reads environment variables into the values the header describes. Each parser takes the raw
 * getenv pointer, with nullptr meaning unset, and answers none for any value it refuses, so
 * callers fall back to their defaults. The count parsers share count_text's UTF-8 check, and
 * parse_forced_parts builds on parse_batch_bytes.
 */
#include "cli/environment_switches.h"

#include <cstdlib>
#include <string_view>

#include "base/numbers.h"
#include "base/unicode.h"

namespace quorvex {

namespace {

// A count's text: valid UTF-8, else none.
std::optional<std::string_view> count_text(const char* value) {
    if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
    return std::string_view(value);
}

}  // namespace

// An empty value still counts as set.
bool environment_flag(const char* name) { return std::getenv(name) != nullptr; }

bool is_switch_on(const char* value) {
    if (value == nullptr) return false;
    const std::string_view text(value);
    // Only "" and "0" read as off; any other valid text, "false" included, reads as on.
    return is_valid_utf8(text) && !text.empty() && text != "0";
}

std::optional<uint64_t> parse_narrow_hash_mask(const char* value) {
    const auto text = count_text(value);
    if (!text) return std::nullopt;
    const auto bits = parse_u64_decimal(*text);
    // White space is not stripped, and a count of 64 or more is refused.
    if (!bits || *bits >= 64) return std::nullopt;
    // 12 gives 0xFFF. 0 is handled apart because shifting a 64-bit value by 64 is undefined.
    return *bits == 0 ? 0 : (~0ull >> (64 - *bits));
}

std::optional<uint64_t> parse_batch_bytes(const char* value) {
    const auto text = count_text(value);
    if (!text) return std::nullopt;
    const auto bytes = parse_u64_decimal(strip_white_space(*text));
    // 0 answers none, so the caller's default applies.
    if (!bytes || *bytes == 0) return std::nullopt;
    return bytes;
}

std::optional<uint64_t> parse_forced_parts(const char* value) {
    const auto bytes = parse_batch_bytes(value);
    // Above the cap, as with "5000", the value counts as unset rather than being clamped.
    if (!bytes || *bytes > kMaxForcedParts) return std::nullopt;
    return bytes;
}

std::optional<uint64_t> read_forced_parts() { return parse_forced_parts(std::getenv("QUORVEX_PARTS")); }

ProcessSwitches read_process_switches() {
    ProcessSwitches switches;
    switches.phase_lines = environment_flag("QUORVEX_PHASES");
    switches.backtrace = environment_flag("QUORVEX_BACKTRACE");
    switches.narrow_hash_mask = parse_narrow_hash_mask(std::getenv("QUORVEX_NARROW_HASH"));
    return switches;
}

std::optional<std::string> read_scratch_parent() {
    const char* tmpdir = std::getenv("TMPDIR");
    if (tmpdir == nullptr || tmpdir[0] == '\0') return std::nullopt;
    return std::string(tmpdir);
}

void read_engine_switches(EngineSettings& settings) {
    settings.one_pass_join_forced = is_switch_on(std::getenv("QUORVEX_FUSED_JOIN"));
    settings.parallel_insert_forced = is_switch_on(std::getenv("QUORVEX_PARALLEL_INSERT"));
    settings.sortmerge_batch_bytes = parse_batch_bytes(std::getenv("QUORVEX_SORTMERGE_BATCH_BYTES"));
    // QUORVEX_PARQUET_SLICE_ROWS is read the same way as the batch bytes: white space is trimmed
    // and 0 counts as unset.
    settings.parquet_slice_rows = parse_batch_bytes(std::getenv("QUORVEX_PARQUET_SLICE_ROWS"));
    settings.scratch_parent = read_scratch_parent();
}

}  // namespace quorvex
