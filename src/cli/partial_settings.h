// The compare settings a partial file records (diff/partial_file.h), and back:
// every setting that shapes a shard's result, so that the merge can check that
// its partials belong to one comparison and write what that comparison writes.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "cli/compare_settings.h"
#include "diff/partial_file.h"

namespace quorvex {

// The settings as option names and their values' texts, in a fixed order.
std::vector<PartialSetting> describe_partial_settings(const CompareSettings& settings);
// The settings back from their description. Errors name `path` (the partial file).
Result<CompareSettings> read_partial_settings(const std::vector<PartialSetting>& described, const std::string& path);
// Whether a setting must be the same in every shard (--threads, --memory and
// --engine need not be: they change how a shard runs, not what it finds).
bool setting_shapes_result(const std::string& name);

}  // namespace quorvex
