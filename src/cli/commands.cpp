#include "cli/commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "base/files.h"
#include "base/input_identity.h"
#include "base/mapping_faults.h"
#include "base/numbers.h"
#include "base/stderr_lock.h"
#include "base/unicode.h"
#include "cli/compare_settings.h"
#include "cli/entry.h"
#include "cli/environment_switches.h"
#include "cli/head_table.h"
#include "cli/help_text.h"
#include "cli/option_parser.h"
#include "cli/shard_run.h"
#include "input/head_reader.h"
#include "input/input_text.h"
#include "output/counts_line.h"
#include "output/export_csv.h"
#include "output/markdown_summary.h"
#include "output/not_compared_note.h"
#include "output/number_note.h"
#include "output/read_notes_text.h"
#include "output/report_cut_note.h"
#include "output/report_page.h"
#include "output/summary.h"

namespace quorvex {

namespace {

constexpr std::string_view kCompareOptions[] = {"help",        "h",
                                                "key",         "k",
                                                "compare",     "c",
                                                "ignore",      "i",
                                                "profile",     "p",
                                                "config",      "trim",
                                                "ignore-case", "empty-is-null",
                                                "tolerance",   "max-rows",
                                                "threads",     "memory",
                                                "delimiter",   "encoding",
                                                "engine",      "export-dir",
                                                "summary",     "out",
                                                "o",           "json",
                                                "no-compress", "fail-on-dups",
                                                "numeric",     "rel-tolerance",
                                                "markdown",    "map",
                                                "shard",       "partial"};
constexpr std::array<std::string_view, 4> kColumnsOptions = {"help", "h", "delimiter", "encoding"};
constexpr std::array<std::string_view, 7> kHeadOptions = {"help", "h", "delimiter", "encoding", "n", "rows", "csv"};

// "-" as the path of --json or --markdown: the output goes to standard output.
constexpr std::string_view kStandardOutput = "-";
// After a nested Parquet column's dotted path in the columns list.
constexpr char kNestedColumnMark[] = " (nested list, map or struct: cannot be compared; leave it out with --ignore)";

// The path of an output option that names a file (not standard output).
std::optional<std::string> output_file_option(const ParsedArgs& args, std::string_view name) {
    auto path = find_option_value(args.options, name);
    if (path && *path == kStandardOutput) return std::nullopt;
    return path;
}

bool writes_to_standard_output(const ParsedArgs& args, std::string_view name) {
    return find_option_value(args.options, name) == kStandardOutput;
}

constexpr uint64_t kDefaultHeadRows = 10;

// A positional argument beyond what the command takes is refused like an unknown
// option, never dropped: `compare a b c` must not quietly compare a with b.
Status refuse_extra_positionals(const ParsedArgs& args, size_t taken, std::string_view what) {
    if (args.positionals.size() <= taken) return {};
    return fail(std::string(what) + "; unexpected argument: " + args.positionals[taken]);
}

// Lines to standard output, written in blocks; a failed write is the command's error.
class StdoutWriter {
public:
    Status line(std::string_view text) {
        buffer_ += text;
        buffer_ += '\n';
        if (buffer_.size() >= kBlockBytes) return flush();
        return {};
    }
    Status finish() { return flush(); }

private:
    static constexpr size_t kBlockBytes = 64 * 1024;
    Status flush() {
        if (buffer_.empty()) return {};
        auto ok = write_stdout(buffer_);
        buffer_.clear();
        return ok;
    }
    std::string buffer_;
};

// Rows to show: the first -n or --rows, else 10; zero shows the header alone.
Result<uint64_t> head_row_count(const ParsedArgs& args) {
    auto value = find_option_value(args.options, "rows", 'n');
    if (!value) return kDefaultHeadRows;
    auto rows = parse_u64_decimal(*value);
    if (!rows) return fail("--rows must be a whole number, got: " + *value);
    return *rows;
}

}  // namespace

// Standard output carries one output; the counts line then moves to standard error.
Status refuse_two_outputs_on_standard_output(const ParsedArgs& args) {
    if (writes_to_standard_output(args, "json") && writes_to_standard_output(args, "markdown"))
        return fail("--json - and --markdown - both ask for standard output; write one of them to a file");
    return {};
}

// Every file the run may write: the report, the summary, the Markdown summary, the export CSVs.
std::vector<std::string> planned_outputs(const ParsedArgs& args, const CompareSettings& settings) {
    std::vector<std::string> outputs;
    if (!has_option(args.options, "summary")) outputs.push_back(report_path(args));
    if (auto json = output_file_option(args, "json")) outputs.push_back(*json);
    if (auto markdown = output_file_option(args, "markdown")) outputs.push_back(*markdown);
    if (settings.export_dir)
        for (std::string& path : export_file_paths(*settings.export_dir)) outputs.push_back(std::move(path));
    return outputs;
}

namespace {

// The option as typed: "-o" or "--out".
std::string typed_option(const ParsedArgs& args, std::string_view name, char alias) {
    for (const CliOption& o : args.options) {
        if (o.name == name) return "--" + o.name;
        if (o.name.size() == 1 && o.name[0] == alias) return "-" + o.name;
    }
    return "--" + std::string(name);
}

// True when the output's folder is the export folder or one of its ancestors:
// made with the export folder, before the output is written.
bool folder_made_for_export(const std::string& output, const CompareSettings& settings) {
    if (!settings.export_dir) return false;
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::absolute(output, ec).lexically_normal().parent_path();
    std::filesystem::path made = std::filesystem::absolute(*settings.export_dir, ec).lexically_normal();
    if (ec) return false;
    if (!made.has_filename()) made = made.parent_path();  // "out/export/"
    return std::mismatch(folder.begin(), folder.end(), made.begin(), made.end()).first == folder.end();
}

// check_output_path, but a folder that the export folder brings with it need not exist yet.
int check_compare_output(const std::string& path, const CompareSettings& settings) {
    int err = check_output_path(path);
    if (err == ENOENT && folder_made_for_export(path, settings)) err = check_output_name(path);
    return err;
}

}  // namespace

// Every output path is checked before the comparison starts: a path the run could
// not write fails at once rather than after the work.
Status refuse_unwritable_outputs(const ParsedArgs& args, const CompareSettings& settings) {
    if (settings.export_dir) TRY(check_export_dir(*settings.export_dir));
    if (!has_option(args.options, "summary")) {
        const std::optional<std::string> out = find_option_value(args.options, "out", 'o');
        if (out && out->empty()) return fail(typed_option(args, "out", 'o') + " needs a file name");
        const std::string path = report_path(args);
        if (int err = check_compare_output(path, settings); err != 0) {
            if (!out && err == ENAMETOOLONG)
                return fail("cannot write " + path +
                            ": the report's name, made from the two input names, is longer than a file name may be; "
                            "name the report with -o");
            return std::unexpected(make_report_write_error(path, err));
        }
    }
    for (const std::string_view option : {"json", "markdown"}) {
        auto path = output_file_option(args, option);
        if (!path) continue;
        if (path->empty()) return fail("--" + std::string(option) + " needs a file name");
        if (int err = check_compare_output(*path, settings); err != 0)
            return std::unexpected(make_summary_write_error(*path, err));
    }
    return {};
}

// Two outputs of one run naming the same file would leave only the last one written
// (a summary over the report, say) while the run reports both.
Status refuse_outputs_over_each_other(const std::vector<std::string>& outputs) {
    std::vector<std::filesystem::path> seen;
    for (const std::string& output : outputs) {
        std::error_code ec;
        std::filesystem::path absolute = std::filesystem::absolute(output, ec);
        std::filesystem::path resolved = std::filesystem::weakly_canonical(absolute, ec);
        if (ec) resolved = absolute.lexically_normal();
        for (const auto& earlier : seen)
            if (earlier == resolved)
                return fail("refusing to write " + output + " twice: two outputs of this run name it");
        seen.push_back(std::move(resolved));
    }
    return {};
}

// Writing an output over one of the inputs would destroy it: refuse before anything is written.
Status refuse_outputs_over_inputs(const std::vector<std::string>& outputs, const std::string& a, const std::string& b) {
    for (const std::string& input : {a, b}) {
        struct stat in;
        if (::stat(input.c_str(), &in) != 0) continue;
        for (const std::string& output : outputs) {
            struct stat out;
            if (::stat(output.c_str(), &out) == 0 && out.st_dev == in.st_dev && out.st_ino == in.st_ino)
                return fail("refusing to write " + output + ": it is the input file " + input);
        }
    }
    return {};
}

namespace {

// A summary's bytes to its file, or to standard output for "-" (they must live until commit).
Status add_summary_output(OutputSet& outputs, const std::string& path, std::string_view bytes) {
    if (path == kStandardOutput) return outputs.add_standard_output(bytes, make_summary_write_error);
    return outputs.add(path, bytes, make_summary_write_error);
}

// Writes what the run asks for: the export CSVs, the report, the JSON summary and
// the Markdown summary, all together or none of them (OutputSet). Returns the
// report's path when one was written.
Result<std::optional<std::string>> write_compare_outputs(const ParsedArgs& args, const CompareSettings& settings,
                                                         CompareOutcome& outcome, const ExportRowSources* export_rows) {
    OutputSet outputs;
    if (settings.export_dir && export_rows) {
        TRY(add_export_files(outputs, *settings.export_dir, outcome, *export_rows));
    } else if (settings.export_dir) {
        TRY(add_export_files(outputs, *settings.export_dir, outcome));
        // The export rows are done with once written, unless a stream still waits for them.
        if (!outputs.has_waiting_writers()) outcome.exports.reset();
    }
    std::optional<std::string> report;
    std::string page;
    if (!has_option(args.options, "summary")) {
        report = report_path(args);
        page = TRY(render_report_html(outcome, !has_option(args.options, "no-compress")));
        TRY(outputs.add(*report, page, make_report_write_error));
    }
    std::string summary;
    if (auto json_path = find_option_value(args.options, "json")) {
        summary = render_summary_json(outcome);
        TRY(add_summary_output(outputs, *json_path, summary));
    }
    std::string markdown;
    if (auto markdown_path = find_option_value(args.options, "markdown")) {
        markdown = render_markdown_summary(outcome);
        TRY(add_summary_output(outputs, *markdown_path, markdown));
    }
    TRY(outputs.commit());
    return report;
}

}  // namespace

// Parses a command's arguments; a help option ends the command with its help.
Result<std::optional<ParsedArgs>> parse_or_help(std::span<const std::string> arguments,
                                                std::span<const std::string_view> accepted, std::string_view help) {
    auto parsed = TRY(parse_command_args(arguments, accepted));
    if (has_option(parsed.options, "help") || has_option(parsed.options, "h")) {
        TRY(write_stdout(help));
        return std::optional<ParsedArgs>();
    }
    return std::optional<ParsedArgs>(std::move(parsed));
}

std::string report_path(const ParsedArgs& args) {
    if (auto out = find_option_value(args.options, "out", 'o')) return *out;
    return make_report_stem(args.positionals[0]) + "__vs__" + make_report_stem(args.positionals[1]) + ".html";
}

std::string make_report_stem(std::string_view path) {
    std::string_view name = last_path_component(path);
    size_t dot = name.rfind('.');
    if (dot != std::string_view::npos && dot != 0) name = name.substr(0, dot);
    return repair_utf8(name);
}

// What reading the inputs met, told on standard error before the counts line.
void write_read_notes(const CompareOutcome& outcome) {
    std::string text;
    for (const auto& line : describe_read_notes("A", outcome.notes_a)) text += line + "\n";
    for (const auto& line : describe_read_notes("B", outcome.notes_b)) text += line + "\n";
    if (!text.empty()) write_stderr(text);
}

int compare_exit_status(const DiffCounts& c, bool fail_on_dups) {
    if (fail_on_dups && (c.a_dup_keys > 0 || c.b_dup_keys > 0)) return 3;
    if (c.changed != 0 || c.added != 0 || c.removed != 0) return 1;
    return 0;
}

Result<int> run_compare_command(std::span<const std::string> arguments) {
    auto parsed = TRY(parse_or_help(arguments, kCompareOptions, compare_help()));
    if (!parsed) return 0;
    const ParsedArgs& args = *parsed;
    if (args.positionals.size() < 2) return fail("compare needs two files: quorvex compare A.csv B.csv --key ...");
    TRY(refuse_extra_positionals(args, 2, "compare takes two files"));
    auto settings = TRY(build_compare_settings(args.options));
    settings.shard = TRY(read_shard_options(args));
    if (settings.shard) return run_shard_compare(args, settings);
    TRY(refuse_two_outputs_on_standard_output(args));
    const std::vector<std::string> outputs = planned_outputs(args, settings);
    TRY(refuse_outputs_over_inputs(outputs, args.positionals[0], args.positionals[1]));
    TRY(refuse_outputs_over_each_other(outputs));
    TRY(validate_compare_settings(settings));  // the settings' own errors come first
    TRY(refuse_unwritable_outputs(args, settings));
    auto outcome = TRY(run_compare(args.positionals[0], args.positionals[1], settings));
    return finish_compare(args, settings, outcome);
}

Result<int> finish_compare(const ParsedArgs& args, const CompareSettings& settings, CompareOutcome& outcome,
                           const ExportRowSources* export_rows) {
    std::optional<std::string> written_report = TRY(write_compare_outputs(args, settings, outcome, export_rows));
    write_read_notes(outcome);
    std::string out = format_counts_line(outcome);
    if (written_report) {
        if (auto size = file_size(*written_report)) {
            // Rounded to a whole number, ties to even.
            char kb[64];
            std::snprintf(kb, sizeof kb, "%.0f", static_cast<double>(*size) / 1024.0);
            out += "Report: " + *written_report + " (" + kb + " KB)\n";
        }
    }
    // With a summary on standard output, the counts line goes to standard error.
    if (writes_to_standard_output(args, "json") || writes_to_standard_output(args, "markdown"))
        write_stderr(out);
    else
        TRY(write_stdout(out));
    if (written_report)
        if (auto note = format_report_cut_note(outcome, settings.export_dir)) write_stderr(*note);
    if (auto note = format_number_writing_note(outcome.columns)) write_stderr(*note);
    if (auto note = format_not_compared_note(outcome.not_compared, outcome.not_compared_left_out)) write_stderr(*note);
    return compare_exit_status(outcome.counts, has_option(args.options, "fail-on-dups"));
}

Result<int> run_columns_command(std::span<const std::string> arguments) {
    auto parsed = TRY(parse_or_help(arguments, kColumnsOptions, columns_help()));
    if (!parsed) return 0;
    const ParsedArgs& args = *parsed;
    if (args.positionals.empty()) return fail("columns needs a file: quorvex columns data.csv");
    TRY(refuse_extra_positionals(args, 1, "columns takes one file"));
    CompareSettings settings = make_default_compare_settings();
    TRY(apply_read_options(args.options, settings));
    const InputTexts texts(
        InputReading{TRY(resolve_text_encoding(settings.encoding)), UINT64_MAX, read_scratch_parent()});
    const InputWatch input({args.positionals[0]});
    auto described = describe_input_columns(args.positionals[0], settings.delimiter);
    if (auto changed = input.changed_input()) return fail(changed_input_message(*changed));
    auto columns = TRY(std::move(described));

    StdoutWriter out;
    for (size_t c = 0; c < columns.column_names.size(); ++c) {
        const bool nested = c < columns.nested.size() && columns.nested[c];
        TRY(out.line(nested ? columns.column_names[c] + kNestedColumnMark : columns.column_names[c]));
    }
    TRY(out.finish());
    std::string count = std::to_string(columns.column_names.size());
    if (columns.row_count)
        write_stderr(columns.kind_name + ": " + count + " columns, " + format_grouped_unsigned(*columns.row_count) +
                     " rows\n");
    else
        write_stderr(columns.kind_name + ": " + count + " columns (row count needs a full read)\n");
    return 0;
}

Result<int> run_head_command(std::span<const std::string> arguments) {
    auto parsed = TRY(parse_or_help(arguments, kHeadOptions, head_help()));
    if (!parsed) return 0;
    const ParsedArgs& args = *parsed;
    if (args.positionals.empty()) return fail("head needs a file: quorvex head data.csv");
    TRY(refuse_extra_positionals(args, 1, "head takes one file"));
    auto rows = TRY(head_row_count(args));
    CompareSettings settings = make_default_compare_settings();
    TRY(apply_read_options(args.options, settings));
    const InputTexts texts(
        InputReading{TRY(resolve_text_encoding(settings.encoding)), UINT64_MAX, read_scratch_parent()});
    const InputWatch input({args.positionals[0]});
    auto read = read_head_rows(args.positionals[0], rows, settings.delimiter, resolve_thread_count(settings));
    // A file that shrank or changed while it was read gave zeros or other bytes, not rows.
    if (auto changed = input.changed_input()) return fail(changed_input_message(*changed));
    auto head = TRY(std::move(read));

    StdoutWriter out;
    if (has_option(args.options, "csv")) {
        TRY(out.line(format_csv_line(head.column_names)));
        for (const auto& row : head.rows) TRY(out.line(format_csv_line(row)));
    } else {
        std::vector<size_t> widths = head_table_widths(head.column_names, head.rows);
        TRY(out.line(format_head_table_cells(widths, head.column_names)));
        TRY(out.line(format_head_rule_line(widths)));
        for (const auto& row : head.rows) TRY(out.line(format_head_table_cells(widths, row)));
    }
    TRY(out.finish());
    return 0;
}

}  // namespace quorvex
