// Columns named differently in the two files (--map a_name=b_name): compared, and
// shown under one name in every output, by every engine; the mappings refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_cases.h"
#include "harness.h"
#include "json_text.h"
#include "text_parquet_builder.h"

using namespace e2e;
using namespace quorvex::testing;

namespace {

// Holds the paths that `dir.write` returned for the two inputs, A first and B second, in the order
// `compare` passes them to the command line.
struct Inputs {
    std::string a, b;
};

// B renames email (and, when `key_renamed`, the key id); one email and one zip changed.
const char* const kCsvA =
    "id,name,email,zip\n1,Ann,ann@x.org,111\n2,Bob,bob@x.org,222\n3,Cy,cy@x.org,333\n"
    "4,Di,di@x.org,444\n";
// Only the first header name changes with `key_renamed`. Against kCsvA, row 2 differs in email,
// row 3 differs in zip, row 4 is only in A and row 5 is only in B.
std::string csv_b(bool key_renamed) {
    return std::string(key_renamed ? "ID" : "id") +
           ",name,email_address,zip\n1,Ann,ann@x.org,111\n2,Bob,bob@new.org,222\n3,Cy,cy@x.org,999\n"
           "5,Ed,ed@x.org,555\n";
}

// The renamed-key variant goes to its own B file name, so both variants can sit in the same
// TempDir. a.csv is rewritten with the same text on every call.
Inputs csv_inputs(const TempDir& dir, bool key_renamed) {
    return {dir.write("a.csv", kCsvA), dir.write(key_renamed ? "b_key.csv" : "b.csv", csv_b(key_renamed))};
}

// Builds the same rows and column names as the CSV pair, so the parquet engines are held to the
// same counts and outputs as the CSV ones.
Inputs parquet_inputs(const TempDir& dir, bool key_renamed) {
    const TextTable a = {{"1", "Ann", "ann@x.org", "111"},
                         {"2", "Bob", "bob@x.org", "222"},
                         {"3", "Cy", "cy@x.org", "333"},
                         {"4", "Di", "di@x.org", "444"}};
    const TextTable b = {{"1", "Ann", "ann@x.org", "111"},
                         {"2", "Bob", "bob@new.org", "222"},
                         {"3", "Cy", "cy@x.org", "999"},
                         {"5", "Ed", "ed@x.org", "555"}};
    // Lists one column name per field, in field order, matching the positions of the TextTable
    // rows.
    const TextFileLayout layout_a{{{"id"}, {"name"}, {"email"}, {"zip"}}};
    const TextFileLayout layout_b{{{key_renamed ? "ID" : "id"}, {"name"}, {"email_address"}, {"zip"}}};
    return {dir.write("a.parquet", build_text_parquet(a, layout_a)),
            dir.write(key_renamed ? "b_key.parquet" : "b.parquet", build_text_parquet(b, layout_b))};
}

// Ids 1 to 3 match, 2 and 3 are changed (email, zip), 5 is added and 4 is removed. This holds only
// when email is mapped; unmapped, just zip counts and the line reads changed 1.
const char* const kCounts = "A 4 rows | B 4 rows | matched 3 (changed 2) | added 1 | removed 1";

// An empty engine name adds no --engine option, so the run uses the default choice. The extra
// options follow the two file paths.
RunResult compare(const Inputs& in, const EngineCase& e, std::vector<std::string> extra) {
    std::vector<std::string> args = {"compare", in.a, in.b};
    if (*e.engine != '\0') args.insert(args.end(), {"--engine", e.engine});
    args.insert(args.end(), extra.begin(), extra.end());
    return run_quorvex(args);
}

// The column statistics of a summary, compacted.
std::string columns_block(const std::string& summary) {
    // Cuts from the "columns" array up to the first ']' after it, which works while the column
    // entries hold no nested arrays. Without the array it returns "no columns", so the comparison
    // fails with readable text rather than an empty string.
    const std::string json = compact_json(summary);
    const size_t from = json.find("\"columns\":[");
    if (from == std::string::npos) return "no columns";
    return json.substr(from, json.find(']', from) + 1 - from);
}

TEST(ColumnMap, MappedColumnIsComparedAndShownUnderOneNameByEveryEngine) {
    TempDir dir;
    for (bool key_renamed : {false, true}) {
        const Inputs csv = csv_inputs(dir, key_renamed), parquet = parquet_inputs(dir, key_renamed);
        // A renamed key needs its own mapping. The key is still given as A's name (-k id) and is
        // shown as "id (ID)".
        const std::string map = key_renamed ? "email=email_address,id=ID" : "email=email_address";
        const std::string key = key_renamed ? "id (ID)" : "id";
        for (const EngineCase& e : kEngines) {
            SCOPED_TRACE(std::string(e.name) + (key_renamed ? " key mapped" : ""));
            // Each engine case reads the input kind it handles: parquet engines get the parquet
            // pair, the others the CSV pair.
            const Inputs& in = e.parquet ? parquet : csv;
            // The same summary and report paths are reused on every pass, so each run overwrites
            // the previous one's files.
            const std::string summary = (dir.path() / "s.json").string(), report = (dir.path() / "r.html").string();
            RunResult r = compare(in, e, {"-k", "id", "--map", map, "--json", summary, "-o", report, "--no-compress"});
            // Status 1 is expected because the inputs differ; the error text is printed when it is
            // anything else.
            ASSERT_EQ(r.status, 1) << r.err;
            EXPECT_EQ(counts_of(r.out), kCounts);
            EXPECT_EQ(r.err, "");
            const std::string json = compact_json(read_file(summary));
            // The key column has no entry in the statistics. Email shows one change under its
            // mapped name, as does zip.
            EXPECT_EQ(columns_block(read_file(summary)),
                      "\"columns\":[{\"blanked\":0,\"changed\":0,\"filled\":0,\"name\":\"name\"},"
                      "{\"blanked\":0,\"changed\":1,\"filled\":0,\"name\":\"email (email_address)\"},"
                      "{\"blanked\":0,\"changed\":1,\"filled\":0,\"name\":\"zip\"}]");
            // The key is listed under its shown name. No column is one-sided, which proves the
            // mapping joined email with email_address.
            for (const std::string& part : {std::string("\"compared\":[\"name\",\"email (email_address)\",\"zip\"]"),
                                            "\"key\":[\"" + key + "\"],\"not_compared\":[],\"only_in_a\":[],\"only_in_b\":[]"})
                EXPECT_NE(json.find(part), std::string::npos) << part << " in " << json;
            const std::string page = read_file(report);
            EXPECT_NE(page.find("\"cols\":[\"" + key + "\",\"name\",\"email (email_address)\",\"zip\"]"),
                      std::string::npos);
            // Neither side's own name appears as a quoted string in the page, so the report never
            // shows a mapped column under one file's name alone.
            EXPECT_EQ(page.find("\"email\""), std::string::npos);
            EXPECT_EQ(page.find("\"email_address\""), std::string::npos);
        }
    }
}

TEST(ColumnMap, ExportHeadersShowTheMappedName) {
    TempDir dir;
    for (bool parquet : {false, true}) {
        SCOPED_TRACE(parquet ? "parquet" : "csv");
        const Inputs in = parquet ? parquet_inputs(dir, true) : csv_inputs(dir, true);
        const auto out = dir.path() / (parquet ? "pq" : "csv");
        // The two mappings are given as separate --map options and both take effect.
        RunResult r = run_quorvex({"compare", in.a, in.b, "-k", "id", "--map", "id=ID", "--map", "email=email_address",
                                   "--export-dir", out.string(), "-o", (dir.path() / "r.html").string()});
        ASSERT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(counts_of(r.out), kCounts);
        EXPECT_EQ(read_file(out / "added.csv"), "id (ID),name,email (email_address),zip\n5,Ed,ed@x.org,555\n");
        EXPECT_EQ(read_file(out / "removed.csv"), "id (ID),name,email (email_address),zip\n4,Di,di@x.org,444\n");
        // The A/B suffix follows the whole shown name, and the last field names each changed
        // column by its shown name.
        EXPECT_EQ(read_file(out / "changed.csv"),
                  "id (ID),name (A),name (B),email (email_address) (A),email (email_address) (B),zip (A),zip (B),"
                  "changed_columns\n"
                  "2,Bob,Bob,bob@x.org,bob@new.org,222,222,email (email_address)\n3,Cy,Cy,cy@x.org,cy@x.org,333,999,zip\n");
    }
}

// Without --map, email and email_address are one-sided columns, so only row 3's zip change counts
// (changed 1).
TEST(ColumnMap, UnmappedRenamedColumnsAreOneSided) {
    TempDir dir;
    const Inputs in = csv_inputs(dir, false);
    const std::string summary = (dir.path() / "s.json").string();
    RunResult r =
        run_quorvex({"compare", in.a, in.b, "-k", "id", "--json", summary, "-o", (dir.path() / "r.html").string()});
    ASSERT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(counts_of(r.out), "A 4 rows | B 4 rows | matched 3 (changed 1) | added 1 | removed 1");
    EXPECT_NE(compact_json(read_file(summary)).find("\"only_in_a\":[\"email\"],\"only_in_b\":[\"email_address\"]"),
              std::string::npos);
}

TEST(ColumnMap, ProfileMapsColumnsAsTheOptionDoes) {
    TempDir dir;
    const Inputs in = csv_inputs(dir, true);
    // The same mapping is written three ways: as a TOML array of entries, as an inline table, and
    // as one comma-separated string. Every profile must give the same counts.
    const std::string config =
        dir.write("quorvex.toml",
                  "[profiles.list]\nkey = [\"id\"]\nmap = [\"email=email_address\", \"id=ID\"]\n"
                  "[profiles.table]\nkey = \"id\"\nmap = { email = \"email_address\", \"id\" = ID }\n"
                  "[profiles.text]\nkey = \"id\"\nmap = \"email=email_address,id=ID\"\n");
    for (const char* profile : {"list", "table", "text"}) {
        SCOPED_TRACE(profile);
        RunResult r = run_quorvex({"compare", in.a, in.b, "--config", config, "-p", profile, "--summary"});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(counts_of(r.out), kCounts);
    }
    // The option replaces the profile's mapping: without the key's, B has no key column id.
    RunResult r = run_quorvex(
        {"compare", in.a, in.b, "--config", config, "-p", "list", "--map", "email=email_address", "--summary"});
    // Because the option replaces the profile's list instead of adding to it, id=ID is gone. The
    // run fails with status 2 before comparing.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "error: " + in.b + " has no column id; it has ID\n");
}

TEST(ColumnMap, MappingsThatDoNotFitAreRefused) {
    TempDir dir;
    const Inputs in = csv_inputs(dir, false);
    const std::string both = dir.write("both.csv", "id,name,email,email_address,zip\n1,Ann,a,b,1\n");
    struct Case {
        std::vector<std::string> options;
        std::string b;
        std::string error;
    };
    // The cases cover a misspelled name on each side, a column mapped twice from A or from B, a
    // mapping that clashes with a same-named column in B, malformed entries, and naming B's side
    // of a mapping in --compare.
    const std::vector<Case> cases = {
        {{"--map", "emial=email_address"}, in.b, "--map: " + in.a + " has no column emial; it has email"},
        {{"--map", "email=email_adress"}, in.b, "--map: " + in.b + " has no column email_adress; it has email_address"},
        {{"--map", "email=email_address", "--map", "email=name"},
         in.b,
         "--map: " + in.a + "'s column email is mapped twice (to email_address and to name); map it once"},
        {{"--map", "email=email_address,zip=email_address"},
         in.b,
         "--map: " + in.b + "'s column email_address is mapped twice (from email and from zip); map it once"},
        {{"--map", "email=email_address"},
         both,
         "--map email=email_address: " + both + " has a column email too, so " + in.a +
             "'s email would have two counterparts; map " + both + "'s email as well, or leave this mapping out"},
        {{"--map", "email"}, in.b, "--map must be a_column=b_column entries (A's name, then B's), got: email"},
        {{"--map", "email="}, in.b, "--map must be a_column=b_column entries (A's name, then B's), got: email="},
        {{"--map", "email=email_address", "--compare", "email_address"},
         in.b,
         "email_address is " + in.b + "'s name of " + in.a + "'s email (--map email=email_address); name it email"},
    };
    for (const EngineCase& e : kEngines) {
        // Parquet engines are skipped because every B in these cases is a CSV file.
        if (e.parquet) continue;
        for (const Case& c : cases) {
            std::vector<std::string> options = {"-k", "id", "--summary"};
            options.insert(options.end(), c.options.begin(), c.options.end());
            RunResult r = compare(Inputs{in.a, c.b}, e, options);
            SCOPED_TRACE(std::string(e.name) + " " + c.error);
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "error: " + c.error + "\n");
        }
    }
}

