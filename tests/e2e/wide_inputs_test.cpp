// Inputs with very many columns: the column plan and every reader stay about
// linear in the column count, and a file wider than a row can hold is refused
// before anything is built per column. Each run has a CPU-time limit far above
// what it needs, so that work growing with the square of the column count ends
// the run instead of passing slowly.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "harness.h"
#include "parquet_test_writer.h"
#include "test_parts.h"
#include "text_parquet_builder.h"

using e2e::run_quorvex;
using e2e::RunOptions;
using e2e::TempDir;

namespace {

// A safety net against work that grows with the square of the column count (the
// quadratic lookups took minutes), not a measure of speed: a sanitized binary runs
// several times slower and gets more.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr uint64_t kCpuSeconds = 150;
#else
constexpr uint64_t kCpuSeconds = 20;
#endif

std::string numbered(const std::string& prefix, size_t n, const std::string& separator,
                     const std::string& suffix = "") {
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        if (i) out += separator;
        out += prefix + std::to_string(i) + suffix;
    }
    return out;
}

std::string repeated(const std::string& piece, size_t n, const std::string& separator) {
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        if (i) out += separator;
        out += piece;
    }
    return out;
}

// n int32 columns c0, c1, ... of one row each.
std::string wide_parquet(size_t n) {
    using namespace quorvex::testing;
    std::vector<TestColumn> columns;
    TestRowGroup group;
    group.num_rows = 1;
    for (size_t i = 0; i < n; ++i) {
        columns.push_back(int32_column("c" + std::to_string(i)));
        TestChunk chunk;
        chunk.pages.push_back(v1(1, plain_int32({static_cast<int32_t>(i)})));
        group.chunks.push_back(std::move(chunk));
    }
    return build_parquet_file(columns, {group});
}

// n text columns of one row each, named by `name`, their values "1".
std::string wide_text_parquet(size_t n, const std::function<std::string(size_t)>& name) {
    using namespace quorvex::testing;
    TextFileLayout layout;
    TextTable rows(1);
    for (size_t i = 0; i < n; ++i) {
        layout.columns.push_back({name(i), false, TextEncoding::Plain});
        rows[0].push_back(std::string("1"));
    }
    return build_text_parquet(rows, layout);
}

// Long column names alike but for their ends: a reader that finds each wanted
// name by walking the header compares long prefixes again and again, work that
// grows with the square of the column count and runs out of CPU time.
std::string long_name(size_t i) { return std::string(400, 'n') + std::to_string(i); }

std::string long_names(size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        if (i) out += ",";
        out += long_name(i);
    }
    return out;
}

struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;  // exact, or "" for none
};

// The cases are dealt out over six parts; each part writes only the files its
// cases read.
class WideInputFiles : public ::testing::TestWithParam<e2e::TestPart> {};

