// The switches the command line reads from the environment and hands down.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "cli/environment_switches.h"
#include "env_scope.h"

using namespace quorvex;

namespace {

// An unset variable (nullptr) is off. Of the texts, only "", "0" and invalid UTF-8 are off, so
// "00" is on: it is not read as the number zero.
TEST(EnvironmentSwitches, OnOffSwitchIsOnForValidTextOtherThanEmptyAndZero) {
    EXPECT_FALSE(is_switch_on(nullptr));
    for (const char* off : {"", "0", "\xff"}) EXPECT_FALSE(is_switch_on(off)) << off;
    for (const char* on : {"1", "yes", "00"}) EXPECT_TRUE(is_switch_on(on)) << on;
}

TEST(EnvironmentSwitches, EngineSwitchesComeFromTheirVariables) {
    struct Case {
        const char* what;
        std::optional<std::string> one_pass, parallel, batch, tmpdir;
        bool one_pass_on, parallel_on;
        std::optional<uint64_t> batch_bytes;
        std::optional<std::string> scratch_parent;
    };
    // The batch text " +7 " parses as 7, so surrounding spaces and a plus sign are accepted. A
    // batch of "0" gives no value, an empty TMPDIR gives no scratch parent, and the relative "rel"
    // is kept exactly as given.
    const Case cases[] = {
        {"all unset", {}, {}, {}, {}, false, false, {}, {}},
        {"all set", "1", "1", "4096", "/scratch", true, true, 4096, "/scratch"},
        {"zero and empty", "0", "", "0", "", false, false, {}, {}},
        {"one of each", "", "yes", " +7 ", "rel", false, true, 7, "rel"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An EnvScope with an empty optional leaves its variable unset for the case, as in "all
        // unset".
        EnvScope one_pass("QUORVEX_FUSED_JOIN", c.one_pass);
        EnvScope parallel("QUORVEX_PARALLEL_INSERT", c.parallel);
        EnvScope batch("QUORVEX_SORTMERGE_BATCH_BYTES", c.batch);
        EnvScope tmpdir("TMPDIR", c.tmpdir);
        EngineSettings settings;
        read_engine_switches(settings);
        EXPECT_EQ(settings.one_pass_join_forced, c.one_pass_on);
        EXPECT_EQ(settings.parallel_insert_forced, c.parallel_on);
        EXPECT_EQ(settings.sortmerge_batch_bytes, c.batch_bytes);
        EXPECT_EQ(settings.scratch_parent, c.scratch_parent);
    }
}

// Phase lines and the backtrace are flags: set at all, even empty, they are on.
TEST(EnvironmentSwitches, ProcessSwitchesComeFromTheirVariables) {
    struct Case {
        const char* what;
        std::optional<std::string> phases, backtrace, narrow;
        ProcessSwitches expected;
    };
    // QUORVEX_NARROW_HASH is not stored as its text: "5" is expected to come back as 31, "0" as 0,
    // and an unset variable as no value.
    const Case cases[] = {
        {"all unset", {}, {}, {}, ProcessSwitches{}},
        {"empty flags", "", "", "", ProcessSwitches{true, true, std::nullopt}},
        {"flags and a bit count", "1", std::nullopt, "5", ProcessSwitches{true, false, 31}},
        {"no bits", std::nullopt, "1", "0", ProcessSwitches{false, true, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EnvScope phases("QUORVEX_PHASES", c.phases);
        EnvScope backtrace("QUORVEX_BACKTRACE", c.backtrace);
        EnvScope narrow("QUORVEX_NARROW_HASH", c.narrow);
        EXPECT_EQ(read_process_switches(), c.expected);
    }
}

}  // namespace