// The two files are identical, but p=q,q=p compares A's p with B's q. Row 1 gives x against y, a
// change; row 2 gives z against z, equal; so the result is changed 1.
TEST(ColumnMap, SwappedNamesInNdjsonAreComparedCrosswise) {
    TempDir dir;
    const std::string a =
        dir.write("a.ndjson", "{\"id\":1,\"p\":\"x\",\"q\":\"y\"}\n{\"id\":2,\"p\":\"z\",\"q\":\"z\"}\n");
    const std::string b =
        dir.write("b.ndjson", "{\"id\":1,\"p\":\"x\",\"q\":\"y\"}\n{\"id\":2,\"p\":\"z\",\"q\":\"z\"}\n");
    for (const bool one_pass : {false, true}) {
        SCOPED_TRACE(one_pass ? "one-pass join" : "two-pass join");
        RunOptions run{{"compare", a, b, "-k", "id", "--map", "p=q,q=p", "--summary"}};
        // The environment switch selects the one-pass join. Both join paths must give the same
        // counts.
        if (one_pass) run.env["QUORVEX_FUSED_JOIN"] = "1";
        RunResult r = run_quorvex(run);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(counts_of(r.out), "A 2 rows | B 2 rows | matched 2 (changed 1) | added 0 | removed 0");
    }
}

}  // namespace
