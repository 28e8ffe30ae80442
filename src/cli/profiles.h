// Named profiles from the configuration file (a small line-oriented TOML subset).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cli/compare_settings.h"

namespace quorvex {

struct Profile {
    // `tolerance` and `rel_tolerance` as the options take them: a number for every
    // column and/or the columns named, which replace any named before.
    std::optional<double> tolerance;
    std::optional<std::vector<ColumnTolerance>> column_tolerances;
    std::optional<double> rel_tolerance;
    std::optional<std::vector<ColumnTolerance>> column_rel_tolerances;
    std::optional<bool> numeric;
    std::optional<uint64_t> max_rows;
    std::optional<std::vector<std::string>> key;
    std::optional<std::vector<std::string>> compare;
    std::optional<std::vector<std::string>> ignore;
    std::optional<std::vector<ColumnMapping>> column_map;  // `map`
    std::optional<std::string> encoding;
    std::optional<std::string> engine;
    std::optional<char32_t> delimiter;
    std::optional<bool> trim;
    std::optional<bool> ignore_case;
    std::optional<bool> empty_is_null;
};

using ProfileMap = std::map<std::string, Profile>;

std::vector<std::string> list_default_config_paths();
Result<ProfileMap> load_profiles(const std::optional<std::string>& config_path);
// The named profile from the file load_profiles reads; "profile not found" names
// the files it looked in.
Result<Profile> find_profile(const std::string& name, const std::optional<std::string>& config_path);
// The map, or the parser's message; `source` is the file named in the messages
// that say where in it a fault is (else they say the line alone).
std::expected<ProfileMap, std::string> parse_profiles_text(std::string_view text, std::string_view source = {});
void apply_profile(const Profile& profile, CompareSettings& settings);

}  // namespace quorvex
