// A key that repeats on many rows of an input (only the first row of each key is
// compared) is told on standard error, per input, with the further column that
// would make the key identify every row: the same note from every engine and
// every format, and none for a stray duplicate.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compressed_text.h"
#include "harness.h"
#include "text_parquet_builder.h"

using e2e::run_quorvex;
using e2e::RunOptions;
using e2e::TempDir;
using quorvex::testing::build_text_parquet;
using quorvex::testing::TextEncoding;
using quorvex::testing::TextFileLayout;
using quorvex::testing::TextTable;

namespace {

const std::vector<std::string> kColumns = {"order_id", "status", "line_no", "sku"};

// Orders 1..n with `lines` lines each: status repeats within an order, line_no
// and sku do not (line_no comes first).
TextTable orders(int n, int lines) {
    TextTable rows;
    for (int o = 1; o <= n; ++o)
        for (int l = 1; l <= lines; ++l)
            rows.push_back({std::to_string(o), "open", std::to_string(l), "s" + std::to_string(o * 10 + l)});
    return rows;
}

// The same, but a line repeats its order's sku and its line_no: no single column
// identifies the rows.
TextTable orders_without_further_column(int n) {
    TextTable rows;
    for (int o = 1; o <= n; ++o) {
        rows.push_back({std::to_string(o), "open", "1", "a"});
        rows.push_back({std::to_string(o), "shut", "1", "b"});
        rows.push_back({std::to_string(o), "open", "2", "b"});
    }
    return rows;
}

std::string csv_of(const TextTable& rows) {
    std::string out = "order_id,status,line_no,sku\n";
    for (const auto& row : rows) {
        for (size_t c = 0; c < row.size(); ++c) out += (c ? "," : "") + row[c].value_or("");
        out += "\n";
    }
    return out;
}

std::string ndjson_of(const TextTable& rows) {
    std::string out;
    for (const auto& row : rows) {
        out += "{";
        for (size_t c = 0; c < row.size(); ++c)
            out += (c ? ",\"" : "\"") + kColumns[c] + "\":\"" + row[c].value_or("") + "\"";
        out += "}\n";
    }
    return out;
}

std::string parquet_of(const TextTable& rows) {
    TextFileLayout layout;
    for (const std::string& name : kColumns) layout.columns.push_back({name, false, TextEncoding::Plain});
    return build_text_parquet(rows, layout);
}

// B: every order once.
const TextTable kOrdersOnce = orders(10, 1);

const std::string kNoteA =
    "note: A: order_id repeats: 10 keys on 30 rows (100% of the file's rows); only the first row of each is "
    "compared. order_id,line_no identifies every row.\n";

// The report, when written, goes to the test's folder.
e2e::RunResult compare(const TempDir& dir, const std::string& a, const std::string& b,
                       std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"compare", a, b, "--key", "order_id"};
    args.insert(args.end(), more.begin(), more.end());
    RunOptions options{args};
    options.cwd = dir.path();
    return run_quorvex(options);
}

struct FormatCase {
    std::string name;
    std::string file_a;
    std::string bytes_a;
    std::string file_b;
    std::string bytes_b;
    std::vector<std::string> engines;  // "" for the engine the inputs choose
};

