/*
 * Exercises profile parsing for the supported TOML subset and the lookup of the profile file.
 * parse_profiles_text returns a map from profile name to Profile, or the refusal message;
 * load_profiles picks a file from an explicit path, the working directory or HOME's config folder;
 * parse_command_args and build_compare_settings then layer command-line options over the chosen
 * profile. The ProfileFiles fixture points HOME and the working directory into a temporary tree
 * and restores both afterwards.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "cli/profiles.h"
#include "temp_dir.h"

using namespace quorvex;

namespace {

// Keys before any section and under [settings] are ignored; only [profiles.NAME] sections become
// profiles, here including a quoted name with blanks inside the brackets.
TEST(Profiles, ParsesTheSubset) {
    auto p = parse_profiles_text(
        "key = [\"ignored\"]\n"
        "[settings]\nkey = [\"also-ignored\"]\n"
        "[profiles.nightly] # the nightly run\r\n"
        "key = [\"id\", \"region\"]\n"
        "trim = true\n"
        "tolerance = 0.5 # comment\n"
        "engine = \"turbo\" # comment\n"
        "encoding = \"a#b\"\n"
        "delimiter = ';'\n"
        "max_rows = 10\n"
        "ignore = []\n"
        "no equals sign here\n"
        "[ profiles.\"with blank\" ]\n"
        "compare = id,'region'\n"
        "empty_is_null = false\n"
        "[profiles.empty]\n");
    ASSERT_TRUE(p) << p.error();
    // Three profiles: nightly, "with blank" and the empty one, which still appears with nothing
    // set.
    ASSERT_EQ(p->size(), 3u);
    const Profile& n = p->at("nightly");
    EXPECT_EQ(n.key, (std::vector<std::string>{"id", "region"}));
    EXPECT_EQ(n.trim, true);
    EXPECT_EQ(n.tolerance, 0.5);
    EXPECT_EQ(n.engine, "turbo");
    // The # inside the quoted string is kept, while # after a value starts a comment, and the
    // header's CRLF ending still parses.
    EXPECT_EQ(n.encoding, "a#b");
    EXPECT_EQ(n.delimiter, U';');
    EXPECT_EQ(n.max_rows, 10u);
    // An empty list is set and empty, unlike compare, which nightly never names and so stays
    // unset.
    EXPECT_EQ(n.ignore, std::vector<std::string>{});
    EXPECT_FALSE(n.compare);
    const Profile& b = p->at("with blank");
    // compare given as a bare comma list with one single-quoted item reads the same as a list.
    EXPECT_EQ(b.compare, (std::vector<std::string>{"id", "region"}));
    EXPECT_EQ(b.empty_is_null, false);
    EXPECT_FALSE(p->at("empty").key);
}

// Values that would otherwise be read as something else are refused: only lowercase unquoted true
// and false count as booleans, numbers must be unquoted, and a list must close on the line that
// opens it; the message quotes only that first line.
TEST(Profiles, RefusesWhatWouldSilentlyChangeSettings) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"[profiles.x]\ntolerance = abc\n", "tolerance must be a number, got: abc"},
        {"[profiles.x]\ntolerance = nan\n", "tolerance must be a number, got: nan"},
        {"[profiles.x]\nmax_rows = \"5\"\n", "max_rows must be a number, got: \"5\""},
        {"[profiles.x]\ntrim = True\n", "trim must be true or false, got: True"},
        {"[profiles.x]\ntrim = \"true\"\n", "trim must be true or false, got: \"true\""},
        {"[profiles.x]\nignore_case = yes\n", "ignore_case must be true or false, got: yes"},
        {"[profiles.x]\nkey = [\"id\",\n  \"region\"]\n", "key must be a list closed on its line, got: [\"id\","},
    };
    for (const auto& [text, message] : cases) {
        auto p = parse_profiles_text(text);
        ASSERT_FALSE(p) << text;
        EXPECT_EQ(p.error(), message);
    }
    // Outside a profile nothing is checked.
    EXPECT_TRUE(parse_profiles_text("trim = maybe\n[other]\ntolerance = x\n"));
}

class ProfileFiles : public testing::Test {
protected:
    // HOME and the working directory move into the temporary tree so only files the test writes
    // can be found.
    void SetUp() override {
        std::filesystem::create_directories(root_ / "home/.config/quorvex");
        std::filesystem::create_directories(root_ / "cwd");
        old_cwd_ = std::filesystem::current_path();
        std::filesystem::current_path(root_ / "cwd");
        old_home_ = std::getenv("HOME") ? std::getenv("HOME") : "";
        setenv("HOME", (root_ / "home").c_str(), 1);
    }
    void TearDown() override {
        std::filesystem::current_path(old_cwd_);
        setenv("HOME", old_home_.c_str(), 1);
    }
    void write(const std::filesystem::path& p, const std::string& text) { std::ofstream(p) << text; }
    TempDir temp_;
    // root_ refers to temp_'s path, which works only because temp_ is declared, and so built,
    // before it.
    const std::filesystem::path& root_ = temp_.path();
    std::filesystem::path old_cwd_;
    std::string old_home_;
};

TEST_F(ProfileFiles, CandidatesInOrder) {
    // With no file anywhere the result is an empty map, not an error.
    EXPECT_TRUE(load_profiles(std::nullopt)->empty());
    write(root_ / "home/.config/quorvex/quorvex.toml", "[profiles.home]\n");
    EXPECT_TRUE(load_profiles(std::nullopt)->contains("home"));
    // A file in the working directory wins over HOME's and is read alone: the home profile
    // disappears rather than merging.
    write(root_ / "cwd/quorvex.toml", "[profiles.here]\n");
    auto here = load_profiles(std::nullopt);
    EXPECT_TRUE(here->contains("here"));
    EXPECT_FALSE(here->contains("home"));
    write(root_ / "given.toml", "[profiles.given]\n");
    EXPECT_TRUE(load_profiles((root_ / "given.toml").string())->contains("given"));
    auto missing = load_profiles(std::string("missing.toml"));
    EXPECT_EQ(missing.error().message, "config file not found: missing.toml");
    // A directory given as the path is reported as not found.
    auto folder = load_profiles(root_.string());
    EXPECT_EQ(folder.error().message, "config file not found: " + root_.string());
    write(root_ / "bad.toml", "[profiles.x]\ntolerance = abc\n");
    auto bad = load_profiles((root_ / "bad.toml").string());
    // Parse errors are prefixed with the file's path.
    EXPECT_EQ(bad.error().message,
              "cannot parse " + (root_ / "bad.toml").string() + ": tolerance must be a number, got: abc");
}

TEST_F(ProfileFiles, ProfileThenCommandLine) {
    write(root_ / "cwd/quorvex.toml",
          "[profiles.nightly]\nkey = [\"id\"]\ncompare = [\"a\"]\ntrim = true\ntolerance = 0.01\ndelimiter = \";\"\n");
    const std::vector<std::string_view> accepted = {"key", "k", "profile", "p", "config", "delimiter", "compare"};
    auto settings = [&](std::vector<std::string> args) {
        auto p = parse_command_args(args, accepted);
        return build_compare_settings(p->options);
    };
    auto s = settings({"--profile", "nightly"});
    ASSERT_TRUE(s);
    EXPECT_EQ(s->key, std::vector<std::string>{"id"});
    EXPECT_EQ(s->compare, std::vector<std::string>{"a"});
    EXPECT_TRUE(s->trim);
    EXPECT_EQ(s->tolerance, 0.01);
    EXPECT_EQ(s->delimiter, U';');
    // Command-line values replace the profile's: --key x,y splits into two keys and an empty
    // --delimiter clears the profile's ';' to unset.
    auto t = settings({"-p", "nightly", "--key", "x,y", "--delimiter", ""});
    EXPECT_EQ(t->key, (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(t->delimiter, std::nullopt);
    EXPECT_EQ(settings({"-p", "other"}).error().message, "profile not found: other; looked in quorvex.toml");
    // Without --profile the file is never read, even with --config.
    EXPECT_EQ(settings({"--config", "nope.toml"}).error().message, "--key (or a profile with key) is required");
}

}  // namespace