TEST_P(WideInputFiles, RefusedOrReadInLinearTime) {
    const size_t wide = 100001;
    // Just under the limit, every column compared.
    const size_t under = 65000;
    const std::map<std::string, std::function<std::string()>> files = {
        {"wide.csv", [&] { return numbered("c", wide, ",") + "\n" + repeated("1", wide, ",") + "\n"; }},
        {"wide.ndjson", [&] { return "{" + numbered("\"c", wide, ",", "\":1") + "}\n"; }},
        // 60,000 copies of one name: within the limit, and every copy is compared.
        {"repeated.ndjson", [] { return "{\"id\":1," + repeated("\"a\":1", 60000, ",") + "}\n"; }},
        {"repeated.csv", [] { return "id," + repeated("a", 60000, ",") + "\n1," + repeated("2", 60000, ",") + "\n"; }},
        {"wide.parquet", [] { return wide_parquet(70000); }},
        {"wide_text.parquet",
         [] { return wide_text_parquet(70000, [](size_t i) { return "c" + std::to_string(i); }); }},
        {"long_names.csv", [&] { return long_names(under) + "\n" + repeated("1", under, ",") + "\n"; }},
        {"long_names.parquet", [&] { return wide_text_parquet(under, long_name); }},
    };
    const std::string first = long_name(0);
    const std::string refused = "too many columns to read: 100001 wanted, at most 65536 can be read";
    const std::string refused_parquet = "too many columns to read: 70000 wanted, at most 65536 can be read";
    // Picked out of so many, the other columns are neither compared nor shown.
    auto left_out = [](const std::string& count) {
        return "note: " + count +
               " columns are neither compared nor shown: with them a row would show more than 65536 columns\n";
    };
    const std::vector<Case> cases = {
        {{"compare", "wide.csv", "wide.csv", "-k", "c0", "--summary"}, 2, "error: " + refused + "\n"},
        {{"compare", "wide.ndjson", "wide.ndjson", "-k", "c0", "--summary"}, 2, "error: " + refused + "\n"},
        {{"compare", "wide.csv", "wide.csv", "-k", "c0", "--summary", "--engine", "native"},
         2,
         "error: " + refused + "\n"},
        {{"compare", "wide.csv", "wide.csv", "-k", "c0", "--summary", "--engine", "sortmerge"},
         2,
         "error: " + refused + "\n"},
        {{"compare", "wide.parquet", "wide.parquet", "-k", "c0", "--summary"}, 2, "error: " + refused_parquet + "\n"},
        {{"compare", "wide_text.parquet", "wide_text.parquet", "-k", "c0", "--summary"},
         2,
         "error: " + refused_parquet + "\n"},
        {{"compare", "wide.parquet", "wide.parquet", "-k", "c0", "--summary", "--engine", "turbo"},
         2,
         "error: " + refused_parquet + "\n"},
        {{"compare", "wide.csv", "wide.csv", "-k", "c0", "-c", "c1,c100000", "--summary"}, 0, left_out("99,998")},
        {{"compare", "wide.ndjson", "wide.ndjson", "-k", "c0", "-c", "c1,c100000", "--summary"}, 0, left_out("99,998")},
        {{"compare", "wide.parquet", "wide.parquet", "-k", "c0", "-c", "c1,c69999", "--summary"},
         0,
         left_out("69,997")},
        {{"compare", "wide.csv", "wide.csv", "-k", "c0", "-c", "c1,c100000", "--summary", "--engine", "native"},
         0,
         left_out("99,998")},
        {{"compare", "wide.csv", "wide.csv", "-k", "c0", "-c", "c1,c100000", "--summary", "--engine", "sortmerge"},
         0,
         left_out("99,998")},
        {{"compare", "wide_text.parquet", "wide_text.parquet", "-k", "c0", "-c", "c1,c69999", "--summary"},
         0,
         left_out("69,997")},
        {{"compare", "long_names.csv", "long_names.csv", "-k", first, "--summary", "--engine", "native"}, 0, ""},
        {{"compare", "long_names.csv", "long_names.csv", "-k", first, "--summary", "--engine", "sortmerge"}, 0, ""},
        {{"compare", "long_names.parquet", "long_names.parquet", "-k", first, "--summary"}, 0, ""},
        {{"compare", "repeated.ndjson", "repeated.ndjson", "-k", "id", "--summary"}, 0, ""},
        {{"compare", "repeated.csv", "repeated.csv", "-k", "id", "--summary"}, 0, ""},
        {{"head", "wide.csv"}, 2, "error: " + refused + "\n"},
        {{"head", "wide.ndjson"}, 2, "error: " + refused + "\n"},
        {{"head", "wide.parquet"}, 2, "error: " + refused_parquet + "\n"},
        {{"columns", "wide.csv"}, 0, "csv: 100001 columns (row count needs a full read)\n"},
        {{"columns", "wide.parquet"}, 0, "parquet: 70000 columns, 1 rows\n"},
    };
    TempDir dir;
    std::set<std::string> written;
    for (size_t i = 0; i < cases.size(); ++i) {
        if (!GetParam().holds(i)) continue;
        const Case& c = cases[i];
        SCOPED_TRACE(testing::PrintToString(c.args));
        for (const std::string& arg : c.args) {
            auto file = files.find(arg);
            if (file != files.end() && written.insert(arg).second) dir.write(arg, file->second());
        }
        RunOptions o{c.args, dir.path()};
        o.cpu_seconds_limit = kCpuSeconds;
        auto r = run_quorvex(o);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
    }
}

QUORVEX_TEST_PARTS(WideInputs, WideInputFiles, 6);

}  // namespace
