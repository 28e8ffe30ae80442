/*
 * Merges the partial files written by the shards of one comparison into that comparison's outputs.
 * Each partial is opened and read once to check it, with its report rows dropped. All partials
 * must then agree on the inputs, the result-shaping settings and the columns, and must cover
 * shards 0 to N-1 once each. They are read again in shard order and folded pairwise into a running
 * result cut to max_rows. Duplicate rows carry their partial's index through the fold, so the
 * key-repeat notes can weigh each shard's evidence. Outputs go through finish_compare, and export
 * rows are read later from the files kept open.
 */
#include "cli/merge_command.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <memory>
#include <optional>
#include <vector>

#include "base/alloc.h"
#include "base/files.h"
#include "base/numbers.h"
#include "base/owned_fd.h"
#include "base/stderr_lock.h"
#include "cli/commands.h"
#include "cli/compare_driver.h"
#include "cli/entry.h"
#include "cli/help_text.h"
#include "cli/key_repeats_check.h"
#include "cli/merged_export_rows.h"
#include "cli/nested_columns_check.h"
#include "cli/partial_settings.h"
#include "diff/partial_file.h"
#include "diff/partial_merge.h"

namespace quorvex {

namespace {

// The option names merge accepts, long and one-letter forms, handed to parse_or_help.
constexpr std::string_view kMergeOptions[] = {
    "help", "h", "out", "o", "json", "summary", "max-rows", "fail-on-dups", "no-compress", "markdown", "export-dir"};

// Produces "cannot <operation> the partial file <path>: <errno text>".
RunError read_error(const std::string& path, std::string_view operation, int err) {
    return RunError("cannot " + std::string(operation) + " the partial file " + path + ": " + describe_errno(err));
}

// A partial file read in blocks through its descriptor, kept open while the merge
// reads its export rows.
class PartialFileBytes final : public PartialBytes {
public:
    PartialFileBytes(OwnedFd fd, uint64_t size, std::string path)
        : fd_(std::move(fd)), size_(size), path_(std::move(path)) {}
    uint64_t size() const override { return size_; }
    // Grows the caller's buffer only by the shortfall, so a failed reservation is a named error.
    // The returned view points into `buffer` and lasts only until the buffer changes.
    Result<std::string_view> read(uint64_t offset, size_t n, std::string& buffer) const override {
        TRY(try_reserve_more(buffer, n > buffer.size() ? n - buffer.size() : 0, "the partial file " + path_));
        buffer.resize(n);
        const int64_t got = read_fully_at(fd_.get(), buffer.data(), n, offset);
        if (got < 0) return std::unexpected(read_error(path_, "read", errno));
        // A short read means the file shrank after fstat gave its size.
        if (static_cast<uint64_t>(got) != n)
            return fail("cannot read the partial file " + path_ +
                        ": it was truncated while it was read; run its shard again");
        return std::string_view(buffer.data(), n);
    }

private:
    // The descriptor stays open for the object's lifetime, so export rows can be read long after
    // the checks.
    OwnedFd fd_;
    uint64_t size_;
    std::string path_;
};

// A partial file that is no plain file (a pipe), read whole.
class HeldPartialBytes final : public PartialBytes {
public:
    // bytes_ is declared before view_, so it is filled before view_ is built from it.
    explicit HeldPartialBytes(std::string bytes) : bytes_(std::move(bytes)), view_(bytes_) {}
    uint64_t size() const override { return view_.size(); }
    Result<std::string_view> read(uint64_t offset, size_t n, std::string& buffer) const override {
        return view_.read(offset, n, buffer);
    }

private:
    std::string bytes_;
    PartialBytesInMemory view_;
};

// The partial file's bytes, every failure named with its path and operation.
Result<std::unique_ptr<PartialBytes>> open_partial_bytes(const std::string& path) {
    // O_CLOEXEC keeps the descriptor out of any child process.
    OwnedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(read_error(path, "open", errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return std::unexpected(read_error(path, "read", errno));
    // A directory is refused with EISDIR, which reads as a failed read of that path.
    if (S_ISDIR(info.st_mode)) return std::unexpected(read_error(path, "read", EISDIR));
    // A regular file is read by offset on demand, using the size from fstat. Anything else, such
    // as a pipe, cannot be reread, so it is read whole now.
    if (S_ISREG(info.st_mode))
        return std::make_unique<PartialFileBytes>(std::move(fd), static_cast<uint64_t>(info.st_size), path);
    std::string bytes;
    char block[1 << 16];
    for (;;) {
        const ssize_t got = ::read(fd.get(), block, sizeof block);
        // A read interrupted by a signal is retried.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::unexpected(read_error(path, "read", errno));
        if (got == 0) break;
        TRY(try_reserve_growing(bytes, static_cast<size_t>(got), "the partial file " + path));
        bytes.append(block, static_cast<size_t>(got));
    }
    return std::make_unique<HeldPartialBytes>(std::move(bytes));
}

// The merge keeps every partial file open: lets the process open as many files as
// its hard limit allows.
void allow_open_files(size_t partials) {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    // The partial count plus 64 descriptors of headroom. Example: 1000 partials under a soft limit
    // of 1024 and a hard limit of 4096 raise the soft limit to 1064. The limit is only ever
    // raised, and a failed setrlimit is ignored.
    const rlim_t want = static_cast<rlim_t>(partials) + 64;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < want) {
        limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? want : std::min(want, limit.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

std::string format_modified(int64_t ns) {
    // Example: 1500000000 ns gives "1970-01-01T00:00:01.500000000Z".
    const std::time_t seconds = static_cast<std::time_t>(ns / 1000000000);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[80];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    char fraction[32];
    std::snprintf(fraction, sizeof fraction, ".%09lldZ", static_cast<long long>(ns % 1000000000));
    return std::string(text) + fraction;
}

std::string describe_input(const PartialInput& input) {
    return input.name + " (" + format_grouped_unsigned(input.size) + " bytes, modified " +
           format_modified(input.modified_ns) + ")";
}

bool same_input(const PartialInput& a, const PartialInput& b) {
    // Name, size and modification time must all match; contents are not compared.
    return a.name == b.name && a.size == b.size && a.modified_ns == b.modified_ns;
}

const PartialSetting* find_setting(const PartialFile& partial, const std::string& name) {
    for (const PartialSetting& s : partial.settings)
        if (s.name == name) return &s;
    return nullptr;
}

std::string shown_setting_name(const std::string& name) {
    // Setting names as messages show them; the stored names differ from the flags for these three.
    if (name == "key") return "the key";
    if (name == "column-tolerance") return "--tolerance by column";
    if (name == "column-rel-tolerance") return "--rel-tolerance by column";
    return "--" + name;
}

std::string shown_setting_values(const PartialSetting* setting) {
    // "(not given)" means the setting is absent and "(none)" means present with no values, so the
    // two read differently in a mismatch message.
    if (setting == nullptr) return "(not given)";
    if (setting->values.empty()) return "(none)";
    std::string out;
    for (const std::string& v : setting->values) out += (out.empty() ? "" : ",") + v;
    return out;
}

// What makes `other` a partial of another comparison than `first`, if anything.
std::optional<std::string> comparison_difference(const PartialFile& first, const std::string& first_path,
                                                 const PartialFile& other, const std::string& other_path) {
    // Checks go in a fixed order, and only the first difference is reported: shard count, then
    // each input, then result-shaping settings, then the columns.
    auto differs = [&](const std::string& what, const std::string& a, const std::string& b) {
        return what + " differs: " + a + " in " + first_path + ", " + b + " in " + other_path;
    };
    if (first.shard.count != other.shard.count)
        return differs("the shard count", std::to_string(first.shard.count), std::to_string(other.shard.count));
    if (!same_input(first.a, other.a)) return differs("input A", describe_input(first.a), describe_input(other.a));
    if (!same_input(first.b, other.b)) return differs("input B", describe_input(first.b), describe_input(other.b));
    // The union of both partials' setting names, first's order then other's, so a setting present
    // in only one partial also counts as a difference.
    std::vector<std::string> names;
    for (const PartialFile* p : {&first, &other})
        for (const PartialSetting& s : p->settings)
            if (std::find(names.begin(), names.end(), s.name) == names.end()) names.push_back(s.name);
    for (const std::string& name : names) {
        // Settings that do not shape the result, such as output options, may differ between
        // shards.
        if (!setting_shapes_result(name)) continue;
        const PartialSetting* a = find_setting(first, name);
        const PartialSetting* b = find_setting(other, name);
        if ((a == nullptr) != (b == nullptr) || (a != nullptr && a->values != b->values))
            return differs(shown_setting_name(name), shown_setting_values(a), shown_setting_values(b));
    }
    // The column contract and the columns left uncompared must match too.
    if (first.result.contract != other.result.contract || first.result.not_compared != other.result.not_compared ||
        first.result.not_compared_left_out != other.result.not_compared_left_out)
        return "their columns differ: " + first_path + " and " + other_path;
    return std::nullopt;
}

// Each shard from 0 to N-1 once; the partials in shard order.
Result<std::vector<size_t>> order_shards(const std::vector<PartialFile>& partials,
                                         const std::vector<std::string>& paths) {
    // Relies on at least one partial and on every partial having the same count, both already
    // checked by comparison_difference.
    const uint64_t count = partials.front().shard.count;
    std::vector<std::optional<size_t>> by_shard(count);
    for (size_t i = 0; i < partials.size(); ++i) {
        const uint64_t index = partials[i].shard.index;
        // A second partial for one shard is refused, and the message names both paths.
        if (by_shard[index])
            return fail("shard " + std::to_string(index) + " of " + std::to_string(count) +
                        " is given twice: " + paths[*by_shard[index]] + " and " + paths[i]);
        by_shard[index] = i;
    }
    std::vector<uint64_t> missing;
    std::vector<size_t> order;
    for (uint64_t s = 0; s < count; ++s) {
        if (by_shard[s])
            order.push_back(*by_shard[s]);
        else
            missing.push_back(s);
    }
    if (missing.empty()) return order;
    // Example: a count of 4 with shards 0 and 2 given yields "shards 1, 3 of 4 are missing". With
    // 13 missing, 10 are listed followed by "and 3 more".
    constexpr size_t kShown = 10;
    if (missing.size() == 1)
        return fail("shard " + std::to_string(missing[0]) + " of " + std::to_string(count) +
                    " is missing; give the partial files of all " + std::to_string(count) + " shards");
    std::string list;
    for (size_t i = 0; i < missing.size() && i < kShown; ++i) list += (i == 0 ? "" : ", ") + std::to_string(missing[i]);
    if (missing.size() > kShown) list += " and " + format_grouped_unsigned(missing.size() - kShown) + " more";
    return fail("shards " + list + " of " + std::to_string(count) + " are missing; give the partial files of all " +
                std::to_string(count) + " shards");
}

// --max-rows of the merge: at most what the shards kept; absent: theirs.
Result<uint64_t> merge_max_rows(const ParsedArgs& args, uint64_t kept, const std::string& first_path) {
    const auto value = find_option_value(args.options, "max-rows");
    if (!value) return kept;
    const auto rows = parse_u64_decimal(*value);
    if (!rows) return fail("--max-rows must be a number, got: " + *value);
    if (*rows == 0) return fail("--max-rows must be positive, got 0");
    // The merge can only cut further, since each shard kept at most `kept` rows per section.
    // Example: with 1000 kept, 200 is accepted and 5000 is refused.
    if (*rows > kept)
        return fail("--max-rows " + *value + " is more than the shards kept: " + first_path + " holds " +
                    format_grouped_unsigned(kept) + " rows a section; give at most " + std::to_string(kept) +
                    ", or run the shards with a larger --max-rows");
    return *rows;
}

// A partial's report rows, once it has been checked: they are read again when it is merged.
void drop_report_rows(EngineResult& result) {
    for (RowTable* table : {&result.changed, &result.added, &result.removed, &result.dup_a, &result.dup_b})
        std::vector<ReportRow>().swap(table->rows);
}

// What the partials carry of the inputs themselves must agree: the nested
// columns of each side, and the columns that may extend a repeated key.
std::optional<std::string> input_facts_difference(const std::vector<PartialFile>& partials,
                                                  const std::vector<std::string>& paths) {
    auto differ = [&](size_t i, size_t j) { return "their columns differ: " + paths[i] + " and " + paths[j]; };
    // Every partial's nested columns are compared against the first partial's.
    for (size_t i = 1; i < partials.size(); ++i)
        if (partials[i].nested_a != partials[0].nested_a || partials[i].nested_b != partials[0].nested_b)
            return differ(0, i);
    // Candidates are compared only between searched evidence, against the first partial that
    // searched; absent or unsearched evidence is skipped.
    for (auto side : {&PartialFile::key_repeats_a, &PartialFile::key_repeats_b}) {
        std::optional<size_t> first;
        for (size_t i = 0; i < partials.size(); ++i) {
            const auto& evidence = partials[i].*side;
            if (!evidence || !evidence->searched) continue;
            if (!first)
                first = i;
            else if (evidence->candidates != (*(partials[*first].*side)).candidates)
                return differ(*first, i);
        }
    }
    return std::nullopt;
}

// How the key repeats on one side of the whole comparison: from the merged
// counts and duplicate section, and each shard's evidence with the number of
// its section's rows the merged section kept.
std::optional<KeyRepeats> merged_key_repeats(const std::vector<PartialFile>& partials, const std::vector<size_t>& order,
                                             std::optional<KeyRepeatsEvidence> PartialFile::*side,
                                             const std::vector<uint64_t>& kept, uint64_t keys, uint64_t rows,
                                             uint64_t file_rows, const RowTable& section) {
    // When the merged counts call for no note, the shards' evidence is not looked at.
    if (!key_repeats_call_for_note(file_rows, rows)) return std::nullopt;
    std::vector<ShardKeyRepeats> shards;
    for (size_t i : order)
        if (const auto& evidence = partials[i].*side) shards.push_back(ShardKeyRepeats{&*evidence, kept[i]});
    return merge_key_repeats(keys, rows, file_rows, section, shards);
}

// While the shards are folded, each duplicate-section row carries the partial it
// came from in a trailing count cell.
void tag_duplicate_rows(EngineResult& result, size_t partial) {
    for (RowTable* section : {&result.dup_a, &result.dup_b})
        for (ReportRow& row : section->rows) row.push_back(ReportCell::count(static_cast<int64_t>(partial)));
}

// Takes the tags off again, counting each partial's rows the merged section kept.
std::vector<uint64_t> untag_duplicate_rows(RowTable& section, size_t partials) {
    std::vector<uint64_t> kept(partials, 0);
    for (ReportRow& row : section.rows) {
        // Every merged duplicate row must still carry a tag within range; otherwise the invariant
        // check fires.
        check_invariant(!row.empty() && row.back().is_count(), "a merged duplicate row without its partial");
        const int64_t partial = row.back().as_count();
        check_invariant(partial >= 0 && static_cast<uint64_t>(partial) < partials,
                        "a merged duplicate row of no partial");
        ++kept[static_cast<size_t>(partial)];
        // The tag comes off, so outputs see the rows as the shards wrote them.
        row.pop_back();
    }
    return kept;
}

}  // namespace

Result<int> run_merge_command(std::span<const std::string> arguments) {
    auto parsed = TRY(parse_or_help(arguments, kMergeOptions, merge_help()));
    // An empty result means help was printed, which exits with status 0.
    if (!parsed) return 0;
    const ParsedArgs& args = *parsed;
    if (args.positionals.empty())
        return fail("merge needs the partial files of the shards: quorvex merge shard-*.part -o report.html");
    const auto started = std::chrono::steady_clock::now();

    // Every partial is read twice, never two at once beside the merge: first to
    // check it (its report rows dropped once read), then, in shard order, into
    // the merge, which keeps at most the rows the merged report keeps. Export
    // rows are read a row at a time when written, from the files kept open.
    const bool exporting = has_option(args.options, "export-dir");
    // Raised before any partial is opened, since every one stays open.
    allow_open_files(args.positionals.size());
    std::vector<std::unique_ptr<PartialBytes>> files;
    std::vector<PartialFile> partials;
    for (const std::string& path : args.positionals) {
        // files, partials and paths share one index throughout.
        files.push_back(TRY(open_partial_bytes(path)));
        partials.push_back(TRY(read_partial_file(*files.back(), path, program_version())));
        // Only counts, settings and facts are kept for the checks, so memory does not grow with
        // every partial's rows.
        drop_report_rows(partials.back().result);
    }
    const std::vector<std::string>& paths = args.positionals;
    // Each partial is checked against the first, so one mismatch names the first file and the odd
    // one.
    for (size_t i = 1; i < partials.size(); ++i)
        if (auto difference = comparison_difference(partials[0], paths[0], partials[i], paths[i]))
            return fail("the partial files are of different comparisons: " + *difference);
    if (auto difference = input_facts_difference(partials, paths))
        return fail("the partial files are of different comparisons: " + *difference);
    // `order` holds indices into `partials`, listed by shard number.
    const std::vector<size_t> order = TRY(order_shards(partials, paths));

    const PartialFile& first = partials.front();
    // The first partial's settings stand for all, since the result-shaping ones were shown to
    // agree.
    CompareSettings settings = TRY(read_partial_settings(first.settings, paths[0]));
    if (first.summary_only) {
        if (has_option(args.options, "export-dir"))
            return fail(
                "the partial files were written with --summary and hold no rows to export; "
                "run the shards without --summary to merge them with --export-dir");
        // Summary-only partials can feed only a plain --summary; a report or a markdown output
        // would need rows.
        if (!has_option(args.options, "summary") || has_option(args.options, "markdown"))
            return fail(
                "the partial files were written with --summary and hold counts only, no rows for a report; "
                "merge them with --summary, or run the shards without --summary");
    }
    settings.max_rows = TRY(merge_max_rows(args, settings.max_rows, paths[0]));
    if (auto dir = find_option_value(args.options, "export-dir")) settings.export_dir = *dir;
    if (has_option(args.options, "summary") && find_option_value(args.options, "out", 'o'))
        return fail("--summary writes no report; --out asks for one");

    // The outputs are named as a whole comparison's: the report after the inputs.
    ParsedArgs outputs_args{args.options, {first.a.typed, first.b.typed}};
    TRY(refuse_two_outputs_on_standard_output(outputs_args));
    const std::vector<std::string> outputs = planned_outputs(outputs_args, settings);
    // Each partial is passed as both sides, so no output may overwrite a partial file.
    for (const std::string& path : paths) TRY(refuse_outputs_over_inputs(outputs, path, path));
    TRY(refuse_outputs_over_inputs(outputs, first.a.typed, first.b.typed));
    TRY(refuse_outputs_over_each_other(outputs));
    TRY(refuse_unwritable_outputs(outputs_args, settings));

    std::optional<MergedExportRows> export_rows;
    if (settings.export_dir) {
        std::vector<MergedPartial> in_order;
        // Export sources are laid out in shard order; every partial must hold export frames.
        for (size_t i : order) {
            if (!partials[i].export_frames)
                return fail("the partial file " + paths[i] +
                            " holds no rows to export; run its shard without --summary to merge with --export-dir");
            in_order.push_back(MergedPartial{files[i].get(), paths[i], &partials[i]});
        }
        export_rows.emplace(in_order);
    }

    // The merge of the shards so far with the next, cut to max_rows each time: the
    // smallest keys of all in the end, ties in shard order.
    std::optional<EngineResult> merged_so_far;
    for (size_t i : order) {
        // The second read; a changed shard identity means the file was replaced since the check.
        PartialFile partial = TRY(read_partial_file(*files[i], paths[i], program_version()));
        if (partial.shard != partials[i].shard)
            return fail("the partial file " + paths[i] + " changed while it was merged; run the merge again");
        // Without an export the file is no longer needed and is closed at once.
        if (!exporting) files[i].reset();
        // Every shard read the whole of both inputs: their notes are alike, told once.
        partial.result.notes_a = {};
        partial.result.notes_b = {};
        tag_duplicate_rows(partial.result, i);
        // Only the running result and the next shard are merged at a time, each fold cut to
        // max_rows. Memory therefore holds about two results' rows.
        std::vector<EngineResult> pair;
        if (merged_so_far) pair.push_back(std::move(*merged_so_far));
        pair.push_back(std::move(partial.result));
        merged_so_far = TRY(merge_partial_results(std::move(pair), settings.max_rows));
    }
    EngineResult merged = std::move(*merged_so_far);
    // The notes cleared from every shard are restored once, from the first partial.
    merged.notes_a = first.result.notes_a;
    merged.notes_b = first.result.notes_b;

    // Untagging must come before any output, and it yields each partial's kept count for the
    // key-repeat notes.
    const std::vector<uint64_t> kept_a = untag_duplicate_rows(merged.dup_a, partials.size());
    const std::vector<uint64_t> kept_b = untag_duplicate_rows(merged.dup_b, partials.size());

    // What the inputs themselves tell (repeated keys, nested Parquet columns left
    // out) comes from what the shards found of them: the inputs are never read.
    // A comparison for a summary lists no keys: every row is looked at.
    const DiffCounts& counts = merged.counts;
    const RowTable none;
    SidesKeyRepeats key_repeats;
    // Summary-only partials hold no duplicate rows, so an empty section is passed.
    key_repeats.a = merged_key_repeats(partials, order, &PartialFile::key_repeats_a, kept_a, counts.a_dup_keys,
                                       counts.a_dup_rows, counts.a_rows, first.summary_only ? none : merged.dup_a);
    key_repeats.b = merged_key_repeats(partials, order, &PartialFile::key_repeats_b, kept_b, counts.b_dup_keys,
                                       counts.b_dup_rows, counts.b_rows, first.summary_only ? none : merged.dup_b);
    // The notes name the key from engine settings, so mapped columns show as "a (b)".
    const EngineSettings engine_settings = make_engine_settings(settings);
    if (const std::string notes = describe_sides_key_repeats(engine_settings, key_repeats); !notes.empty())
        write_stderr(notes);
    if (const std::string notes = describe_nested_columns(NestedColumns{first.nested_a, first.nested_b});
        !notes.empty())
        write_stderr(notes);

    CompareOutcome outcome;
    // The merged result fills the EngineResult part of the outcome; the fields set below complete
    // it.
    static_cast<EngineResult&>(outcome) = std::move(merged);
    outcome.options = make_report_options(settings);
    outcome.file_a = FileInfo{first.a.name, first.a.real_path, first.a.size};
    outcome.file_b = FileInfo{first.b.name, first.b.real_path, first.b.size};
    // Produces "merge of 1 shard" or "merge of 12 shards".
    outcome.engine =
        "merge of " + format_grouped_unsigned(first.shard.count) + (first.shard.count == 1 ? " shard" : " shards");
    outcome.generated = format_local_rfc3339_now();
    const auto elapsed = std::chrono::steady_clock::now() - started;
    // Elapsed time at millisecond resolution, in seconds.
    outcome.seconds =
        static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()) / 1000.0;
    outcome.key_repeats_a = key_repeats.a;
    outcome.key_repeats_b = key_repeats.b;
    // Without --export-dir no export sources are passed.
    if (!export_rows) return finish_compare(outputs_args, settings, outcome);
    // The sources read export rows from the files kept open, in shard order.
    const ExportRowSources sources = export_rows->sources();
    auto status = finish_compare(outputs_args, settings, outcome, &sources);
    // A partial file that failed while its rows were written is what stopped the export.
    if (!status && export_rows->error()) return std::unexpected(*export_rows->error());
    return status;
}

}  // namespace quorvex
