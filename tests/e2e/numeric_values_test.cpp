// Numbers compared by value (--numeric, tolerances per column) through every engine.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "engine_cases.h"
#include "harness.h"
#include "json_text.h"
#include "parquet_test_writer.h"
#include "text_parquet_builder.h"

using namespace e2e;
using namespace quorvex::testing;

namespace {

// A file of DOUBLE values, as a typed Parquet writer stores 1.0 (it reads back as "1").
std::string typed_prices_parquet(const std::vector<std::string>& ids, const std::vector<double>& prices) {
    // The price column is built as an int32 column and given the DOUBLE type on the next line; the
    // schema is the id string column followed by it.
    TestColumn price = int32_column("price");
    price.type = 5;  // DOUBLE
    std::string doubles;
    // Each double's raw 64-bit pattern, taken with std::bit_cast, goes through le64 and is
    // appended in row order, one value per row.
    for (double p : prices) doubles += le64(std::bit_cast<uint64_t>(p));
    TestRowGroup group;
    // Both chunks get one v1 page of ids.size() values, so ids and prices must have the same
    // length; num_rows comes from ids alone.
    group.num_rows = static_cast<int64_t>(ids.size());
    TestChunk id_chunk, price_chunk;
    id_chunk.pages.push_back(v1(group.num_rows, plain_strings(ids)));
    price_chunk.pages.push_back(v1(group.num_rows, doubles));
    group.chunks = {id_chunk, price_chunk};
    return build_parquet_file({string_column("id"), price}, {group});
}

// Paths of the A and B files, as dir.write returns them.
struct Inputs {
    std::string a, b;
};

// The same table written two ways: numbers and blanks spelled differently.
Inputs csv_inputs(const TempDir& dir) {
    // Row by row: 1 has price 12.50/12.5 and qty 1.0/1; 2 has price 1e3/1000 and qty +2/2 (each
    // pair equal by value, spelled differently); 3 has name " " against "", equal only under
    // --trim; 4 has price 5/5.25, a real difference of 0.25. Every row differs as text.
    return {dir.write("a.csv", "id,price,qty,name\n1,12.50,1.0,x\n2,1e3,+2,y\n3,7,3, \n4,5,4,z\n"),
            dir.write("b.csv", "id,price,qty,name\n1,12.5,1,x\n2,1000,2,y\n3,7,3,\n4,5.25,4,z\n")};
}

// The same cells as csv_inputs, stored as text in Parquet columns, so the Parquet engines meet the
// same four differences.
Inputs parquet_inputs(const TempDir& dir) {
    const TextFileLayout layout{{{"id"}, {"price"}, {"qty"}, {"name"}}};
    const TextTable a = {
        {"1", "12.50", "1.0", "x"}, {"2", "1e3", "+2", "y"}, {"3", "7", "3", " "}, {"4", "5", "4", "z"}};
    const TextTable b = {
        {"1", "12.5", "1", "x"}, {"2", "1000", "2", "y"}, {"3", "7", "3", ""}, {"4", "5.25", "4", "z"}};
    return {dir.write("a.parquet", build_text_parquet(a, layout)),
            dir.write("b.parquet", build_text_parquet(b, layout))};
}

// An empty engine adds no --engine, leaving the choice to the binary; extra options come last,
// after -k id and --summary.
RunResult compare(const Inputs& in, const std::string& engine, std::vector<std::string> extra) {
    std::vector<std::string> args = {"compare", in.a, in.b, "-k", "id", "--summary"};
    if (!engine.empty()) args.insert(args.end(), {"--engine", engine});
    args.insert(args.end(), extra.begin(), extra.end());
    return run_quorvex(args);
}

TEST(NumericValues, NumbersCompareByValueInEveryEngine) {
    struct Case {
        std::vector<std::string> options;
        std::string counts;
    };
    const Case cases[] = {
        {{}, "A 4 rows | B 4 rows | matched 4 (changed 4) | added 0 | removed 0"},
        {{"--numeric"}, "A 4 rows | B 4 rows | matched 4 (changed 2) | added 0 | removed 0"},
        {{"--numeric", "--trim"}, "A 4 rows | B 4 rows | matched 4 (changed 1) | added 0 | removed 0"},
        {{"--tolerance", "0.25", "--trim"}, "A 4 rows | B 4 rows | matched 4 (changed 0) | added 0 | removed 0"},
        {{"--tolerance", "price=0.25,qty=0", "--trim"},
         "A 4 rows | B 4 rows | matched 4 (changed 2) | added 0 | removed 0"},
        {{"--tolerance", "price=0.25", "--numeric", "--trim"},
         "A 4 rows | B 4 rows | matched 4 (changed 0) | added 0 | removed 0"},
        {{"--rel-tolerance", "0.05", "--trim"}, "A 4 rows | B 4 rows | matched 4 (changed 0) | added 0 | removed 0"},
        {{"--rel-tolerance", "price=0.04", "--numeric", "--trim"},
         "A 4 rows | B 4 rows | matched 4 (changed 1) | added 0 | removed 0"},
    };
    TempDir dir;
    const Inputs csv = csv_inputs(dir), parquet = parquet_inputs(dir);
    // Each engine gets the Parquet inputs or the CSV ones, as its case says, and must give the
    // same counts for every set of options.
    for (const EngineCase& e : kEngines) {
        for (const Case& c : cases) {
            RunResult r = compare(e.parquet ? parquet : csv, e.engine, c.options);
            std::string options;
            for (const auto& o : c.options) options += o + " ";
            // The expected exit status comes from the counts: 0 only when no row is changed, 1
            // otherwise.
            EXPECT_EQ(r.status, c.counts.find("(changed 0)") == std::string::npos ? 1 : 0)
                << e.name << " " << options << r.err;
            EXPECT_EQ(counts_of(r.out), c.counts) << e.name << " " << options;
        }
    }
}

// A reads 12.50, 1.0, 4 as text, while B's doubles read back as 12.5, 1 and 4.5, so all three rows
// differ as text and only row 3 (4 against 4.5) differs by value.
TEST(NumericValues, CsvAgainstTypedParquetComparesByValue) {
    TempDir dir;
    const Inputs in{dir.write("a.csv", "id,price\n1,12.50\n2,1.0\n3,4\n"),
                    dir.write("b.parquet", typed_prices_parquet({"1", "2", "3"}, {12.5, 1.0, 4.5}))};
    RunResult text = compare(in, "", {});
    EXPECT_EQ(counts_of(text.out), "A 3 rows | B 3 rows | matched 3 (changed 3) | added 0 | removed 0") << text.err;
    RunResult numeric = compare(in, "", {"--numeric"});
    EXPECT_EQ(counts_of(numeric.out), "A 3 rows | B 3 rows | matched 3 (changed 1) | added 0 | removed 0")
        << numeric.err;
}

// The second run gives only tolerances, yet the summary must report numeric true, so a tolerance
// turns comparison by value on; a bare --tolerance value lands in rel_tolerance's neighbour
// fields, while price=0.5 fills column_tolerances.
TEST(NumericValues, SummaryAndReportSayNumbersWereComparedByValue) {
    TempDir dir;
    const Inputs in = csv_inputs(dir);
    for (bool numeric : {false, true}) {
        std::vector<std::string> args = {"compare",
                                         in.a,
                                         in.b,
                                         "-k",
                                         "id",
                                         "--json",
                                         (dir.path() / "s.json").string(),
                                         "-o",
                                         (dir.path() / "r.html").string(),
                                         "--no-compress"};
        if (numeric) args.insert(args.end(), {"--tolerance", "price=0.5", "--rel-tolerance", "0.01"});
        RunResult r = run_quorvex(args);
        // Status 1 in both runs: row 3's name, " " against "" without --trim, stays changed
        // whatever the numbers do.
        ASSERT_EQ(r.status, 1) << r.err;
        const std::string summary = compact_json(read_file(dir.path() / "s.json"));
        const std::string options = numeric ? R"("column_rel_tolerances":{},"column_tolerances":{"price":0.5},)"
                                            : R"("column_rel_tolerances":{},"column_tolerances":{},)";
        EXPECT_NE(summary.find(options), std::string::npos) << summary;
        EXPECT_NE(summary.find(numeric ? R"("numeric":true,"rel_tolerance":0.01,)"
                                       : R"("numeric":false,"rel_tolerance":0.0,)"),
                  std::string::npos)
            << summary;
        const std::string report = read_file(dir.path() / "r.html");
        EXPECT_NE(report.find(numeric ? R"("numeric":true)" : R"("numeric":false)"), std::string::npos);
        // The report holds this text whether or not numbers were compared by value.
        EXPECT_NE(report.find("numbers compared by value"), std::string::npos);
    }
}

// cost is in neither file; the refusal names the files and comes before any output, with status 2,
// for both kinds of tolerance.
TEST(NumericValues, ATolerancePerColumnNamesColumnsOfBothFiles) {
    TempDir dir;
    const Inputs csv = csv_inputs(dir), parquet = parquet_inputs(dir);
    for (const EngineCase& e : kEngines) {
        RunResult r = compare(e.parquet ? parquet : csv, e.engine, {"--tolerance", "price=0.1,cost=2"});
        EXPECT_EQ(r.status, 2) << e.name;
        EXPECT_NE(r.err.find(std::string(e.parquet ? "b.parquet" : "b.csv") + " have no column cost"),
                  std::string::npos)
            << e.name << ": " << r.err;
        EXPECT_TRUE(r.err.starts_with("error: --tolerance: ")) << e.name << ": " << r.err;
        EXPECT_EQ(r.out, "") << e.name;
        RunResult rel = compare(e.parquet ? parquet : csv, e.engine, {"--rel-tolerance", "cost=2"});
        EXPECT_EQ(rel.status, 2) << e.name;
        EXPECT_NE(rel.err.find("--rel-tolerance: "), std::string::npos) << e.name << ": " << rel.err;
    }
    // An empty value, an empty column name, a non-number, a negative number and nan are each
    // refused.
    for (const char* bad : {"price=", "=1", "price=x", "price=-1", "price=nan"}) {
        RunResult r = compare(csv, "turbo", {"--tolerance", bad});
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_NE(r.err.find("--tolerance must"), std::string::npos) << bad << ": " << r.err;
    }
}

// Without options, rows 1 and 2 give 4 such cells in price and qty; --numeric silences the note,
// since those cells then match.
TEST(NumericValues, ANoteNamesColumnsWhoseNumbersDifferOnlyInHowTheyAreWritten) {
    TempDir dir;
    const Inputs csv = csv_inputs(dir), parquet = parquet_inputs(dir);
    const std::string note =
        "note: 4 changed cells in price, qty differ only in how a number is written (like 12.5 and 12.50); "
        "--numeric compares numbers by value\n";
    for (const EngineCase& e : kEngines) {
        RunResult text = compare(e.parquet ? parquet : csv, e.engine, {});
        EXPECT_EQ(text.err, note) << e.name;
        RunResult numeric = compare(e.parquet ? parquet : csv, e.engine, {"--numeric"});
        EXPECT_EQ(numeric.err, "") << e.name;
        // qty still compares as text, whose 1.0 and +2 are written differently.
        RunResult price = compare(e.parquet ? parquet : csv, e.engine, {"--tolerance", "price=0.5"});
        EXPECT_EQ(price.err,
                  "note: 2 changed cells in qty differ only in how a number is written (like 12.5 and 12.50); "
                  "--numeric compares numbers by value\n")
            << e.name;
    }
}

// A profile's numeric, tolerance and rel_tolerance read as the options do.
TEST(NumericValues, ProfilesSetHowNumbersCompare) {
    // Each profile sets one thing, and each run under it must match the run with the same option
    // given on the command line.
    TempDir dir;
    const Inputs in = csv_inputs(dir);
    const std::string config = dir.write("q.toml",
                                         "[profiles.numbers]\nnumeric = true\n"
                                         "[profiles.price]\ntolerance = { price = 0.5 }\n"
                                         "[profiles.relative]\nrel_tolerance = \"price=0.05\"\n");
    struct Case {
        std::string profile;
        std::vector<std::string> options;
    };
    const std::vector<Case> cases = {
        {"numbers", {"--numeric"}},
        {"price", {"--tolerance", "price=0.5"}},
        {"relative", {"--rel-tolerance", "price=0.05"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        RunResult by_profile = compare(in, "turbo", {"--config", config, "--profile", c.profile});
        RunResult by_options = compare(in, "turbo", c.options);
        EXPECT_EQ(by_profile.status, by_options.status);
        EXPECT_EQ(counts_of(by_profile.out), counts_of(by_options.out));
        EXPECT_EQ(by_profile.err, by_options.err);
    }
    // The numbers profile must give --numeric's counts: rows 3 and 4 changed.
    EXPECT_EQ(counts_of(compare(in, "turbo", {"--config", config, "--profile", "numbers"}).out),
              "A 4 rows | B 4 rows | matched 4 (changed 2) | added 0 | removed 0");
}

// With --numeric only row 4's price changes, by 0.25 (5 against 5.25); qty has no changed cell and
// so carries no largest_difference field.
TEST(NumericValues, TheSummaryShowsEachNumericColumnsLargestDifference) {
    TempDir dir;
    const Inputs in = csv_inputs(dir);
    for (const char* engine : {"turbo", "native", "sortmerge"}) {
        RunResult r = run_quorvex({"compare", in.a, in.b, "-k", "id", "--numeric", "--engine", engine, "--json",
                                   (dir.path() / "s.json").string(), "-o", (dir.path() / "r.html").string()});
        // Status 1 because rows 3 and 4 still differ.
        ASSERT_EQ(r.status, 1) << r.err;
        const std::string summary = compact_json(read_file(dir.path() / "s.json"));
        EXPECT_NE(summary.find(R"({"blanked":0,"changed":1,"filled":0,"largest_difference":0.25,"name":"price"})"),
                  std::string::npos)
            << engine << ": " << summary;
        EXPECT_NE(summary.find(R"({"blanked":0,"changed":0,"filled":0,"name":"qty"})"), std::string::npos)
            << engine << ": " << summary;
    }
}

}  // namespace