TEST(KeyRepeatsNote, EveryFormatAndEngineTellsTheFurtherColumn) {
    const TextTable a = orders(10, 3);
    const std::vector<FormatCase> cases = {
        {"csv", "a.csv", csv_of(a), "b.csv", csv_of(kOrdersOnce), {"turbo", "native", "sortmerge"}},
        {"ndjson", "a.ndjson", ndjson_of(a), "b.csv", csv_of(kOrdersOnce), {"turbo"}},
        {"gzip", "a.csv.gz", gzip_member(csv_of(a)), "b.csv", csv_of(kOrdersOnce), {"turbo", "native", "sortmerge"}},
        {"parquet and csv", "a.parquet", parquet_of(a), "b.csv", csv_of(kOrdersOnce), {"turbo"}},
        {"parquet", "a.parquet", parquet_of(a), "b.parquet", parquet_of(kOrdersOnce), {"", "turbo"}},
    };
    std::string counts;
    for (const FormatCase& c : cases) {
        TempDir dir;
        dir.write(c.file_a, c.bytes_a);
        dir.write(c.file_b, c.bytes_b);
        for (const std::string& engine : c.engines) {
            SCOPED_TRACE(c.name + " " + engine);
            std::vector<std::string> more;
            if (!engine.empty()) more = {"--engine", engine};
            const auto run = compare(dir, c.file_a, c.file_b, more);
            EXPECT_EQ(run.err, kNoteA);
            EXPECT_EQ(run.status, 0);
            // The counts are those of the first row of each key, as ever.
            const std::string line = run.out.substr(0, run.out.rfind(" | "));  // less the engine and time
            if (counts.empty()) counts = line;
            EXPECT_EQ(line, counts);
        }
    }
    EXPECT_NE(counts.find("| dup keys A 10 B 0"), std::string::npos) << counts;
}

struct NoteCase {
    std::string name;
    TextTable a;
    TextTable b;
    std::vector<std::string> more;
    std::string err;
    std::string summary;  // what the JSON summary holds under A's "key_repeats" ("": none)
};

TEST(KeyRepeatsNote, WhatIsToldAndWhen) {
    TextTable stray = orders(40, 1);
    stray.push_back({"7", "open", "2", "s72"});
    const std::string found = "\"further_column\": \"line_no\",\n        \"keys\": 10,\n        \"rows\": 30\n";
    const std::vector<NoteCase> cases = {
        {"a stray duplicate", stray, kOrdersOnce, {}, "", ""},
        {"no single further column",
         orders_without_further_column(10),
         kOrdersOnce,
         {},
         "note: A: order_id repeats: 10 keys on 30 rows (100% of the file's rows); only the first row of each is "
         "compared. No single further column identifies every row.\n",
         "\"further_column\": null,\n        \"keys\": 10,\n        \"rows\": 30\n"},
        {"both sides, A then B",
         orders(10, 3),
         orders(4, 5),
         {},
         kNoteA +
             "note: B: order_id repeats: 4 keys on 20 rows (100% of the file's rows); only the first row of each is "
             "compared. order_id,line_no identifies every row.\n",
         found},
        {"under --summary", orders(10, 3), kOrdersOnce, {"--summary"}, kNoteA, ""},
        {"the listed keys cut",
         orders(10, 3),
         kOrdersOnce,
         {"--max-rows", "4"},
         "note: A: order_id repeats: 10 keys on 30 rows (100% of the file's rows); only the first row of each is "
         "compared. order_id,line_no identifies every row of the 4 most repeated keys.\n",
         "\"checked_keys\": 4,\n        " + found},
    };
    for (const NoteCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.write("a.csv", csv_of(c.a));
        dir.write("b.csv", csv_of(c.b));
        std::vector<std::string> more = c.more;
        const bool summarised = c.more != std::vector<std::string>{"--summary"};
        if (summarised) more.insert(more.end(), {"--json", "s.json"});
        const auto run = compare(dir, "a.csv", "b.csv", more);
        EXPECT_EQ(run.err, c.err);
        EXPECT_NE(run.status, 2);
        if (!summarised) continue;
        // The note's figures under A in the JSON summary.
        const std::string summary = dir.read("s.json");
        const auto at = summary.find("\"key_repeats\": {\n        ");
        if (c.summary.empty()) {
            EXPECT_EQ(at, std::string::npos) << summary;
            continue;
        }
        ASSERT_NE(at, std::string::npos) << summary;
        EXPECT_LT(at, summary.find("\"name\": \"a.csv\"")) << summary;
        EXPECT_EQ(summary.substr(at, summary.find('}', at) - at), "\"key_repeats\": {\n        " + c.summary + "      ")
            << summary;
    }
}

}  // namespace
