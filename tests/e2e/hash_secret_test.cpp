// Nothing that a comparison writes depends on the hash secret: the same
// comparisons under two values of QUORVEX_HASH_SECRET give the same counts line,
// JSON summary, export files and report, byte for byte (the run's time and
// seconds masked).
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "counts_line.h"
#include "engine_outputs.h"
#include "harness.h"
#include "key_repeats_lines.h"
#include "report_cut_note.h"
#include "table_text.h"

using e2e::run_quorvex;
using e2e::RunOptions;
using e2e::TempDir;

namespace {

using Env = std::map<std::string, std::optional<std::string>>;

// Two distinct secrets. run_under names each run's files from the first four characters of its
// secret, so the two values must differ there, or the second run would overwrite the first run's
// files in the shared folder.
const char* const kSecrets[] = {"00112233445566778899aabbccddeeff", "f02a3420b386b215755195d283d9b80b"};

// The summary or report with the run's time and seconds masked.
std::string mask_run_time(const std::string& text) {
    // Matches the key with or without a space after the colon, followed by any signed decimal or
    // exponent number. For example, "seconds": 1.25e-3 becomes "seconds":X, so runs of different
    // lengths compare equal. The regex is static, so it is compiled only once.
    static const std::regex seconds(R"("seconds": ?[-+.0-9eE]+)");
    // Any quoted "generated" value is replaced in the same way. The inner replacement runs first,
    // but the two patterns never overlap.
    static const std::regex generated(R"("generated": ?"[^"]*")");
    return std::regex_replace(std::regex_replace(text, seconds, "\"seconds\":X"), generated, "\"generated\":\"X\"");
}

using e2e::RunOutputs;

// args and env arrive by value, so the options and the secret added here never reach the caller's
// lists. Each output is then read back and masked, which leaves only the secret able to make the
// runs differ.
RunOutputs run_under(const TempDir& dir, const std::string& secret, std::vector<std::string> args, Env env,
                     bool exports) {
    // This overwrites any QUORVEX_HASH_SECRET the caller's env already held.
    env["QUORVEX_HASH_SECRET"] = secret;
    const std::string tag = "run-" + secret.substr(0, 4);
    // The report, summary and export folder all carry the run's tag. That lets two runs share one
    // TempDir without sharing files.
    args.insert(args.end(), {"-o", tag + ".html", "--no-compress", "--json", tag + ".json"});
    if (exports) args.insert(args.end(), {"--export-dir", tag});
    auto r = run_quorvex(RunOptions{args, dir.path(), env});
    // The last member, exports, starts empty and is filled by the next line. Stdout only has its
    // seconds masked.
    RunOutputs o{r.status,
                 e2e::mask_seconds(r.out),
                 e2e::without_cut_note(r.err),  // the note names the run's own export folder
                 mask_run_time(dir.read(tag + ".json")),
                 mask_run_time(dir.read(tag + ".html")),
                 {}};
    for (const char* name : {"added.csv", "removed.csv", "changed.csv"}) o.exports[name] = dir.read(tag + "/" + name);
    // The file names differ between the runs; the rest must not.
    o.out = std::regex_replace(o.out, std::regex(tag), "RUN");
    // The tag holds only letters, digits and a hyphen, so as a regex it matches itself literally.
    o.summary = std::regex_replace(o.summary, std::regex(tag), "RUN");
    o.report = std::regex_replace(o.report, std::regex(tag), "RUN");
    return o;
}

// `exports`: with --export-dir; `err`:
// the run's stderr.
void expect_same_under_both_secrets(const TempDir& dir, const std::vector<std::string>& args, const Env& env = {},
                                    bool exports = true, const std::string& err = "") {
    // Both runs use the same folder and arguments, and differ only in the secret and the tag
    // derived from it.
    const RunOutputs one = run_under(dir, kSecrets[0], args, env, exports);
    const RunOutputs two = run_under(dir, kSecrets[1], args, env, exports);
    // Only the first run's stderr is checked against err, after its key-repeats notes are dropped.
    // The second run is held to the first through expect_same_outputs. ASSERT stops the comparison
    // early when this fails.
    ASSERT_EQ(e2e::without_key_repeats_notes(one.err), err);
    // Any status other than 0 or 1 fails the check.
    ASSERT_TRUE(one.status == 0 || one.status == 1) << one.status;
    // A non-empty report keeps two runs that both wrote nothing from passing as equal.
    EXPECT_NE(one.report, "");
    e2e::expect_same_outputs(two, one);
}

using Row = std::vector<std::string>;  // id, region, name, amount

// A few thousand rows a side: B changes, drops and adds rows, both repeat some
// keys, and B comes in another order.
std::pair<std::vector<Row>, std::vector<Row>> make_tables() {
    // A fixed seed makes the tables and the shuffle identical on every run. That leaves the hash
    // secret as the only input that changes between the two runs.
    std::mt19937_64 rng(20240611);
    // The names include a trailing space, a comma, a quote, a newline, non-ASCII bytes and an
    // empty string, so quoting and escaping on both formats are exercised.
    const std::vector<std::string> names = {"alpha", "Beta ", "x,y", "q\"r", "line\nbreak", "\xC3\xA9t\xC3\xA9", ""};
    std::vector<Row> a, b;
    for (int i = 0; i < 3000; ++i) {
        // 7919 is not a multiple of the prime 10007, so i*7919 % 10007 is distinct for all 3000
        // values of i, yet out of order. For example, i=1 gives id-7919 and i=2 gives id-5831.
        // Every third row is north.
        Row row{"id-" + std::to_string(i * 7919 % 10007), i % 3 == 0 ? "north" : "south", names[rng() % names.size()],
                std::to_string(rng() % 1000)};
        a.push_back(row);
        // The duplicate is pushed before the removal check. For i=0, that means the row is
        // repeated in A yet missing from B.
        if (i % 97 == 0) a.push_back(row);  // a duplicate key in A
        // This drops 273 rows from B: every i from 0 to 2999 divisible by 11.
        if (i % 11 == 0) continue;          // removed
        // The new amount lies in 1000..1999, so it can never equal the original, which is in
        // 0..999.
        if (i % 5 == 0) row[3] = std::to_string(rng() % 1000 + 1000);
        if (i % 13 == 0) row[2] = " " + row[2];
        b.push_back(row);
        // B's repeats come only from rows that were kept. They are pushed after the edits, so both
        // copies match.
        if (i % 89 == 0) b.push_back(row);  // a duplicate key in B
    }
    // The "new-" prefix never matches an "id-" key, so these 300 rows are all additions.
    for (int i = 0; i < 300; ++i) b.push_back({"new-" + std::to_string(i), "east", "added", std::to_string(i)});
    // The shuffle draws from the same generator, so B's order is as fixed as its contents.
    std::shuffle(b.begin(), b.end(), rng);
    return {a, b};
}

// Every Row must hold four cells, one per header column.
std::string as_csv(const std::vector<Row>& rows) {
    std::string out = "id,region,name,amount\n";
    for (const Row& r : rows)
        out += csv_cell(r[0]) + "," + csv_cell(r[1]) + "," + csv_cell(r[2]) + "," + csv_cell(r[3]) + "\n";
    return out;
}

// Every field, including amount, is written as a JSON string.
std::string as_ndjson(const std::vector<Row>& rows) {
    std::string out;
    for (const Row& r : rows)
        out += "{\"id\":" + json_string(r[0]) + ",\"region\":" + json_string(r[1]) + ",\"name\":" + json_string(r[2]) +
               ",\"amount\":" + json_string(r[3]) + "}\n";
    return out;
}

// Each test gets a fresh folder, holding the same two tables in CSV and NDJSON, so a test can mix
// the formats.
class HashSecretTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto [a, b] = make_tables();
        dir.write("a.csv", as_csv(a));
        dir.write("b.csv", as_csv(b));
        dir.write("a.ndjson", as_ndjson(a));
        dir.write("b.ndjson", as_ndjson(b));
    }
    TempDir dir;
};

