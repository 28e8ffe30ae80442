// Options, profiles and column names that lead somewhere: every refusal says what
// is wrong and what was meant, whichever engine meets it; help tells each command.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

using e2e::run_quorvex;
using e2e::RunOptions;
using e2e::TempDir;

namespace {

// One run and what it must give; status 2 is the default, a refusal.
struct Case {
    std::vector<std::string> args;
    std::string err;  // the whole of standard error
    int status = 2;
};

// The whole of stderr and the status must match; stdout must be empty only for refusals, while
// cases that run keep their counts line.
void run_cases(const TempDir& dir, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        // Each run starts in dir, so the relative file names in the arguments resolve there.
        auto r = run_quorvex(RunOptions{c.args, dir.path()});
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
        if (c.status == 2) EXPECT_EQ(r.out, "");
    }
}

// Builds a compare of a.csv and b.csv with --summary; extra comes last, so cases add -k or leave
// it to a profile.
std::vector<std::string> compare(std::vector<std::string> extra) {
    std::vector<std::string> args = {"compare", "a.csv", "b.csv", "--summary"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// Tab, comma, semicolon and pipe have names, \t is taken for a tab, and any single character
// stands for itself; each pair of files is rewritten with that delimiter so x differs in the one
// row.
TEST(OptionsWords, DelimiterNames) {
    TempDir dir;
    const std::vector<std::pair<std::string, char>> named = {{"tab", '\t'},      {"\\t", '\t'}, {"comma", ','},
                                                             {"semicolon", ';'}, {"pipe", '|'}, {":", ':'}};
    for (const auto& [name, delimiter] : named) {
        SCOPED_TRACE(name);
        const std::string d(1, delimiter);
        dir.write("a.csv", "id" + d + "x\n1" + d + "a\n");
        dir.write("b.csv", "id" + d + "x\n1" + d + "b\n");
        auto r = run_quorvex(RunOptions{compare({"-k", "id", "--delimiter", name}), dir.path()});
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.out.starts_with("A 1 rows | B 1 rows | matched 1 (changed 1)")) << r.out;
    }
    const std::string refused = "error: --delimiter must be one character, or tab, comma, semicolon or pipe; got: ";
    // Longer words, two characters and the two-character text \n are refused alike by compare,
    // head and columns.
    run_cases(dir, {
                       {compare({"-k", "id", "--delimiter", "tabs"}), refused + "tabs\n"},
                       {compare({"-k", "id", "--delimiter", ";;"}), refused + ";;\n"},
                       {compare({"-k", "id", "--delimiter", "\\n"}), refused + "\\n\n"},
                       {{"head", "a.csv", "--delimiter", "ab"}, refused + "ab\n"},
                       {{"columns", "a.csv", "--delimiter", "ab"}, refused + "ab\n"},
                   });
}

// -o and --out are one option, and -n and --rows are one too; the error names the spelling the
// second time uses, so -o then --out says --out, and -n then --rows says --rows.
TEST(OptionsWords, OptionsGivenTwice) {
    TempDir dir;
    dir.write("a.csv", "id,region,x\n1,n,a\n1,s,a\n");
    dir.write("b.csv", "id,region,x\n1,n,a\n1,s,b\n");
    run_cases(dir, {
                       {compare({"-k", "id", "--engine", "native", "--engine", "turbo"}),
                        "error: --engine is given twice; give it once\n"},
                       {{"compare", "a.csv", "b.csv", "-k", "id", "-o", "x.html", "-o", "y.html"},
                        "error: -o is given twice; give it once\n"},
                       {{"compare", "a.csv", "b.csv", "-k", "id", "-o", "x.html", "--out=y.html"},
                        "error: --out is given twice; give it once\n"},
                       {compare({"-k", "id", "--threads", "2", "--threads", "2"}),
                        "error: --threads is given twice; give it once\n"},
                       {{"head", "a.csv", "-n", "1", "--rows", "2"}, "error: --rows is given twice; give it once\n"},
                       // Flags may be repeated, and so may --key, whose values join.
                       {compare({"-k", "id", "-k", "region", "--trim", "--trim"}), "", 1},
                   });
    // With id alone, id 1 repeats on both sides; joined into the key id,region, the two rows match
    // apart, one changed in x, with no repeated keys.
    auto joined = run_quorvex(RunOptions{compare({"-k", "id", "-k", "region"}), dir.path()});
    EXPECT_TRUE(
        joined.out.starts_with("A 2 rows | B 2 rows | matched 2 (changed 1) | added 0 | removed 0 | dup keys A 0 B 0"))
        << joined.out;
}

// The shared columns besides the key id are x and y; each refusal names the columns it was given,
// and "," splits into no column names at all.
TEST(OptionsWords, NothingLeftToCompare) {
    TempDir dir;
    dir.write("a.csv", "id,x,y,only_a\n1,a,b,c\n");
    dir.write("b.csv", "id,x,y\n1,a,b\n");
    run_cases(
        dir, {
                 {compare({"-k", "id", "-i", "x,y"}),
                  "error: --ignore leaves nothing to compare: it skips every column the files share besides "
                  "the key (x, y)\n"},
                 {compare({"-k", "id", "-c", "id"}),
                  "error: --compare leaves nothing to compare: it names only key or ignored columns (id)\n"},
                 {compare({"-k", "id", "-c", "x", "-i", "x"}),
                  "error: --compare leaves nothing to compare: it names only key or ignored columns (x)\n"},
                 {compare({"-k", "id", "-c", ","}), "error: --compare leaves nothing to compare: it names no column\n"},
                 // Ignoring a column one file alone has leaves the shared ones compared.
                 {compare({"-k", "id", "-i", "only_a"}), "note: not compared: only_a (only in A)\n", 0},
             });
}

// b.csv names its key ID and c.csv names it "id " with a trailing space; the nearest name is
// offered, quoted with a reason when only white space differs, and no name when none is close, as
// for zzz.
TEST(OptionsWords, MissingColumnsNameTheFileAndTheNearestNames) {
    TempDir dir;
    dir.write("a.csv", "id,name,price\n1,a,2\n");
    dir.write("b.csv", "ID,name,price\n1,a,2\n");
    dir.write("c.csv", "id ,name,price\n1,a,2\n");
    // The three text engines must give the same words.
    for (const std::string engine : {"turbo", "native", "sortmerge"}) {
        SCOPED_TRACE(engine);
        run_cases(dir, {
                           {compare({"-k", "id", "--engine", engine}), "error: b.csv has no column id; it has ID\n"},
                           {{"compare", "a.csv", "c.csv", "--summary", "-k", "id", "--engine", engine},
                            "error: c.csv has no column id; it has \"id \" (the names differ by white space)\n"},
                           {compare({"-k", "id,nmae", "--engine", engine}),
                            "error: b.csv has no column id; it has ID. a.csv and b.csv have no column nmae; they "
                            "have name\n"},
                           {compare({"-k", "name", "-c", "prize", "--engine", engine}),
                            "error: a.csv and b.csv have no column prize; they have price\n"},
                           {compare({"-k", "name", "-c", "zzz", "--engine", engine}),
                            "error: a.csv and b.csv have no column zzz\n"},
                       });
    }
}

// A double quote as delimiter is refused by its own message, with no engine named in it, whichever
// engine was asked for.
TEST(OptionsWords, NoEngineNameBeforeAProblemWithTheInput) {
    TempDir dir;
    dir.write("a.csv", "id,x\n1,a\n");
    dir.write("b.csv", "id,x\n1,b\n");
    const std::string pa = e2e::data_path("parquet/pqdiff_duckdb_a_snappy_v1.parquet");
    const std::string pb = e2e::data_path("parquet/pqdiff_duckdb_b_snappy_v1.parquet");
    for (const std::string engine : {"turbo", "native", "sortmerge"}) {
        SCOPED_TRACE(engine);
        run_cases(dir, {
                           {compare({"-k", "id", "--engine", engine, "--delimiter", "\""}),
                            "error: --delimiter cannot be a double quote, a carriage return or a line feed\n"},
                       });
    }
    // The Parquet column engine says a missing key as the others do.
    auto r = run_quorvex({"compare", pa, pb, "--summary", "-k", "zzz"});
    // No --engine is given, so these two Parquet files go to the Parquet column engine, and the
    // message names both paths.
    EXPECT_EQ(r.err, "error: " + pa + " and " + pb + " have no column zzz\n");
    EXPECT_EQ(r.status, 2);
}

// x is a plain file, so x/e cannot be created; the system's reason is shown in words after the
// path.
TEST(OptionsWords, SystemErrorsInPlainWords) {
    TempDir dir;
    dir.write("a.csv", "id,x\n1,a\n");
    dir.write("b.csv", "id,x\n1,b\n");
    dir.write("x", "a file");
    run_cases(dir, {
                       {{"compare", "a.csv", "b.csv", "-k", "id", "--export-dir", "x/e"},
                        "error: cannot create export-dir x/e: Not a directory\n"},
                   });
}

// native and sortmerge hand a pair of Parquet files to the Parquet column engine with a note on
// stderr and still finish with status 1, and the counts line shows parquet.
TEST(OptionsWords, ParquetOnTheTextOnlyEnginesSaysWhichEngineRuns) {
    const std::string pa = e2e::data_path("parquet/pqdiff_duckdb_a_snappy_v1.parquet");
    const std::string pb = e2e::data_path("parquet/pqdiff_duckdb_b_snappy_v1.parquet");
    for (const std::string engine : {"native", "sortmerge"}) {
        SCOPED_TRACE(engine);
        auto r = run_quorvex({"compare", pa, pb, "-k", "id", "--summary", "--engine", engine});
        EXPECT_EQ(r.err, "note: the " + engine +
                             " engine reads no Parquet; the two Parquet files are compared by the Parquet column "
                             "engine\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find("| parquet "), std::string::npos) << r.out;
    }
}

TEST(OptionsWords, Profiles) {
    TempDir dir;
    dir.write("a.csv", "id,x\n1,a\n");
    dir.write("b.csv", "id,x\n1,b\n");
    dir.write("keys.toml", "[profiles.x]\nkeys = [\"id\"]\n");
    dir.write("typo.toml", "# settings\n[profiles.x]\nkey = [\"id\"]\ntolerence = 0.1\n");
    dir.write("far.toml", "[profiles.x]\nzzzzzz = 1\n");
    dir.write("unclosed.toml", "[profiles.x]\nkey = [\"id]\n");
    dir.write("table.toml", "[profiles.x]\nkey = [\"id\"]\n\n[profiles.x]\ntrim = true\n");
    dir.write("setting.toml", "[profiles.x]\ntrim = true\nkey = [\"id\"]\ntrim = false\n");
    dir.write("delimiter.toml", "[profiles.x]\nkey = [\"id\"]\ndelimiter = \"ab\"\n");
    // bom.toml starts with a UTF-8 byte order mark, and its "\t" is a TOML escape for a tab.
    dir.write("bom.toml", "\xEF\xBB\xBF[profiles.x]\nkey = [\"id\"]\ndelimiter = \"\\t\"\n");
    dir.write("tab/a.csv", "id\tx\n1\ta\n");
    dir.write("tab/b.csv", "id\tx\n1\tb\n");
    // No -k is given here: the key must come from profile x.
    const auto with = [](std::string file) { return compare({"--config", file, "-p", "x"}); };
    run_cases(
        dir,
        {
            {with("keys.toml"),
             "error: unknown setting keys in profile x (file keys.toml, line 2); did you mean key?\n"},
            {with("typo.toml"),
             "error: unknown setting tolerence in profile x (file typo.toml, line 4); did you mean tolerance or "
             "rel_tolerance?\n"},
            {with("far.toml"),
             "error: unknown setting zzzzzz in profile x (file far.toml, line 2); the settings are key, compare, "
             "ignore, map, numeric, tolerance, rel_tolerance, max_rows, delimiter, encoding, engine, trim, ignore_case and "
             "empty_is_null\n"},
            {with("unclosed.toml"),
             "error: unclosed string in setting key in profile x (file unclosed.toml, line 2)\n"},
            {with("table.toml"), "error: profile x is defined twice (file table.toml, line 4; first at line 1)\n"},
            {with("setting.toml"),
             "error: setting trim is given twice in profile x (file setting.toml, line 4; first at line 2)\n"},
            {with("delimiter.toml"),
             "error: delimiter must be one character, or tab, comma, semicolon or pipe; got: ab in profile x (file "
             "delimiter.toml, line 3)\n"},
            {compare({"--config", "bom.toml", "-p", "y"}), "error: profile not found: y; looked in bom.toml\n"},
            {compare({"--config", "bom.toml", "-p", "x2"}), "error: profile not found: x2; looked in bom.toml\n"},
        });
    // The byte order mark is skipped and the tab delimiter from the profile reads the tab files,
    // so the run ends with one change and an empty stderr.
    auto bom = run_quorvex(
        RunOptions{{"compare", "tab/a.csv", "tab/b.csv", "--summary", "--config", "bom.toml", "-p", "x"}, dir.path()});
    EXPECT_EQ(bom.err, "");
    EXPECT_EQ(bom.status, 1);
}

// With no --config, the profile is looked for in quorvex.toml in the working folder, then under
// $HOME/.config/quorvex; each missing file is marked, and a close profile name is offered once a
// file exists.
TEST(OptionsWords, ProfileNotFoundNamesTheFilesLookedIn) {
    TempDir dir;
    dir.write("a.csv", "id,x\n1,a\n");
    dir.write("b.csv", "id,x\n1,b\n");
    // Writing .keep creates the home folder, so HOME points at an existing, empty directory.
    dir.write("home/.keep", "");
    const std::string home = (dir.path() / "home").string();
    auto r = run_quorvex(RunOptions{compare({"-p", "nightly"}), dir.path(), {{"HOME", home}}});
    EXPECT_EQ(r.err, "error: profile not found: nightly; looked in quorvex.toml (no such file) and " + home +
                         "/.config/quorvex/quorvex.toml (no such file)\n");
    dir.write("home/.config/quorvex/quorvex.toml", "[profiles.nighty]\nkey = [\"id\"]\n");
    r = run_quorvex(RunOptions{compare({"-p", "nightly"}), dir.path(), {{"HOME", home}}});
    EXPECT_EQ(r.err, "error: profile not found: nightly; looked in quorvex.toml (no such file) and " + home +
                         "/.config/quorvex/quorvex.toml; did you mean nighty?\n");
    EXPECT_EQ(r.status, 2);
}

TEST(OptionsWords, Help) {
    auto help = run_quorvex({"help"});
    EXPECT_EQ(help.status, 0);
    // Phrases the general help must hold: formats, compression, options and the words on engines
    // and repeated keys.
    for (const std::string words : {"CSV, newline-delimited JSON (NDJSON) and Parquet", "gzip and zstd compressed",
                                    "--encoding ENC", "--ignore-case", "examples:", "engines:", "sortmerge",
                                    "only its first row is compared", "repeated keys are listed"})
        EXPECT_NE(help.out.find(words), std::string::npos) << words;
    const std::vector<std::pair<std::string, std::vector<std::string>>> commands = {
        {"compare", {"--key",         "--compare",       "--ignore",       "--profile",    "--config",    "--trim",
                     "--ignore-case", "--empty-is-null", "--tolerance",    "--max-rows",   "--delimiter", "--encoding",
                     "--engine",      "--threads",       "--memory",       "--export-dir", "--out",       "--json",
                     "--no-compress", "--summary",       "--fail-on-dups", "--help"}},
        {"columns", {"--delimiter", "--encoding", "--help"}},
        {"head", {"--rows", "--csv", "--delimiter", "--encoding", "--help"}},
    };
    for (const auto& [command, options] : commands) {
        SCOPED_TRACE(command);
        auto r = run_quorvex({command, "--help"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(r.out.starts_with("usage: quorvex " + command + " ")) << r.out;
        // Each command's own help must appear word for word inside the general help.
        EXPECT_NE(help.out.find(r.out), std::string::npos) << "the whole help holds each command's";
        // Every option has a line of its own that says what it does.
        for (const std::string& option : options) {
            // An option counts as found when followed by a space or ending a line; the first such
            // match is the one whose line is measured.
            const size_t at = r.out.find(option + " ");
            const size_t alone = r.out.find(option + "\n");
            ASSERT_TRUE(at != std::string::npos || alone != std::string::npos) << option;
            const size_t line_end = r.out.find('\n', at == std::string::npos ? alone : at);
            // When no line break comes before the match, rfind returns npos and adding 1 wraps it
            // to 0, the start of the text.
            const size_t line_start = r.out.rfind('\n', at == std::string::npos ? alone : at) + 1;
            const std::string line = r.out.substr(line_start, line_end - line_start);
            // Longer than 30 characters: the option's line has to say more than the option name.
            EXPECT_GT(line.size(), 30u) << line;
        }
    }
}

}  // namespace
