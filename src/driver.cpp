/*
 * Describes input files, stamps the local time and starts a comparison. describe_input_file gives
 * a file's display name, resolved path and size. format_local_rfc3339_now writes the time with its
 * UTC offset. run_compare checks the settings and both paths before it picks an engine.
 */
#include "driver.h"

#include <sys/stat.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <ctime>

#include "unicode.h"

namespace quorvex {

namespace {

bool is_regular_file(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

FileInfo describe_input_file(const std::string& path) {
    FileInfo info;
    std::string_view p = path;
    // Trailing slashes and "/." endings are dropped so the last component is the real name. For
    // example, "data/x.csv/./" becomes "data/x.csv". A lone "/" is kept.
    for (;;) {
        if (p.size() > 1 && p.ends_with('/')) p.remove_suffix(1);
        else if (p.ends_with("/.")) p.remove_suffix(2);
        else break;
    }
    size_t slash = p.rfind('/');
    std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
    // A last component of "." or ".." leaves the name unset.
    if (name != "." && name != "..") info.name = repair_utf8(name);
    char resolved[PATH_MAX];
    // When realpath fails, the given path is used as it stands.
    info.path = ::realpath(path.c_str(), resolved) != nullptr ? repair_utf8(resolved) : repair_utf8(path);
    struct stat st;
    // A failed stat gives size 0.
    info.size = ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    return info;
}

std::string format_local_rfc3339_now() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char date[64];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    // tm_gmtoff is in seconds and is rounded to the nearest minute. For example, 19800 s gives 330
    // minutes, printed as +05:30.
    long offset_minutes = (local.tm_gmtoff + (local.tm_gmtoff >= 0 ? 30 : -30)) / 60;
    char sign = offset_minutes < 0 ? '-' : '+';
    long magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
    char zone[48];
    std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", sign, magnitude / 60, magnitude % 60);
    return std::string(date) + zone;
}

Result<CompareOutcome> run_compare(const std::string& path_a, const std::string& path_b, CompareSettings& settings) {
    auto checked = validate_compare_settings(settings);
    if (!checked) return std::unexpected(checked.error());
    if (!is_regular_file(path_a)) return fail("file not found: " + path_a);
    if (!is_regular_file(path_b)) return fail("file not found: " + path_b);
    // Auto resolves to Turbo. Every run that passes the checks ends with an error naming the
    // chosen engine.
    EngineChoice choice = *checked == EngineChoice::Auto ? EngineChoice::Turbo : *checked;
    (void)choice;
    // The engines come next: until they are built, the run ends here.
    return fail("the " + std::string(format_engine_choice(choice)) + " engine failed: not available in this build");
}

}  // namespace quorvex
