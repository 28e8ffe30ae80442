/*
 * Runs the whole program. It first prepares process-wide state: emergency memory, the file-size
 * signal, the hash secret and the environment switches. It then dispatches on the first argument
 * to the help or version text, or to a command's runner, and maps the outcome to an exit status. A
 * command's error is printed once with "error: " and gives 2. An exception escaping dispatch is
 * sorted into a changed input or out of memory, both giving 2, or an internal failure, which gives
 * 101. Peak memory is reported last when asked for.
 */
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
#include "cli/help_text.h"
#include "cli/merge_command.h"

namespace quorvex {

const std::string_view kVersionLine = "quorvex 0.5.0\n";

std::string_view program_version() {
    constexpr std::string_view kName = "quorvex ";
    // "quorvex 0.5.0\n" is 14 bytes; dropping the 8-byte "quorvex " and the final line feed leaves
    // 5 bytes, "0.5.0".
    return kVersionLine.substr(kName.size(), kVersionLine.size() - kName.size() - 1);
}

namespace {

// Reads the Linux status file; when it cannot be read, nothing is printed. Only the digits of the
// VmHWM line are kept, so "VmHWM:   12345 kB" prints "PEAK_RSS_KB 12345".
void print_peak_rss() {
    if (!environment_flag("QUORVEX_PRINT_PEAK_RSS")) return;
    auto status = read_text_file("/proc/self/status");
    if (!status) return;
    size_t pos = 0;
    while (pos < status->size()) {
        size_t end = status->find('\n', pos);
        // The last line may lack a line feed; it then runs to the end of the text.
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

// A failed write to standard output becomes an error, which dispatch reports with status 2.
Result<int> print_and_succeed(std::string_view text) {
    TRY(write_stdout(text));
    return 0;
}

int dispatch(const std::vector<std::string>& args) {
    if (args.empty()) {
        write_stderr(program_help());
        return 2;
    }
    const std::string& command = args[0];
    std::span<const std::string> rest(args.data() + 1, args.size() - 1);
    // This is only a placeholder value; every branch that reaches the check below overwrites it.
    Result<int> status = fail("");
    // Help and version go to standard output with status 0, while no arguments or an unknown
    // command print the help to standard error with status 2.
    if (command == "-h" || command == "help" || command == "--help")
        status = print_and_succeed(program_help());
    else if (command == "-V" || command == "version" || command == "--version")
        status = print_and_succeed(kVersionLine);
    else if (command == "compare")
        status = run_compare_command(rest);
    else if (command == "columns")
        status = run_columns_command(rest);
    else if (command == "head")
        status = run_head_command(rest);
    else if (command == "merge")
        status = run_merge_command(rest);
    else {
        write_stderr("error: unknown command: " + command + "\n\n" + std::string(program_help()));
        return 2;
    }
    if (!status) {
        write_stderr("error: " + status.error().message + "\n");
        return 2;
    }
    // Otherwise the command's own status is returned, such as 0, 1 or 3 as the help texts list
    // them.
    return *status;
}

// Memory ran out on this thread where no labelled reservation guards it: the
// command's out-of-memory error, one message and status 2. Every buffer of the
// failed command has been released by the time this runs.
int report_out_of_memory(const std::vector<std::string>& args) {
    // The size of the failed allocation is taken before any new message is built.
    const uint64_t bytes = take_failed_allocation_bytes();
    // Building the message allocates too; if that fails as well, a fixed text that needs no
    // formatting is written instead.
    try {
        std::string command = "quorvex";
        if (!args.empty() && (args[0] == "compare" || args[0] == "columns" || args[0] == "head" || args[0] == "merge"))
            command = "the " + args[0] + " command";
        write_stderr("error: " + make_out_of_memory_error(command, bytes).message + "\n");
    } catch (const std::bad_alloc&) {
        write_stderr("error: out of memory\n");
    }
    return 2;
}

}  // namespace

int run_program(int argc, char** argv) {
    // Done first, so the reserve exists before any command starts allocating.
    reserve_emergency_memory();
    // A write past the file size limit fails with EFBIG and is reported, instead
    // of ending the process with its temporary files left behind.
    ignore_file_size_signal();
    // Only a value that parse_hash_secret accepts is applied to the process.
    if (auto secret = parse_hash_secret(std::getenv("QUORVEX_HASH_SECRET"))) choose_process_hash_secret(*secret);
    choose_process_switches(read_process_switches());
    std::vector<std::string> args;
    // argv[0], the program's own name, is skipped, so args[0] is the command word.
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
            // Rethrowing inside a nested try sorts the exception already in flight by its type.
            try {
                throw;
            } catch (const std::bad_alloc&) {
                status = report_out_of_memory(args);
            } catch (const InternalFailure&) {
                // The 101 returns skip print_peak_rss; every other path reaches it.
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
