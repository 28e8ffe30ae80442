// The entry point: usage, version, unknown commands, help, the peak-memory line.
#include <gtest/gtest.h>
#include <unistd.h>

#include "harness.h"

using e2e::run_quorvex;
using e2e::RunOptions;

namespace {

// Expected outputs of one entry-point run, picked from fixed texts: out selects the usage text,
// the version line, the command's help file or nothing; err selects nothing, the usage text or the
// unknown-command error followed by usage; status is the exit status.
struct EntryCase {
    std::vector<std::string> args;
    enum { Usage, Version, CommandHelp, None } out;
    enum { NoErr, UsageErr, UnknownErr } err;
    int status;
    std::string unknown = {};  // the unknown command word, or the command whose help is printed
};

TEST(Entry, UsageVersionAndUnknownCommands) {
    const std::string usage = e2e::usage_text();
    // Pinning the usage text's length makes a truncated or emptied usage.txt fail here, instead of
    // every Usage case matching an empty expectation.
    ASSERT_EQ(usage.size(), 8681u);
    // Only exact lowercase words are commands; words after "version" are ignored; any help-like
    // flag after a command ("-h", "--help=x", "-help", "--h") prints that command's help; with no
    // arguments, usage goes to standard error with status 2.
    const std::vector<EntryCase> cases = {
        {{}, EntryCase::None, EntryCase::UsageErr, 2},
        {{"help"}, EntryCase::Usage, EntryCase::NoErr, 0},
        {{"-h"}, EntryCase::Usage, EntryCase::NoErr, 0},
        {{"--help"}, EntryCase::Usage, EntryCase::NoErr, 0},
        {{"version"}, EntryCase::Version, EntryCase::NoErr, 0},
        {{"-V"}, EntryCase::Version, EntryCase::NoErr, 0},
        {{"--version"}, EntryCase::Version, EntryCase::NoErr, 0},
        {{"version", "extra", "--frob"}, EntryCase::Version, EntryCase::NoErr, 0},
        {{"Version"}, EntryCase::None, EntryCase::UnknownErr, 2, "Version"},
        {{"COMPARE"}, EntryCase::None, EntryCase::UnknownErr, 2, "COMPARE"},
        {{"--helpx"}, EntryCase::None, EntryCase::UnknownErr, 2, "--helpx"},
        {{"compare", "--help"}, EntryCase::CommandHelp, EntryCase::NoErr, 0, "compare"},
        {{"head", "-h"}, EntryCase::CommandHelp, EntryCase::NoErr, 0, "head"},
        {{"columns", "--help=x"}, EntryCase::CommandHelp, EntryCase::NoErr, 0, "columns"},
        {{"compare", "-help", "a"}, EntryCase::CommandHelp, EntryCase::NoErr, 0, "compare"},
        {{"compare", "--h"}, EntryCase::CommandHelp, EntryCase::NoErr, 0, "compare"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        auto r = run_quorvex(c.args);
        EXPECT_EQ(r.status, c.status);
        // CommandHelp reads tests/data/<command>_help.txt, taking the command from the case's
        // unknown field.
        std::string want_out = c.out == EntryCase::Usage     ? usage
                               : c.out == EntryCase::Version ? "quorvex 0.5.0\n"
                               : c.out == EntryCase::CommandHelp
                                   ? e2e::read_file(e2e::data_path(c.unknown + "_help.txt"))
                                   : "";
        EXPECT_EQ(r.out, want_out);
        // An unknown word gives its error line, a blank line, then the whole usage text.
        std::string want_err = c.err == EntryCase::UsageErr ? usage
                               : c.err == EntryCase::UnknownErr
                                   ? "error: unknown command: " + c.unknown + "\n\n" + usage
                                   : "";
        EXPECT_EQ(r.err, want_err);
    }
}

// Help and version that cannot be written are errors, never a silent success.
TEST(Entry, UnwritableStandardOutputIsAnError) {
    // Writes to /dev/full always fail with ENOSPC; the test is skipped where it is absent.
    if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    const std::vector<std::vector<std::string>> cases = {
        {"help"}, {"-h"}, {"--help"}, {"version"}, {"-V"}, {"--version"}, {"compare", "--help"}, {"head", "-h"}};
    for (const auto& args : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        RunOptions o{args};
        // Standard output goes to the file instead of the pipe, so the help or version write
        // fails.
        o.stdout_file = "/dev/full";
        auto r = run_quorvex(o);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "error: cannot write standard output: No space left on device\n");
    }
}

TEST(Entry, PeakMemoryLineEndsEveryOrderlyExit) {
    const std::vector<std::vector<std::string>> cases = {
        {"version"}, {"help"}, {}, {"nope"}, {"compare", "a.csv"}, {"compare", "--key"}};
    for (const auto& args : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        RunOptions o{args};
        // The variable only needs to be present: an empty value turns the line on, and the run
        // without it below expects empty standard error.
        o.env["QUORVEX_PRINT_PEAK_RSS"] = "";
        auto r = run_quorvex(o);
        // rfind finds the last occurrence, which must run to the end of standard error.
        size_t at = r.err.rfind("PEAK_RSS_KB ");
        ASSERT_NE(at, std::string::npos);
        std::string line = r.err.substr(at);
        ASSERT_TRUE(line.ends_with("\n"));
        // Skips the 12 characters of "PEAK_RSS_KB " and the final newline: for "PEAK_RSS_KB
        // 4096\n" (17 bytes) it checks "4096".
        for (char c : line.substr(12, line.size() - 13)) EXPECT_TRUE(c >= '0' && c <= '9') << line;
        // The line must start a line of its own, not follow other text.
        EXPECT_TRUE(at == 0 || r.err[at - 1] == '\n');
    }
    auto without = run_quorvex({"version"});
    EXPECT_EQ(without.err, "");
}

}  // namespace
