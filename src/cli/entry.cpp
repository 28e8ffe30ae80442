#include "cli/entry.h"

#include <cstdlib>
#include <new>

#include "base/error.h"
#include "base/failed_allocation.h"
#include "base/files.h"
#include "base/interrupt_cleanup.h"
#include "base/keyed_hash.h"
#include "base/mapping_faults.h"
#include "base/stderr_lock.h"
#include "cli/commands.h"
#include "cli/environment_switches.h"

namespace quorvex {

const std::string_view kUsageText = R"USAGE(usage: quorvex <command> [options]

commands:
  compare A B     Compare two CSV files on a composite key and write an HTML report
  columns FILE    Print one file's column names, one per line
  head FILE       Print the first rows of one file (default 10)
  version         Print the version (also --version)

columns and head read CSV, newline-delimited JSON and Parquet, and neither reads
more of the file than it has to: `columns` on Parquet reads the footer, and
`head` stops at the first page. Both take --delimiter and --encoding.

head options:
  -n, --rows N            Rows to show (default 10)
      --csv               Print as CSV instead of an aligned table

compare options:
  -k, --key COLS          Comma-separated key column(s) (or from --profile)
  -c, --compare COLS      Columns to compare (default: all common non-key columns)
  -i, --ignore COLS       Columns to skip
  -p, --profile NAME      Profile name from quorvex.toml
      --config PATH       Path to quorvex.toml
      --trim              Strip whitespace before comparing
      --ignore-case
      --empty-is-null     Treat empty string and null as equal
      --numeric           Compare cells that both read as numbers by value (1.0 = 1)
      --tolerance N       Absolute numeric tolerance (implies --numeric); per column:
                          price=0.01,qty=0 (a plain number for the other columns)
      --rel-tolerance R   Relative tolerance: equal when |a - b| <= R * max(|a|, |b|);
                          per column like --tolerance
      --max-rows N        Rows embedded per section (default 50000)
      --delimiter D       Force delimiter (default: auto)
      --encoding ENC
      --engine E          auto | turbo | sortmerge | native
      --threads N
      --memory SIZE       Memory to plan for, e.g. 8G (default: what the machine or
                          container has free); decides when large files are joined
                          in one pass instead of two
      --export-dir DIR    Write full changed/added/removed CSVs here
  -o, --out PATH          Report path (default: <a>__vs__<b>.html in the current directory)
      --json PATH         Also write a JSON summary (counts + column stats) here
      --no-compress       Embed plain JSON instead of gzip (older browsers)
      --summary           Print the counts and write nothing: no report, no rows (the way to
                          run without leaving a file behind)
      --fail-on-dups      Exit 3 when either file has duplicate keys

Exit codes: 0 identical, 1 differences found, 2 error, 3 duplicate keys (with --fail-on-dups).
)USAGE";

const std::string_view kVersionLine = "quorvex 0.5.0\n";

namespace {

void print_peak_rss() {
    if (!environment_flag("QUORVEX_PRINT_PEAK_RSS")) return;
    auto status = read_text_file("/proc/self/status");
    if (!status) return;
    size_t pos = 0;
    while (pos < status->size()) {
        size_t end = status->find('\n', pos);
        if (end == std::string::npos) end = status->size();
        std::string_view line(status->data() + pos, end - pos);
        pos = end + 1;
        if (!line.starts_with("VmHWM:")) continue;
        std::string digits;
        for (char c : line.substr(6))
            if (c >= '0' && c <= '9') digits += c;
        if (!digits.empty()) write_stderr("PEAK_RSS_KB " + digits + "\n");
        return;
    }
}

Result<int> print_and_succeed(std::string_view text) {
    TRY(write_stdout(text));
    return 0;
}

int dispatch(const std::vector<std::string>& args) {
    if (args.empty()) {
        write_stderr(kUsageText);
        return 2;
    }
    const std::string& command = args[0];
    std::span<const std::string> rest(args.data() + 1, args.size() - 1);
    Result<int> status = fail("");
    if (command == "-h" || command == "help" || command == "--help")
        status = print_and_succeed(kUsageText);
    else if (command == "-V" || command == "version" || command == "--version")
        status = print_and_succeed(kVersionLine);
    else if (command == "compare")
        status = run_compare_command(rest);
    else if (command == "columns")
        status = run_columns_command(rest);
    else if (command == "head")
        status = run_head_command(rest);
    else {
        write_stderr("error: unknown command: " + command + "\n\n" + std::string(kUsageText));
        return 2;
    }
    if (!status) {
        write_stderr("error: " + status.error().message + "\n");
        return 2;
    }
    return *status;
}

// Memory ran out on this thread where no labelled reservation guards it: the
// command's out-of-memory error, one message and status 2. Every buffer of the
// failed command has been released by the time this runs.
int report_out_of_memory(const std::vector<std::string>& args) {
    const uint64_t bytes = take_failed_allocation_bytes();
    try {
        std::string command = "quorvex";
        if (!args.empty() && (args[0] == "compare" || args[0] == "columns" || args[0] == "head"))
            command = "the " + args[0] + " command";
        write_stderr("error: " + make_out_of_memory_error(command, bytes).message + "\n");
    } catch (const std::bad_alloc&) {
        write_stderr("error: out of memory\n");
    }
    return 2;
}

}  // namespace

int run_program(int argc, char** argv) {
    reserve_emergency_memory();
    // A write past the file size limit fails with EFBIG and is reported, instead
    // of ending the process with its temporary files left behind.
    ignore_file_size_signal();
    if (auto secret = parse_hash_secret(std::getenv("QUORVEX_HASH_SECRET"))) choose_process_hash_secret(*secret);
    choose_process_switches(read_process_switches());
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    int status;
    try {
        status = dispatch(args);
    } catch (...) {
        // An input that changed under its mapping explains any failure after it.
        if (auto changed = changed_input_path()) {
            write_stderr("error: " + changed_input_message(*changed) + "\n");
            status = 2;
        } else {
            try {
                throw;
            } catch (const std::bad_alloc&) {
                status = report_out_of_memory(args);
            } catch (const InternalFailure&) {
                return 101;
            } catch (...) {
                report_unexpected_exception();
                return 101;
            }
        }
    }
    print_peak_rss();
    return status;
}

}  // namespace quorvex
