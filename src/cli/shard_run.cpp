/*
 * Runs one shard of a comparison and writes its result to a partial file for quorvex merge,
 * instead of a report. read_shard_options checks that --shard and --partial are given together and
 * that no report output is asked for, then parses I/N. run_shard_compare validates the paths and
 * settings and runs the comparison. It then packs the result, the input facts and the described
 * settings into a PartialFile, writes it through an OutputSet and prints the counts line. The exit
 * status comes from the shard's counts.
 */
#include "cli/shard_run.h"

#include <cstdio>

#include "base/files.h"
#include "base/input_identity.h"
#include "base/numbers.h"
#include "base/stderr_lock.h"
#include "cli/commands.h"
#include "cli/compare_driver.h"
#include "cli/entry.h"
#include "cli/partial_settings.h"
#include "diff/partial_file.h"
#include "output/counts_line.h"

namespace quorvex {

namespace {

RunError make_partial_write_error(std::string_view path, int err) {
    return RunError("cannot write the partial file " + std::string(path) + ": " + describe_errno(err));
}

// "2/8" gives KeyShard{2, 8}. "8/8" fails with "from 0 to 7", and "0/0" fails the count range
// before the index is checked.
Result<KeyShard> parse_shard(std::string_view text) {
    const RunError wrong{"--shard must be I/N, the shard I (from 0) of N shards, like --shard 0/8; got: " +
                         std::string(text)};
    const size_t slash = text.find('/');
    if (slash == std::string_view::npos) return std::unexpected(wrong);
    const auto index = parse_u64_decimal(text.substr(0, slash));
    const auto count = parse_u64_decimal(text.substr(slash + 1));
    if (!index || !count) return std::unexpected(wrong);
    if (*count == 0 || *count > kMaxShards)
        return fail("--shard " + std::string(text) + ": the shard count must be from 1 to " +
                    std::to_string(kMaxShards));
    if (*index >= *count)
        return fail("--shard " + std::string(text) + ": the shard must be from 0 to " + std::to_string(*count - 1));
    return KeyShard{*index, *count};
}

PartialInput describe_partial_input(const std::string& typed, const FileInfo& info) {
    PartialInput input{typed, info.name, info.path, info.size, 0};
    // modified_ns stays 0 when the file's identity cannot be read; otherwise it is the seconds
    // times 1e9 plus the nanoseconds.
    if (auto identity = identity_of_file(typed))
        input.modified_ns = identity->modified_seconds * 1000000000 + identity->modified_nanoseconds;
    return input;
}

}  // namespace

Result<std::optional<KeyShard>> read_shard_options(const ParsedArgs& args) {
    const auto shard = find_option_value(args.options, "shard");
    const auto partial = find_option_value(args.options, "partial");
    // With neither option the result is an empty optional, meaning an ordinary comparison rather
    // than a shard.
    if (!shard && !partial) return std::optional<KeyShard>();
    if (!partial)
        return fail("--shard needs --partial PATH: a shard writes a partial file for quorvex merge, not a report");
    if (!shard) return fail("--partial needs --shard I/N: the shard whose rows the partial file holds");
    // Each report option is checked together with its short alias, where it has one (only "out"
    // has one, 'o').
    for (const auto& [option, alias] :
         {std::pair<std::string_view, char>{"out", 'o'}, {"json", 0}, {"export-dir", 0}, {"markdown", 0}})
        if (find_option_value(args.options, option, alias))
            return fail("--partial writes a partial file, not --" + std::string(option) + "; give --" +
                        std::string(option) + " to quorvex merge");
    if (partial->empty()) return fail("--partial needs a file name");
    return std::optional<KeyShard>(TRY(parse_shard(*shard)));
}

// Expects read_shard_options to have passed, with settings.shard set and two positionals present,
// since the shard and --partial are dereferenced without checks.
Result<int> run_shard_compare(const ParsedArgs& args, CompareSettings& settings) {
    const std::string& path_a = args.positionals[0];
    const std::string& path_b = args.positionals[1];
    const std::string partial_path = *find_option_value(args.options, "partial");
    TRY(refuse_outputs_over_inputs({partial_path}, path_a, path_b));
    TRY(validate_compare_settings(settings));
    // The output path is checked before the comparison runs, so an unwritable path fails before
    // any work is done.
    if (int err = check_output_path(partial_path); err != 0)
        return std::unexpected(make_partial_write_error(partial_path, err));
    ShardInputFacts facts;
    CompareOutcome outcome = TRY(run_compare(path_a, path_b, settings, &facts));

    PartialFile partial;
    partial.version = std::string(program_version());
    partial.shard = *settings.shard;
    partial.a = describe_partial_input(path_a, outcome.file_a);
    partial.b = describe_partial_input(path_b, outcome.file_b);
    partial.settings = describe_partial_settings(settings);
    partial.summary_only = !settings.keep_rows;
    partial.engine = outcome.engine;
    partial.seconds = outcome.seconds;
    // Moves only the EngineResult base of outcome. file_a and file_b were read above, and counts
    // is copied back below so the counts line still shows the shard's counts.
    partial.result = std::move(static_cast<EngineResult&>(outcome));
    partial.key_repeats_a = std::move(facts.key_repeats.a);
    partial.key_repeats_b = std::move(facts.key_repeats.b);
    partial.nested_a = std::move(facts.nested.a);
    partial.nested_b = std::move(facts.nested.b);
    const std::string bytes = TRY(encode_partial_file(partial));
    OutputSet outputs;
    TRY(outputs.add(partial_path, bytes, make_partial_write_error));
    TRY(outputs.commit());

    char kb[64];
    // The size is shown in whole kilobytes, rounded: 3000 bytes is 2.93 KB and prints "3".
    std::snprintf(kb, sizeof kb, "%.0f", static_cast<double>(bytes.size()) / 1024.0);
    outcome.counts = partial.result.counts;
    TRY(write_stdout(format_counts_line(outcome) + "Partial: " + partial_path + " (" + kb + " KB)\n"));
    // The status depends only on the counts and on whether --fail-on-dups was given.
    return compare_exit_status(partial.result.counts, has_option(args.options, "fail-on-dups"));
}

}  // namespace quorvex
