// Every engine's errors on bad input or options, end to end: the exit status, the
// exact message, no output, and, for the sort-merge engine, no scratch folder left
// behind whether the error came before or after it was made.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "harness.h"
#include "sortmerge_scratch.h"

using e2e::run_quorvex;
using e2e::RunOptions;
using e2e::TempDir;

namespace {

struct Outcome {
    int status = 2;
    std::string err;  // the whole of standard error
};

// The message of an error that an engine returned: the same words whichever engine met it.
Outcome engine_failed(const std::string&, const std::string& message) { return {2, "error: " + message + "\n"}; }

TEST(EngineErrors, EveryEngine) {
    const std::vector<std::string> engines = {"turbo", "native", "sortmerge"};
    struct Case {
        std::string name;
        std::map<std::string, std::string> files;
        std::vector<std::string> options;
        // The outcome on each engine, from the engine's name: its own message when
        // the function gives one for it.
        std::function<Outcome(const std::string& engine)> outcome;
    };
    const auto every_engine = [](std::string message) {
        return [message](const std::string& engine) { return engine_failed(engine, message); };
    };
    const std::vector<Case> cases = {
        {"an empty file", {{"a.csv", ""}, {"b.csv", "k\n1\n"}}, {}, every_engine("file has no header row: a.csv")},
        {"a blank first line",
         {{"a.csv", "k\n1\n"}, {"b.csv", "\r\nk\n1\n"}},
         {},
         every_engine("file has no header row: b.csv")},
        {"a blank first line after a byte-order mark",
         {{"a.csv", "\xef\xbb\xbf\nk\n1\n"}, {"b.csv", "k\n1\n"}},
         {},
         every_engine("file has no header row: a.csv")},
        {"a header that is not UTF-8",
         {{"a.csv", "k,\xff\n1,2\n"}, {"b.csv", "k\n1\n"}},
         {},
         [](const std::string& engine) {
             // The turbo engine shows such a name repaired; the others refuse it.
             if (engine == "turbo") return Outcome{0, "note: not compared: \xef\xbf\xbd (only in A)\n"};
             return engine_failed(engine, "file has no header row: a.csv");
         }},
        {"a key column missing",
         {{"a.csv", "k\n1\n"}, {"b.csv", "id\n1\n"}},
         {},
         every_engine("b.csv has no column k")},
        {"a delimiter beyond ASCII",
         {{"a.csv", "k\n1\n"}, {"b.csv", "k\n1\n"}},
         {"--delimiter", "\xc3\xa9"},
         every_engine("--delimiter must be an ASCII character, got \xc3\xa9")},
        {"a quote as delimiter",
         {{"a.csv", "k\n1\n"}, {"b.csv", "k\n1\n"}},
         {"--delimiter", "\""},
         every_engine("--delimiter cannot be a double quote, a carriage return or a line feed")},
        {"an export folder that cannot be made",
         {{"a.csv", "k\n1\n"}, {"b.csv", "k\n2\n"}, {"x", "a file"}},
         {"--export-dir", "x/e"},
         [](const std::string&) {
             return Outcome{2, "error: cannot create export-dir x/e: Not a directory\n"};
         }},
    };
    for (const auto& c : cases) {
        for (const auto& engine : engines) {
            SCOPED_TRACE(c.name + ", " + engine);
            TempDir dir;
            for (const auto& [name, content] : c.files) dir.write(name, content);
            std::vector<std::string> args = {"compare",  "a.csv", "b.csv", "-k",    "k",
                                             "--engine", engine,  "-o",    "r.html"};
            args.insert(args.end(), c.options.begin(), c.options.end());
            // One run file a record, so that an error after the scratch folder is
            // made finds runs in it.
            auto r = run_quorvex(RunOptions{args, dir.path(), e2e::scratch_env(dir.path() / "tmp", "1")});
            const Outcome expected = c.outcome(engine);
            EXPECT_EQ(r.status, expected.status);
            EXPECT_EQ(r.err, expected.err);
            if (expected.status == 2) {
                EXPECT_EQ(r.out, "");
                EXPECT_FALSE(std::filesystem::exists(dir.path() / "r.html"));
            }
            EXPECT_EQ(names_in(dir.path() / "tmp", true), std::set<std::string>{});
        }
    }
}

// A field too large for a field handle in NDJSON: the turbo engine and the
// sort-merge engine refuse it in their words, leaving no scratch behind; the
// sort-merge engine, which stores every row, also a shown cell's.
TEST(EngineErrors, NdjsonFieldTooLargeForAHandle) {
    const std::string big = "\"" + std::string(8388608, 'x') + "\"";
    const std::string turbo =
        "error: a field larger than 8388607 bytes is more than this engine packs; the engines that take larger "
        "fields (native, sortmerge) take them from CSV only, not NDJSON\n";
    const std::string sortmerge =
        "error: a.ndjson: a field larger than 8388607 bytes is more than the sortmerge engine reads from NDJSON; it "
        "takes larger fields from CSV only\n";
    struct Case {
        std::string name, member;
        bool turbo_refuses;  // the turbo engine reads a shown cell only for the rows it shows
    };
    const Case cases[] = {{"key", "\"k\":" + big, true},
                          {"compared", "\"k\":1,\"v\":" + big, true},
                          {"shown", "\"k\":1,\"only_a\":" + big, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.write("a.ndjson", "{\"k\":0,\"v\":1}\n{" + c.member + "}\n");
        dir.write("b.ndjson", "{\"k\":0,\"v\":1}\n{\"k\":1,\"v\":2}\n");
        for (const std::string engine : {"turbo", "sortmerge"}) {
            SCOPED_TRACE(engine);
            auto r =
                run_quorvex(RunOptions{{"compare", "a.ndjson", "b.ndjson", "-k", "k", "--engine", engine, "--summary"},
                                       dir.path(),
                                       e2e::scratch_env(dir.path() / "tmp", "1")});
            if (engine == "turbo" && !c.turbo_refuses) {
                EXPECT_NE(r.status, 2) << r.err;
                continue;
            }
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, engine == "turbo" ? turbo : sortmerge);
            EXPECT_EQ(names_in(dir.path() / "tmp", true), std::set<std::string>{});
        }
    }
}

}  // namespace