TEST_F(HashSecretTest, CsvOutputsDoNotDependOnTheSecret) {
    const Env parallel_insert = {{"QUORVEX_PARALLEL_INSERT", "1"}};
    expect_same_under_both_secrets(dir, {"compare", "a.csv", "b.csv", "--key", "id"});
    expect_same_under_both_secrets(dir, {"compare", "a.csv", "b.csv", "--key", "id,region", "--threads", "4"},
                                   parallel_insert);
    expect_same_under_both_secrets(dir, {"compare", "a.csv", "b.csv", "--key", "id", "--max-rows", "7"});
    // With A and B swapped, name is a heavily repeated key. The key-repeats notes this produces
    // are stripped before stderr is compared with the empty expectation.
    expect_same_under_both_secrets(dir, {"compare", "b.csv", "a.csv", "--key", "name", "--trim", "--ignore-case"});
    expect_same_under_both_secrets(dir, {"compare", "a.csv", "b.csv", "--key", "id"}, {{"QUORVEX_FUSED_JOIN", "1"}});
}

TEST_F(HashSecretTest, NdjsonOutputsDoNotDependOnTheSecret) {
    expect_same_under_both_secrets(dir, {"compare", "a.ndjson", "b.ndjson", "--key", "id"});
    // The CSV A is paired with the NDJSON B, so one comparison reads two formats.
    expect_same_under_both_secrets(dir, {"compare", "a.csv", "b.ndjson", "--key", "id,region", "--threads", "4"});
}

TEST_F(HashSecretTest, ParquetOutputsDoNotDependOnTheSecret) {
    // Paired by name, six changed amounts are one number written two ways.
    const std::string kAmountsWrittenDifferently =
        "note: 6 changed cells in amount differ only in how a number is written (like 12.5 and 12.50); --numeric "
        "compares numbers by value\n";
    // Each entry names an A file and a B file, split at the colon.
    for (const char* pair : {"duckdb_a_snappy_v1:duckdb_b_snappy_v1", "wasm_a_dict_v1:wasm_b_dict_v1"}) {
        const std::string names(pair);
        const std::string a = e2e::data_path("parquet/pqdiff_" + names.substr(0, names.find(':')) + ".parquet");
        const std::string b = e2e::data_path("parquet/pqdiff_" + names.substr(names.find(':') + 1) + ".parquet");
        // Each pair runs under both engines, and SCOPED_TRACE names the failing pair and engine.
        for (const char* engine : {"auto", "turbo"}) {
            SCOPED_TRACE(names + " " + engine);
            expect_same_under_both_secrets(dir, {"compare", a, b, "--key", "id", "--engine", engine});
            // The amounts note is the only stderr expected from the swapped comparison keyed on
            // name.
            expect_same_under_both_secrets(dir, {"compare", b, a, "--key", "name", "--engine", engine, "--trim"}, {},
                                           true, kAmountsWrittenDifferently);
        }
    }
}

}  // namespace
